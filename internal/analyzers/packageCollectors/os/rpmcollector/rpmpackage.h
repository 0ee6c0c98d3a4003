#pragma once
// The rhel-rpm collector's view of one installed rpm package, made from a
// decoded header or from a container-host inventory entry.
#include <set>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/os/packagemetadata.h"
#include "internal/rpmdb/packageinfo.h"

namespace kestrix::analyzers::packageCollectors::os::rpmcollector {

// Lower-case text in the summary of the gpg-pubkey entries of Pelnor Linux's
// signing keys.
inline constexpr const char* kPelnorLinuxSigningAddress = "linux-security@pelnor.com";

// Short key ids (at most 8 lower-case hexadecimal digits).
using Keyring = std::set<std::string>;

struct RPMPackage : PackageMetadata {
  std::string Source;
  std::string Name;
  std::string Version;
  std::string CpuArch;
  std::string Epoch = "0";
  std::string ModularityLabel;
  std::string Release;
  std::string License;
  std::string Vendor;
  std::string OSType;
  bool VendorShipped = false;
  std::vector<PackageMetadataPtr> Binaries;

  packageurl::PackageURLPtr GeneratePURL(const std::string& distro, const systeminfo::SystemInfo& info) const override;
  std::vector<PackageMetadataPtr> GetBinaries() const override { return Binaries; }
  std::string GetCpuArch() const override { return CpuArch.empty() ? "noarch" : CpuArch; }
  std::vector<std::string> GetLicenses() const override { return {License}; }
  std::string GetName() const override { return Name; }
  std::string GetVendor() const override { return Vendor; }
  // versionRelease of Version and Release.
  std::string GetVersion() const override;
  bool IsKernelPackage() const override;

  // "module:stream" of a four-part modularity label; empty otherwise (a
  // malformed label is logged).
  std::string getStream() const;
  // Source, empty when it is "(none)".
  std::string getSource() const;
  bool isSourceDifferentFromPackageName() const;
  std::string getSourcePackageMapKey() const;
  // "false" on Pelnor Linux for a package not signed by its keys; else empty.
  std::string vendorQualifier() const;
};

RPMPackage createRPMPackage(const rpmdb::PackageInfo& header, const std::string& ns, const Keyring& keyring);
Keyring buildPelnorLinuxKeyring(const std::vector<rpmdb::PackageInfo>& headers);
bool isSignedByPelnorLinux(const rpmdb::PackageInfo& header, const Keyring& keyring);
// The records of one database: grouped by source package on Photon OS and
// Azure Linux, one per header elsewhere.
std::vector<RPMPackage> buildSourcePackageList(const std::vector<rpmdb::PackageInfo>& headers, const std::string& ns);

// Version "-" release, both trimmed; the version alone when there is no
// release, and nothing when there is no version (not "-" nor "-2").
std::string versionRelease(const std::string& version, const std::string& release);

std::string shortKeyID(const std::string& text);
// The short key id after the last "Key ID " of a signature summary; empty
// when there is none.
std::string extractShortKeyID(const std::string& signature);
// The source rpm file name without ".src.rpm", the version-release and one "-".
std::string getSourcePkgName(const std::string& source, const std::string& versionRelease);
bool isRPMKernelName(const std::string& name);

}  // namespace kestrix::analyzers::packageCollectors::os::rpmcollector
