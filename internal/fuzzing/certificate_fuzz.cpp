// libFuzzer target: any bytes through each certificate decoder (PEM, DER,
// PKCS#7, PKCS#12) and the names and algorithm of what they give.
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/analyzers/vulnCollectors/certificates/certificates.h"
#include "internal/findings/findings.h"
#include "internal/fuzzing/quiet.h"

// A decoder that refuses the input is an ordinary outcome and the loop moves on to the next one. A
// crash or a trap is what counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix;
  namespace certificates = analyzers::vulnCollectors::certificates;
  fuzzing::Quiet();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (auto decode : {certificates::DecodePEM, certificates::DecodeDER, certificates::DecodePKCS7,
                      certificates::DecodePKCS12}) {
    auto certs = decode(bytes);
    if (!certs.ok()) continue;
    for (const auto& c : *certs) {
      // A decoder that reports success must not hand back a null entry, since the calls below use
      // the pointer at once. The trap makes that broken promise show up as a crash here.
      if (!c) __builtin_trap();
      (void)certificates::SignatureAlgorithmName(c.get());
      (void)findings::DistinguishedNameString(findings::NewDistinguishedName(X509_get_subject_name(c.get())));
      (void)findings::DistinguishedNameString(findings::NewDistinguishedName(X509_get_issuer_name(c.get())));
    }
  }
  return 0;
}
