#pragma once
// One record of the dpkg status database, and the reader of that file.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "internal/analyzers/packageCollectors/os/packagemetadata.h"
#include "internal/artifacts/artifact.h"

namespace kestrix::analyzers::packageCollectors::os::dpkgcollector {

struct Package : PackageMetadata {
  std::string Source;   // name part of the "Source" field
  std::string Name;
  std::string Status;
  std::string Version;  // the binary's own, without epoch
  std::string CpuArch;
  std::string Epoch;    // "0" when the version has none
  // The version the "Source" field gives in parentheses (without epoch, and
  // its epoch); empty when it gives none. It names the source package only.
  std::string SourceVersion;
  std::string SourceEpoch;
  std::string MultiArch;  // the "Multi-Arch" field
  std::string Depends;  // kernel meta packages only: the kernel image they depend on
  std::vector<std::string> Licenses;
  std::vector<PackageMetadataPtr> Binaries;
  std::size_t line = 0;  // where the stanza begins in its file

  packageurl::PackageURLPtr GeneratePURL(const std::string& distro, const systeminfo::SystemInfo& info) const override;
  std::vector<PackageMetadataPtr> GetBinaries() const override { return Binaries; }
  std::string GetCpuArch() const override { return CpuArch; }
  std::vector<std::string> GetLicenses() const override { return Licenses; }
  std::string GetName() const override { return Name; }
  std::string GetVendor() const override { return {}; }
  std::string GetVersion() const override { return Version; }
  bool IsKernelPackage() const override;

  std::string getSource() const { return Source.empty() ? Name : Source; }
  bool isSourceDifferentFromPackageName() const { return !Source.empty() && Source != Name; }
  // Source name (or Name) + "@" + the source version (or Version).
  std::string getSourcePackageMapKey() const;
  // The version of the source package: the "Source" field's, else Version.
  std::string getSourceVersion() const { return SourceVersion.empty() ? Version : SourceVersion; }
  std::string getSourceEpoch() const { return SourceVersion.empty() ? Epoch : SourceEpoch; }
  // Whether the package's files are on disk: the Status field's third word
  // is any state but "not-installed" and "config-files"; a record without
  // Status counts as installed.
  bool isInstalled() const;
  void setBinaries(std::vector<PackageMetadataPtr> b) { Binaries = std::move(b); }
};

// Every intact stanza with a Package field of a status or journal file, in
// file order, with or without a version. A stanza ends at a line that is
// empty or holds only blanks. Lines may be of any length up to maxLine bytes
// (0: any); a read error is returned as the error. A damaged stanza (a NUL
// byte, a line that is no field, a line past maxLine, which is not kept) is
// skipped with one warning naming path and line, and so is one cut short: a
// second Package field starts the next package. The others are kept.
Result<std::vector<Package>> parseStanzas(artifacts::File& file, const std::string& path = "",
                                          std::int64_t maxLine = 0);

// Lays the stanzas of the file at path over db as dpkg does: a record
// replaces the one in its slot (same name and architecture) where it
// stands, else is appended. In a journal file (journal) a package that is
// not "Multi-Arch: same" takes the slot of its name's one installed
// instance, whatever its architecture. In the status file a second stanza
// for a slot is damage: one warning naming the file and both lines.
void applyStanzas(std::vector<Package>& db, std::vector<Package> stanzas, bool journal, const std::string& path = "");

// The records with a name and a version, in order.
std::vector<Package> validRecords(std::vector<Package> records);

// The valid records of a status file in file order, one per name and
// architecture (a repeated stanza replaces the earlier one), as
// parseStanzas reads them.
Result<std::vector<Package>> parseDPKGStatus(artifacts::File& file, const std::string& path = "",
                                             std::int64_t maxLine = 0);

// (source name, epoch, version) of a "Source" value.
std::tuple<std::string, std::string, std::string> processSourceField(const std::string& value);
// (epoch, version); several ":" give an empty epoch and "INVALID_VERSION_FORMAT".
std::pair<std::string, std::string> splitVersion(const std::string& version);
// The first "linux-image-" package a "Depends" value names; empty when none.
std::string extractKernelImageDep(const std::string& depends);

}  // namespace kestrix::analyzers::packageCollectors::os::dpkgcollector
