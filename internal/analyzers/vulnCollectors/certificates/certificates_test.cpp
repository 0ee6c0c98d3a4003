/*
 * Runs the collector in-process on certificates made on the spot. Catalog and LegacyPKCS12 feed
 * files through the topic and compare findings and log lines; DocumentMarksExpiredCertificates
 * follows two findings into their CycloneDX properties; the last test calls SignatureAlgorithmName
 * directly. Generated certificates differ from run to run, so expectations rest on names, dates
 * and algorithm and not on bytes.
 */
#include "internal/analyzers/vulnCollectors/certificates/certificates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <filesystem>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/analyzers/vulnCollectors/certificates/testcerts.h"
#include "internal/findings/findings.h"

namespace kestrix::analyzers::vulnCollectors::certificates {
namespace {

namespace ct = packageCollectors::collectortest;
using ::testing::ElementsAre;

using namespace testcerts;  // NOLINT

// The finding expected for a generated certificate. Subject and issuer are the same text, so a
// test names just the common name: result("/b.crt", "expired", ...) expects "certificate:b.crt"
// with "CN=expired,O=Kestrix Test" twice.
ct::CertificateResult result(const std::string& path, const std::string& cn, const std::string& from,
                             const std::string& to) {
  auto slash = path.rfind('/');
  return {"certificate:" + path.substr(slash + 1), path, "CN=" + cn + ",O=Kestrix Test", "CN=" + cn + ",O=Kestrix Test",
          "ECDSA-SHA256", from, to, "QL-CERTIFICATE-001"};
}

// The texts of kPast, kExpiry and kFuture as findings show them; a change to one of those
// constants must be repeated here.
const char* const kPastText = "2019-01-01T00:00:00Z";
const char* const kExpiryText = "2020-01-02T00:00:00Z";
const char* const kFutureText = "2099-01-01T00:00:00Z";

TEST(CertificateCollector, Catalog) {
  auto key = ecKey();
  auto valid = makeCert("valid", kPast, kFuture, key);
  auto expired = makeCert("expired", kPast, kExpiry, key);
  auto third = makeCert("third", kPast, kFuture, key);
  auto ca = makeCert("ca", kPast, kFuture, ecKey());
  // A factory and not one collector, since Init ties a collector to a single artifact and the
  // table has many cases.
  auto make = [] { return NewVulnerabilityCollector("certificates"); };

  // Log entries start with their level, "W:" or "D:". The bundle case puts the expired certificate
  // first, so that reading any other block would show. In the unusable set, a DER-encoded .p7b
  // fails because that decoder wants PEM armour, and caps.PEM fails, though its content is valid,
  // because extensions keep their case; ok.pem, placed between the failures, must still be found.
  // The symbolic link points to a valid certificate, yet it is skipped like a missing path because
  // it is not a regular file.
  ct::ExpectCatalog(make, kTopic, {
      {.Name = "valid PEM",
       .Files = {{"/etc/ssl/certs/ca.pem", pem(valid)}},
       .Logs = std::vector<std::string>{},
       .WantCertificates = {result("/etc/ssl/certs/ca.pem", "valid", kPastText, kFutureText)}},
      {.Name = "PEM bundle: only the first block",
       .Files = {{"/b.crt", pem(expired) + pem(valid) + pem(third)}},
       .WantCertificates = {result("/b.crt", "expired", kPastText, kExpiryText)}},
      {.Name = "two DER certificates back to back",
       .Files = {{"/two.der", der(valid) + der(expired)}},
       .WantCertificates = {result("/two.der", "valid", kPastText, kFutureText),
                            result("/two.der", "expired", kPastText, kExpiryText)}},
      {.Name = "PKCS#7 in PEM",
       .Files = {{"/chain.p7b", pkcs7({valid, third}, true)}},
       .WantCertificates = {result("/chain.p7b", "valid", kPastText, kFutureText),
                            result("/chain.p7b", "third", kPastText, kFutureText)}},
      {.Name = "PKCS#12 without a password: every certificate, no key",
       .Files = {{"/store.p12", pkcs12("", key, valid, ca)}},
       .WantCertificates = {result("/store.p12", "valid", kPastText, kFutureText),
                            result("/store.p12", "ca", kPastText, kFutureText)}},
      {.Name = "unusable files: a warning each, the others still read",
       .Files = {{"/a/key.pem", keyPEM(key)},
                 {"/b/locked.pfx", pkcs12("secret", key, valid, ca)},
                 {"/c/der.p7b", pkcs7({valid}, false)},
                 {"/d/caps.PEM", pem(valid)},
                 {"/e/ok.pem", pem(valid)},
                 {"/f/garbage.der", "not a certificate"}},
       .Logs = std::vector<std::string>{"W:error inventorying /a/key.pem: x509: malformed certificate",
                                        "W:error inventorying /b/locked.pfx: pkcs12: decryption password incorrect",
                                        "W:error inventorying /c/der.p7b: expected block to not be nil",
                                        "W:error inventorying /d/caps.PEM: unexpected file extension .PEM, possible "
                                        "error in filescanner?",
                                        "W:error inventorying /f/garbage.der: x509: malformed certificate"},
       .WantCertificates = {result("/e/ok.pem", "valid", kPastText, kFutureText)}},
      {.Name = "no PEM block",
       .Files = {{"/x.pem", "hello\n"}},
       .Logs = std::vector<std::string>{"W:error inventorying /x.pem: expected block to not be nil"}},
      {.Name = "empty file",
       .Files = {{"/empty.crt", ""}},
       .Logs = std::vector<std::string>{"D:found empty file at /empty.crt, skipping"}},
      {.Name = "symbolic link and missing file",
       .Files = {{"/real/ca.pem", pem(valid)}},
       .Setup = [](const std::string& root) { std::filesystem::create_symlink(root + "/real/ca.pem", root + "/link.pem"); },
       .Paths = {"/link.pem", "/gone.pem"},
       .Logs = std::vector<std::string>{"D:certificate file not found for /link.pem, skipping",
                                        "D:certificate file not found for /gone.pem, skipping"}},
  });
}

// Kept apart from the catalog because it depends on the machine: RC2 lives in OpenSSL's legacy
// provider, which may not be installed.
TEST(CertificateCollector, LegacyPKCS12) {
  auto key = ecKey();
  auto valid = makeCert("valid", kPast, kFuture, key);
  std::string store = legacyPKCS12(key, valid);
  // An empty store means the helper could not build one, so the test is skipped and not failed.
  if (store.empty()) GTEST_SKIP() << "needs OpenSSL's legacy module (libssl3)";
  ct::ExpectCatalog(NewVulnerabilityCollector("certificates"), kTopic,
                    {.Name = "RC2-encrypted certificates",
                     .Files = {{"/old.pfx", store}},
                     .Logs = std::vector<std::string>{},
                     .WantCertificates = {result("/old.pfx", "valid", kPastText, kFutureText)}});
}

// Carries two certificates from file to encoded component. Init must come before PublishEvent, or
// the collector has not yet subscribed and no finding appears.
TEST(CertificateCollector, DocumentMarksExpiredCertificates) {
  auto key = ecKey();
  packageCollectors::os::testartifact::TempTree tree;
  tree.Write("/certs/valid.pem", pem(makeCert("valid", kPast, kFuture, key)));
  tree.Write("/certs/old.pem", pem(makeCert("expired", kPast, kExpiry, key)));
  auto art = packageCollectors::os::testartifact::NewTestArtifact(tree.Root());
  auto c = NewVulnerabilityCollector();
  ASSERT_FALSE(c->Init(*art));
  art->PublishEvent(kTopic, "certificates", {"/certs/valid.pem", "/certs/old.pem"}, {});
  auto found = art->CertificateFindings();
  // Fatal, as the checks below index both entries. They also rely on findings keeping the order of
  // the published paths: valid first, expired second.
  ASSERT_EQ(found.size(), 2u);

  // Encodes one finding and flattens its properties to "name=value" in document order. The counter
  // is new on each call, so encoding the same finding twice, as done below, starts from the same
  // state.
  auto props = [](const findings::CertificateFinding& f, bool debug) {
    config::Config cfg;
    cfg.ShouldIncludeDebugProps = debug;
    sbomencoder::BOMRefCounter counter;
    std::vector<std::string> out;
    auto component = f.EncodeToCycloneDXComponent(counter, cfg);
    for (const auto& p : component.Properties.value_or(std::vector<properties::Property>{})) {
      out.push_back(p.Name + "=" + p.Value);
    }
    return out;
  };
  const std::string pre = "pelnor:quillan:sbom_generator:";
  // Without debug properties a valid certificate shows its path and nothing else; an expired one
  // gains a finding whose value ends in its own end date, 2020-01-02.
  EXPECT_THAT(props(*found[0], false), ElementsAre(pre + "source_path=/certs/valid.pem"));
  EXPECT_THAT(props(*found[1], false),
              ElementsAre(pre + "certificate_finding:QL-CERTIFICATE-001=expired:2020-01-02T00:00:00Z",
                          pre + "source_path=/certs/old.pem"));
  // The debug setting appends subject, issuer, algorithm and both dates after the path.
  // ElementsAre fixes their order too.
  EXPECT_THAT(props(*found[0], true),
              ElementsAre(pre + "source_path=/certs/valid.pem", pre + "certificate:subject_name=CN=valid,O=Kestrix Test",
                          pre + "certificate:issuer_name=CN=valid,O=Kestrix Test",
                          pre + "certificate:signature_algorithm=ECDSA-SHA256",
                          pre + "certificate:not_valid_before=2019-01-01T00:00:00Z",
                          pre + "certificate:not_valid_after=2099-01-01T00:00:00Z"));
  EXPECT_TRUE(found[0]->GetPublicKey().has_value());
}

// Covers both shapes of name: RSA with its digest, and Ed25519, which has no separate digest to
// mention.
TEST(CertificateCollector, SignatureAlgorithmNames) {
  KeyPtr rsa(EVP_RSA_gen(2048), EVP_PKEY_free);
  auto x = makeCert("rsa", kPast, kFuture, rsa);
  EXPECT_EQ(SignatureAlgorithmName(x.get()), "SHA256-RSA");
  KeyPtr ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  // Built by hand with just a key and a signature, which is enough for reading the algorithm name.
  CertificatePtr e(X509_new(), X509_free);
  X509_set_pubkey(e.get(), ed.get());
  // Ed25519 signs the message itself, so the digest argument must be null. X509_sign returns the
  // signature's size, or 0 on failure.
  ASSERT_GT(X509_sign(e.get(), ed.get(), nullptr), 0);
  EXPECT_EQ(SignatureAlgorithmName(e.get()), "Ed25519");
}

}  // namespace
}  // namespace kestrix::analyzers::vulnCollectors::certificates
