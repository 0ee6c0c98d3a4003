#pragma once
// The certificate collector: reads the certificate files the certificate
// scanner publishes, decodes them by extension (PEM, DER, PKCS#7,
// PKCS#12) and pushes one certificate finding per certificate. Expiry is
// judged when the document is written.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "internal/analyzers/analyzers.h"
#include "internal/common/result.h"

namespace kestrix::analyzers::vulnCollectors::certificates {

inline constexpr const char* kTopic = "EventNameFoundCertificate";
inline constexpr const char* kEnrichmentID = "QL-CERTIFICATE-001";

using CertificatePtr = std::shared_ptr<X509>;
using Certificates = std::vector<CertificatePtr>;
using Decoder = std::function<Result<Certificates>(const std::string& content)>;

// Decoders, each over a whole file's bytes.
Result<Certificates> DecodePEM(const std::string& content);     // the first PEM block only
Result<Certificates> DecodeDER(const std::string& content);     // one or more, back to back
Result<Certificates> DecodePKCS7(const std::string& content);   // PEM-armoured
Result<Certificates> DecodePKCS12(const std::string& content);  // no password

// Extension, dot included and case kept, to decoder.
const std::map<std::string, Decoder>& ExtensionDecoders();

// The signature algorithm's name, e.g. "SHA256-RSA" or "ECDSA-SHA256".
std::string SignatureAlgorithmName(const X509* cert);

class VulnCollector : public analyzers::Collector {
 public:
  explicit VulnCollector(std::string collectorName) : collectorName(std::move(collectorName)) {}
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override;
  std::string GetCollectorType() const override { return collectorName; }
  Error Init(artifacts::Artifact& artifact) override;

  // The certificates of one file; skipped files give none and no error.
  Result<Certificates> parseCertificateFile(const std::string& path);

 private:
  artifacts::Artifact* art = nullptr;  // set by Init; outlives the collector
  std::string collectorName;
};

CollectorPtr NewVulnerabilityCollector(std::string collectorName = "certificates");

}  // namespace kestrix::analyzers::vulnCollectors::certificates
