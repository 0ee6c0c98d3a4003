#pragma once
// The things a scan finds, each of which becomes one document component:
// packages, certificates and Dockerfile check results.
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>  // X509_NAME only; the X.509 functions stay in the .cpp files

#include "internal/config/config.h"
#include "internal/license/license.h"
#include "internal/packageurl/packageurl.h"
#include "internal/properties/property.h"
#include "internal/sbomencoder/sbomencoder.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::findings {

using properties::Property;
using sbomencoder::BOMRefCounter;
using sbomencoder::Component;

using ComponentType = std::string;   // CycloneDX component type, e.g. "library"
using ComponentScope = std::string;  // CycloneDX scope, empty for none
using EnrichmentID = std::string;    // identifier of a check
using AffectedLines = std::string;   // line numbers of a Dockerfile result

// Rewrites a recorded path, e.g. into a Windows form.
using PathNormalizer = std::function<std::string(const std::string&)>;

class NormalizableFinding {
 public:
  virtual ~NormalizableFinding() = default;
  virtual void NormalizePath(const PathNormalizer& fn) = 0;
};

class PackageFinding;
using PackageFindingPtr = std::shared_ptr<PackageFinding>;

// A found package; made only by findingFactory::NewPackageFinding.
class PackageFinding : public sbomencoder::Finding, public NormalizableFinding {
 public:
  // Each path trimmed and cleaned lexically; duplicates kept.
  virtual void AppendArtifact(const std::vector<std::string>& paths) = 0;
  virtual void AppendComponentProperty(const std::vector<Property>& props) = 0;
  virtual void AppendHash(const std::vector<sbomclient::Hash>& hashes) = 0;
  // Each text trimmed; empty ones skipped.
  virtual void AppendLicense(const std::vector<std::string>& licenses) = 0;
  virtual void AppendNestedPackage(const std::vector<PackageFindingPtr>& pkgs) = 0;
  // Adds the "source_file_scanner" and "source_package_collector" properties.
  virtual void AppendSourceAnalyzerProperties(const std::string& scanner, const std::string& collector) = 0;
  // Adds the "source_path" property, trimmed and cleaned lexically.
  virtual void AppendSourcePathProperty(const std::string& path) = 0;
  // Both of the above at once, the source path first or last.
  virtual void AppendSourceProperties(const std::string& scanner, const std::string& collector, const std::string& path,
                                      bool pathFirst) {
    if (pathFirst) AppendSourcePathProperty(path);
    AppendSourceAnalyzerProperties(scanner, collector);
    if (!pathFirst) AppendSourcePathProperty(path);
  }
  // Cleaned paths of the files the package owns or was read from.
  virtual const std::vector<std::string>& GetArtifacts() const = 0;
  // Internal identity (a UUID); never written to the document.
  virtual const std::string& GetBomRef() const = 0;
  virtual const ComponentType& GetComponentType() const = 0;
  virtual const std::vector<sbomclient::Hash>& GetHashes() const = 0;
  // One normalised expression for all licence texts.
  virtual license::License GetLicenses() const = 0;
  // The licence texts as appended.
  virtual const std::vector<std::string>& GetLicenseTexts() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::vector<PackageFindingPtr>& GetNestedPackages() const = 0;
  virtual const packageurl::PackageURLPtr& GetPURL() const = 0;
  virtual const std::vector<Property>& GetProperties() const = 0;
  // Value of the first property with exactly this name; empty when none.
  virtual std::string GetPropertyValue(const std::string& name) const = 0;
  // Calls fn with that value where it stands, without a copy; false (fn not
  // called) when there is no such property.
  virtual bool WithPropertyValue(const std::string& name, const std::function<void(std::string_view)>& fn) const {
    for (const auto& p : GetProperties()) {
      if (p.Name == name) {
        fn(p.Value);
        return true;
      }
    }
    return false;
  }
  virtual const ComponentScope& GetScope() const = 0;
  virtual const std::string& GetVersion() const = 0;
  virtual void ReplaceProperties(std::vector<Property> props) = 0;
  virtual void SetComponentType(const ComponentType& t) = 0;
  virtual void SetName(const std::string& name) = 0;
  // Shared, not copied. A null reference is replaced by an empty record.
  virtual void SetPURL(packageurl::PackageURLPtr purl) = 0;
  virtual void SetScope(const ComponentScope& scope) = 0;
  virtual void SetVersion(const std::string& version) = 0;
};

