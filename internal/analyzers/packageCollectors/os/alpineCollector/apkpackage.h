#pragma once
// One record of the apk installed database, and the reader of that file.
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/os/packagemetadata.h"

namespace kestrix::analyzers::packageCollectors::os::alpineCollector {

struct apkPackage : PackageMetadata {
  std::string source;  // origin package name
  std::string name;
  std::string version;
  std::string cpuArch;
  std::vector<std::string> licenses;
  std::vector<PackageMetadataPtr> binaries;

  packageurl::PackageURLPtr GeneratePURL(const std::string& distro, const systeminfo::SystemInfo& info) const override;
  std::vector<PackageMetadataPtr> GetBinaries() const override { return binaries; }
  std::string GetCpuArch() const override { return cpuArch; }
  std::vector<std::string> GetLicenses() const override { return licenses; }
  std::string GetName() const override { return name; }
  std::string GetVendor() const override { return {}; }
  std::string GetVersion() const override { return version; }
  bool IsKernelPackage() const override;

  std::string getSource() const { return source.empty() ? name : source; }
  bool isSourceDifferentFromPackageName() const { return !source.empty() && source != name; }
  std::string getSourcePackageMapKey() const;
};

struct apkDatabase {
  std::vector<apkPackage> packages;  // file order
  ArtifactMap owned;                 // package name to installed paths
};

// Reads the database text; lines may be of any length. A damaged stanza (a
// NUL byte) is skipped with one warning naming path and line; the others are
// kept.
Result<apkDatabase> getAPKPackages(std::string_view text, const std::string& path = "");

// The text after the first ":", trimmed.
std::string extractApkValue(std::string_view line);

// One origin package per source key, its subpackages nested, in file order.
std::vector<apkPackage> buildSourcePackageList(const std::vector<apkPackage>& records);

}  // namespace kestrix::analyzers::packageCollectors::os::alpineCollector
