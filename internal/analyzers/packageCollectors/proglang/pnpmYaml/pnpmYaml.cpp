#include "internal/analyzers/packageCollectors/proglang/pnpmYaml/pnpmYaml.h"

#include <yaml-cpp/yaml.h>

#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/common/format.h"

namespace kestrix::analyzers::packageCollectors::proglang::pnpmYaml {

std::pair<std::string, std::string> SplitKey(std::string_view key) {
  if (key.starts_with('/')) key.remove_prefix(1);
  // Newer files append the resolved peers, "(react@18.2.0)", to the key;
  // their "@" and "/" would otherwise be taken for the package's own.
  if (auto paren = key.find('('); paren != std::string_view::npos && paren > 0) key = key.substr(0, paren);
  auto slash = key.rfind('/');
  auto at = key.rfind('@');
  constexpr auto npos = std::string_view::npos;
  if (at != npos && (slash == npos || at > slash)) {
    return {std::string(key.substr(0, at)), std::string(key.substr(at + 1))};
  }
  if (slash != npos) return {std::string(key.substr(0, slash)), std::string(key.substr(slash + 1))};
  return {};
}

namespace {

// Text of a scalar node; a mapping or a list where a text belongs fails the file.
std::string text(const YAML::Node& n) {
  if (!n || n.IsNull()) return {};
  return n.as<std::string>();
}

void checkMap(const YAML::Node& n, const std::string& what) {
  if (n && !n.IsNull() && !n.IsMap()) throw YAML::Exception(n.Mark(), what + " is not a mapping");
}

}  // namespace

Result<std::map<std::string, std::vector<PackageInfo>>> ParseLockFile(std::string_view content) {
  std::map<std::string, std::vector<PackageInfo>> out;
  // The YAML parser recurses once per level.
  if (Error e = nesting::CheckYAML(content)) return Errorf("failed to unmarshal pnpm-lock.yaml: %w", e);
  try {
    const YAML::Node doc = YAML::Load(std::string(content));
    if (!doc || doc.IsNull()) return out;
    checkMap(doc, "the document");
    const YAML::Node packages = doc["packages"];
    checkMap(packages, "packages");
    if (!packages || packages.IsNull()) return out;
    for (const auto& kv : packages) {
      const YAML::Node& entry = kv.second;
      checkMap(entry, "an entry");
      PackageInfo info;
      if (entry.IsMap()) {
        // Decoded for their shape only, as the record has them.
        const YAML::Node resolution = entry["resolution"], engines = entry["engines"], dev = entry["dev"];
        checkMap(resolution, "resolution");
        checkMap(engines, "engines");
        if (resolution && resolution.IsMap()) text(resolution["integrity"]);
        if (engines && engines.IsMap()) text(engines["node"]);
        if (dev && !dev.IsNull()) info.IsDevDependency = dev.as<bool>();
      }
      auto [name, version] = SplitKey(kv.first.as<std::string>());
      if (name.empty() || version.empty()) continue;
      info.Version = std::move(version);
      out[name].push_back(std::move(info));
    }
  } catch (const YAML::Exception& e) {
    return Errorf("failed to unmarshal pnpm-lock.yaml: %w", Error::New(e.what()));
  }
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto lock = ReadAndParse(files, path, ParseLockFile);
  return lock ? javascript::NpmPackages(*lock) : std::vector<Package>{};
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("pnpm-lock-yaml", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::pnpmYaml
