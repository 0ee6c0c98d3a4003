/*
 * Keeps a certificate's data and turns it into one CycloneDX file component. The setters fill the
 * record first; encoding then only reads it and takes the next reference from the caller's
 * counter. Expiry is worked out against the clock on each call, so the same record can encode
 * differently later.
 */
#include "internal/findings/certificates/certificates.h"

#include "internal/sbomencoder/cyclonedx/utils/pathclean.h"
#include "internal/sbomencoder/cyclonedx/utils/utils.h"

namespace kestrix::findings::certificates {
namespace utils = sbomencoder::cyclonedx::utils;

CertificateFinding::CertificateFinding() : bomRef(utils::NewUUID()) {}

bool CertificateFinding::GetExpired() const {
  if (!notValidAfter) return false;
  // Strictly after: at the exact end of validity the certificate still counts as not expired.
  return std::chrono::system_clock::now() > *notValidAfter;
}

void CertificateFinding::SetPath(const std::string& p) {
  path = p;
  name = "certificate:" + utils::BasePath(p);
}

Component CertificateFinding::EncodeToCycloneDXComponent(BOMRefCounter& counter, const config::Config& cfg) const {
  using properties::Prefixed;
  Component c;
  c.BOMRef = counter.GenerateNewBOMRef();
  c.Type = "file";
  c.Name = name;
  std::vector<Property> props;
  if (GetExpired()) {
    props.push_back({Prefixed("certificate_finding") + ":" + enrichmentID, "expired:" + FormatTime(notValidAfter)});
  }
  // Pushed in every case, so the property list is never empty and is set below without a check.
  props.push_back({properties::SourcePathName(), path});
  if (cfg.ShouldIncludeDebugProps) {
    props.push_back({Prefixed("certificate:subject_name"), DistinguishedNameString(subjectName)});
    props.push_back({Prefixed("certificate:issuer_name"), DistinguishedNameString(issuerName)});
    props.push_back({Prefixed("certificate:signature_algorithm"), signatureAlgorithm});
    props.push_back({Prefixed("certificate:not_valid_before"), FormatTime(notValidBefore)});
    props.push_back({Prefixed("certificate:not_valid_after"), FormatTime(notValidAfter)});
  }
  c.Properties = std::move(props);
  return c;
}

}  // namespace kestrix::findings::certificates
