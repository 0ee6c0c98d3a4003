/*
 * Turns published file paths into certificate findings: Init subscribes to the topic, each event
 * runs CollectFindings, and parseCertificateFile checks, reads and decodes one path at a time. The
 * decoder is chosen by extension, not by content. A file that fails costs one warning and the loop
 * goes on.
 */
#include "internal/analyzers/vulnCollectors/certificates/certificates.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>

#include <ctime>

#include "internal/common/format.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::vulnCollectors::certificates {
namespace {

// The part of the last element from its last "." on; empty without one.
std::string extensionOf(const std::string& path) {
  // Cutting at the last "/" first keeps a dot in a directory name out of it: "/ssl.d/ca" gives "",
  // "/a/b.tar.PEM" gives ".PEM".
  auto slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

// Reads the broken-down time as UTC through timegm, so the host's time zone has no effect. A null
// or unparsable time gives nullopt, and the caller leaves that date unset.
std::optional<findings::Time> timeOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return findings::Time(std::chrono::seconds(timegm(&tm)));
}

}  // namespace

CollectorPtr NewVulnerabilityCollector(std::string collectorName) {
  return std::make_shared<VulnCollector>(std::move(collectorName));
}

Error VulnCollector::Init(artifacts::Artifact& artifact) {
  art = &artifact;
  // The callback holds a bare this, so the collector must live as long as events can be published.
  return art->SubscribeTopic(kTopic, [this](const std::string& scanner, const std::vector<std::string>& paths,
                                            const PropertyList& props) { CollectFindings(scanner, paths, props); });
}

Result<Certificates> VulnCollector::parseCertificateFile(const std::string& path) {
  auto info = art->Stat(path);
  if (!info.ok() || !info->IsRegular()) {
    logger::Debugf("certificate file not found for %s, skipping", path);
    return Certificates{};
  }
  ASSIGN_OR_RETURN(auto content, art->ReadFile(path));
  if (content.empty()) {
    logger::Debugf("found empty file at %s, skipping", path);
    return Certificates{};
  }
  auto ext = extensionOf(path);
  const auto& table = ExtensionDecoders();
  auto it = table.find(ext);
  // The lookup keeps case, so ".PEM" ends here.
  if (it == table.end()) return Errorf("unexpected file extension %s, possible error in filescanner?", ext);
  return it->second(content);
}

void VulnCollector::CollectFindings(const std::string&, const std::vector<std::string>& paths, const PropertyList&) {
  if (!art) return;
  for (const auto& path : paths) {
    auto certs = parseCertificateFile(path);
    if (!certs.ok()) {
      logger::Warnf("error inventorying %s: %+v", path, certs.error());
      continue;
    }
    for (const auto& cert : *certs) {
      auto f = findingFactory::NewCertificateFinding(path);
      f->SetSubjectName(findings::NewDistinguishedName(X509_get_subject_name(cert.get())));
      f->SetIssuerName(findings::NewDistinguishedName(X509_get_issuer_name(cert.get())));
      f->SetSignatureAlgorithm(SignatureAlgorithmName(cert.get()));
      // X509_get_pubkey hands over a reference of its own, which the shared_ptr releases; a key
      // that cannot be decoded leaves the finding without one. The get0 times below are borrowed
      // and must not be freed.
      if (EVP_PKEY* key = X509_get_pubkey(cert.get())) {
        f->SetPublicKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
      }
      if (auto t = timeOf(X509_get0_notBefore(cert.get()))) f->SetNotValidBefore(*t);
      if (auto t = timeOf(X509_get0_notAfter(cert.get()))) f->SetNotValidAfter(*t);
      f->SetEnrichmentID(kEnrichmentID);
      art->PushCertificateFinding({f});
    }
  }
}

}  // namespace kestrix::analyzers::vulnCollectors::certificates
