#pragma once
// The "freebsd-pkg" collector: the packages of FreeBSD's package database
// (SQLite), read from a private copy with read-only queries whose values are
// bound, never spliced into the text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/packageCollectors/os/frame.h"

namespace kestrix::analyzers::packageCollectors::os::freebsd {

inline constexpr const char* kTopic = "found-freebsd-pkg-file";

inline constexpr const char* kPackagesQuery = "SELECT id, name, version FROM packages ORDER BY name";
inline constexpr const char* kFilesQuery = "SELECT path FROM files WHERE package_id = ?";
inline constexpr const char* kLicensesQuery =
    "SELECT l.name FROM pkg_licenses pl JOIN licenses l ON pl.license_id = l.id WHERE pl.package_id = ?";
// How the licences of a package combine, asked only of packages with more
// than one: pkg(8) stores 1 (one licence), '|' (124: any one of them, the
// port's LICENSE_COMB=dual) or '&' (38: all of them, multi).
inline constexpr const char* kLicenseLogicQuery = "SELECT licenselogic FROM packages WHERE id = ?";
inline constexpr std::int64_t kLicenseLogicOr = '|';

struct Package {
  std::int64_t id = 0;
  std::string name;
  std::string version;  // before the first ","
  std::string epoch;    // after it
  std::vector<std::string> licenses;
  // Set when the package may be used under any one of its licences.
  bool licensesOr = false;
  std::vector<std::string> artifacts;
};

// The licence texts the finding gets: the names, each one on its own (all
// of them hold), or one expression joining them with OR.
std::vector<std::string> licenseTexts(const Package& p);

// The version text split at its first ",".
Package newPackage(std::int64_t id, std::string name, const std::string& versionText);

// Every package of the database file at localPath, in name order, with its
// files and, when asked, its licences. Any failure fails the whole file.
// localPath is a private copy: a log or journal beside it is applied there.
Result<std::vector<Package>> ReadDatabase(const std::string& localPath, bool withLicenses);

// The findings of the database at path, read from a private copy.
Result<Findings> Parse(const Event& ev, const std::string& path);

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::freebsd
