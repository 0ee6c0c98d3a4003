/*
 * Stores one certificate's details in members behind the abstract interface, each setter replacing
 * the earlier value. SetPath derives the name from the path and overwrites both, while
 * NormalizePath rewrites the path alone, so it has to come after SetPath for its result to last.
 * Encoding is const and reads these members without changing them.
 */
#pragma once
// The one implementation of CertificateFinding.
#include <string>

#include "internal/findings/findings.h"

namespace kestrix::findings::certificates {

class CertificateFinding : public findings::CertificateFinding {
 public:
  // A fresh reference; no path yet (prefer findingFactory::NewCertificateFinding).
  CertificateFinding();

  Component EncodeToCycloneDXComponent(BOMRefCounter& counter, const config::Config& cfg) const override;
  // The UUID made at construction; the encoded component carries a reference from the counter
  // instead.
  const std::string& GetBomRef() const override { return bomRef; }
  const EnrichmentID& GetEnrichmentID() const override { return enrichmentID; }
  bool GetExpired() const override;
  const DistinguishedName& GetIssuerName() const override { return issuerName; }
  const std::optional<Time>& GetNotValidAfter() const override { return notValidAfter; }
  const std::optional<Time>& GetNotValidBefore() const override { return notValidBefore; }
  const std::string& GetPath() const override { return path; }
  // Readers have to cast to the exact type that was stored; it is empty until a key is set.
  const std::any& GetPublicKey() const override { return publicKey; }
  const std::string& GetSignatureAlgorithm() const override { return signatureAlgorithm; }
  const DistinguishedName& GetSubjectName() const override { return subjectName; }
  // Only the path changes; the name stays as it was.
  void NormalizePath(const PathNormalizer& fn) override { path = fn(path); }
  void SetEnrichmentID(const EnrichmentID& id) override { enrichmentID = id; }
  void SetIssuerName(DistinguishedName dn) override { issuerName = std::move(dn); }
  void SetNotValidAfter(Time t) override { notValidAfter = t; }
  void SetNotValidBefore(Time t) override { notValidBefore = t; }
  void SetPath(const std::string& p) override;
  void SetPublicKey(std::any key) override { publicKey = std::move(key); }
  void SetSignatureAlgorithm(const std::string& alg) override { signatureAlgorithm = alg; }
  void SetSubjectName(DistinguishedName dn) override { subjectName = std::move(dn); }

 private:
  std::string bomRef;
  // Has no getter: it shows up only as the name of the encoded component.
  std::string name;
  std::string path;
  EnrichmentID enrichmentID;
  DistinguishedName subjectName;
  DistinguishedName issuerName;
  std::string signatureAlgorithm;
  std::any publicKey;
  // Both ends start unset, and their setters take a plain time, so neither can be cleared again.
  std::optional<Time> notValidBefore;
  std::optional<Time> notValidAfter;
};

}  // namespace kestrix::findings::certificates