// Distinguished names are kept as OpenSSL records.
using DistinguishedName = std::shared_ptr<const X509_NAME>;
// A copy of name as a DistinguishedName; null for null.
DistinguishedName NewDistinguishedName(const X509_NAME* name);
// RFC 2253 text, most specific attribute first; empty for null.
std::string DistinguishedNameString(const DistinguishedName& dn);

// Certificate times are UTC, whole seconds.
using Time = std::chrono::sys_seconds;
// e.g. 2031-07-04T09:05:00Z; empty when unset.
std::string FormatTime(const std::optional<Time>& t);

class CertificateFinding;
using CertificateFindingPtr = std::shared_ptr<CertificateFinding>;

class CertificateFinding : public sbomencoder::Finding, public NormalizableFinding {
 public:
  virtual const std::string& GetBomRef() const = 0;
  virtual const EnrichmentID& GetEnrichmentID() const = 0;
  // True when now is after the end of validity (false while it is unset).
  virtual bool GetExpired() const = 0;
  virtual const DistinguishedName& GetIssuerName() const = 0;
  virtual const std::optional<Time>& GetNotValidAfter() const = 0;
  virtual const std::optional<Time>& GetNotValidBefore() const = 0;
  virtual const std::string& GetPath() const = 0;
  virtual const std::any& GetPublicKey() const = 0;
  virtual const std::string& GetSignatureAlgorithm() const = 0;
  virtual const DistinguishedName& GetSubjectName() const = 0;
  virtual void SetEnrichmentID(const EnrichmentID& id) = 0;
  virtual void SetIssuerName(DistinguishedName dn) = 0;
  virtual void SetNotValidAfter(Time t) = 0;
  virtual void SetNotValidBefore(Time t) = 0;
  // Also names the finding "certificate:" + the last element of path.
  virtual void SetPath(const std::string& path) = 0;
  virtual void SetPublicKey(std::any key) = 0;
  virtual void SetSignatureAlgorithm(const std::string& alg) = 0;
  virtual void SetSubjectName(DistinguishedName dn) = 0;
};

class DockerFinding;
using DockerFindingPtr = std::shared_ptr<DockerFinding>;

// One Dockerfile check result. Setters store as given and return true.
class DockerFinding : public NormalizableFinding {
 public:
  virtual const std::string& GetArgument() const = 0;
  virtual const std::string& GetEnrichmentID() const = 0;
  virtual const std::string& GetFile() const = 0;
  virtual const std::string& GetInstruction() const = 0;
  virtual const std::string& GetLineNumbers() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::string& GetRegex() const = 0;
  virtual bool SetArgument(const std::string& v) = 0;
  virtual bool SetEnrichmentID(const std::string& v) = 0;
  virtual bool SetFile(const std::string& v) = 0;
  virtual bool SetInstruction(const std::string& v) = 0;
  virtual bool SetLineNumbers(const std::string& v) = 0;
  virtual bool SetName(const std::string& v) = 0;
  virtual bool SetRegex(const std::string& v) = 0;
};

struct DockerfileFindingLine {
  findings::EnrichmentID EnrichmentID;
  findings::AffectedLines AffectedLines;
  bool operator==(const DockerfileFindingLine&) const = default;
};

// All Dockerfile check results of one file.
struct MergedDockerfileFinding : public sbomencoder::Finding {
  std::string Filename;
  std::vector<DockerfileFindingLine> Affected;

  Component EncodeToCycloneDXComponent(BOMRefCounter& counter, const config::Config& cfg) const override;
};
using MergedDockerfileFindingPtr = std::shared_ptr<MergedDockerfileFinding>;

// One merged finding per distinct file, results in input order.
std::vector<MergedDockerfileFindingPtr> MergeDockerfindings(const std::vector<DockerFindingPtr>& findings);

}  // namespace kestrix::findings
