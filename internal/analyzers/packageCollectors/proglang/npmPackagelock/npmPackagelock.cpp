#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"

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

}  // namespace

Result<std::map<std::string, std::vector<PackageInfo>>> ParseLockFile(std::string_view text) {
  std::int64_t lockfileVersion = 0;
  std::map<std::string, PackageInfo> packages, dependencies;
  auto doc = jf::Parse(text);
  Error err = doc.ok() ? jf::Object(*doc, jf::Key{"lockfileVersion", lockfileVersion}, jf::Key{"packages", packages},
                                    jf::Key{"dependencies", dependencies})
                       : doc.error();
  if (err) return Errorf("failed to unmarshal package-lock.json: %w", err);
  const std::map<std::string, PackageInfo>* entries = nullptr;
  switch (lockfileVersion) {
    case 1: entries = &dependencies; break;
    case 2: entries = packages.empty() ? &dependencies : &packages; break;
    case 3: entries = &packages; break;
    default:
      return Errorf("unsupported lockfileVersion: %d. Supported package-lock.json versions are 1, 2, and 3",
                    lockfileVersion);
  }
  std::map<std::string, std::vector<PackageInfo>> out;
  for (const auto& [key, info] : *entries) {
    auto name = nameOfKey(key);
    if (name.empty()) continue;  // the root project
    out[std::string(name)].push_back(info);
  }
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto lock = ReadAndParse(files, path, ParseLockFile);
  return lock ? javascript::NpmPackages(*lock) : std::vector<Package>{};
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  return NewCollector("npm-package-lock", kTopic, Parse);
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock
