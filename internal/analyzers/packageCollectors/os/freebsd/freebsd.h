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

struct Package {
  std::int64_t id = 0;
  std::string name;
  std::string version;  // before the first ","
  std::string epoch;    // after it
  std::vector<std::string> licenses;
  std::vector<std::string> artifacts;
};

// The version text split at its first ",".
Package newPackage(std::int64_t id, std::string name, const std::string& versionText);

// Every package of the database file at localPath, in name order, with its
// files and, when asked, its licences. Any failure fails the whole file.
Result<std::vector<Package>> ReadDatabase(const std::string& localPath, bool withLicenses);

// The findings of the database at path, read from a private copy.
Result<Findings> Parse(const Event& ev, const std::string& path);

std::shared_ptr<analyzers::Collector> NewPackageCollector();

}  // namespace kestrix::analyzers::packageCollectors::os::freebsd
