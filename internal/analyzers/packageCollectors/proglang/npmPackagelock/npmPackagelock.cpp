#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"

#include <algorithm>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/common/format.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

namespace jf = jsonfields;

Error Decode(const jf::Json& v, PackageInfo& out) {
  return jf::Object(v, jf::Key{"version", out.Version}, jf::Key{"dev", out.IsDevDependency});
}

namespace {

// node_modules/a/node_modules/@s/b -> @s/b; a key without "node_modules/" is its own name.
std::string_view nameOfKey(std::string_view key) {
  auto at = key.rfind("node_modules/");
  return at == std::string_view::npos ? key : key.substr(at + std::string_view("node_modules/").size());
}

// Only what Decode reads is kept of a lock file: most of its bytes are
// download addresses and checksums.
const jf::Shape& lockShape() {
  static const jf::Shape shape = [] {
    auto info = jf::Shape::Fields({{"version", jf::Shape::Whole()}, {"dev", jf::Shape::Whole()}});
    return jf::Shape::Fields({{"lockfileVersion", jf::Shape::Whole()},
                              {"packages", jf::Shape::EachMember(info)},
                              {"dependencies", jf::Shape::EachMember(info)}});
  }();
  return shape;
}

}  // namespace

Result<std::vector<LockedPackage>> ParseLockFile(std::string_view text) {
  std::int64_t lockfileVersion = 0;
  jf::Members<PackageInfo> packages, dependencies;
  auto doc = jf::Parse(text, lockShape());
  Error err = doc.ok() ? jf::Object(*doc, jf::Key{"lockfileVersion", lockfileVersion}, jf::Key{"packages", packages},
                                    jf::Key{"dependencies", dependencies})
                       : doc.error();
  if (err) return Errorf("failed to unmarshal package-lock.json: %w", err);
  jf::Members<PackageInfo>* entries = nullptr;
  switch (lockfileVersion) {
    case 1: entries = &dependencies; break;
    case 2: entries = packages.empty() ? &dependencies : &packages; break;
    case 3: entries = &packages; break;
    default:
      return Errorf("unsupported lockfileVersion: %d. Supported package-lock.json versions are 1, 2, and 3",
                    lockfileVersion);
  }
  std::vector<LockedPackage> out;
  out.reserve(entries->size());
  for (auto& [key, info] : *entries) {
    auto name = nameOfKey(key);
    if (name.empty()) continue;  // the root project
    out.push_back({std::string(name), std::move(info)});
  }
  // By name, the keys of one name staying in key order.
  std::stable_sort(out.begin(), out.end(),
                   [](const LockedPackage& a, const LockedPackage& b) { return a.Name < b.Name; });
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto lock = ReadAndParse(files, path, ParseLockFile);
  if (!lock) return {};
  std::vector<Package> out;
  out.reserve(lock->size());
  for (auto& entry : *lock) {
    out.push_back(javascript::NpmPackage(entry.Name, std::move(entry.Info.Version)));
    out.back().DevDependency = entry.Info.IsDevDependency;
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  return NewCollector("npm-package-lock", kTopic, Parse);
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock
