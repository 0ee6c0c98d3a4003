#pragma once
// What every operating-system package record offers the finding generator.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/packageurl/packageurl.h"
#include "internal/systeminfo/systeminfo.h"

namespace kestrix::analyzers::packageCollectors::os {

class PackageMetadata;
using PackageMetadataPtr = std::shared_ptr<const PackageMetadata>;

class PackageMetadata {
 public:
  virtual ~PackageMetadata() = default;
  // Never null.
  virtual packageurl::PackageURLPtr GeneratePURL(const std::string& distro, const systeminfo::SystemInfo& info) const = 0;
  // Binary packages nested under this one; empty for a plain package.
  virtual std::vector<PackageMetadataPtr> GetBinaries() const = 0;
  virtual std::string GetCpuArch() const = 0;
  virtual std::vector<std::string> GetLicenses() const = 0;
  virtual std::string GetName() const = 0;
  virtual std::string GetVendor() const = 0;
  virtual std::string GetVersion() const = 0;
  virtual bool IsKernelPackage() const = 0;
};

// Package key to the absolute paths the package installed. Keys are bare
// names or ArtifactKey(name, version).
using ArtifactMap = std::map<std::string, std::vector<std::string>>;

// name + "@" + version.
std::string ArtifactKey(const std::string& name, const std::string& version);

// Both texts are non-empty once surrounding white space is trimmed.
bool IsValidPackage(const std::string& name, const std::string& version);

// Property names the generator sets.
extern const std::string kKernelComponentProperty;
extern const std::string kRunningKernelProperty;
extern const std::string kVendorProperty;

}  // namespace kestrix::analyzers::packageCollectors::os
