#include "internal/analyzers/packageCollectors/proglang/pnpmYaml/pnpmYaml.h"

#include <set>
#include <unordered_map>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/common/format.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::pnpmYaml {

std::pair<std::string, std::string> SplitKey(std::string_view key) {
  if (key.starts_with('/')) key.remove_prefix(1);
  // Newer files append the resolved peers, "(react@18.2.0)", to the key;
  // their "@" and "/" would otherwise be taken for the package's own.
  if (auto paren = key.find('('); paren != std::string_view::npos && paren > 0) key = key.substr(0, paren);
  constexpr auto npos = std::string_view::npos;
  // A reference in place of the version ("tgz-dep@file:vendor/tgz-dep-1.0.0.tgz"):
  // the name is what stands before its "@", a scope's own "@" aside.
  if (auto at = key.find('@', 1); at != npos && key.find(':', at) != npos) {
    return {std::string(key.substr(0, at)), std::string(key.substr(at + 1))};
  }
  // A key that is a reference ("file:libs/dir-dep") names no package: the entry does.
  if (auto colon = key.find(':'); colon != npos && key.find_first_of("/@") > colon) return {"", std::string(key)};
  auto slash = key.rfind('/');
  auto at = key.rfind('@');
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

// The package key (no peer suffix) of the snapshot a dependency's version
// names: "4.17.21" under name, or the whole "lodash@4.17.20" of an alias;
// empty for a link to a folder.
std::string snapshotKey(const std::string& name, const std::string& version) {
  if (version.empty() || version.starts_with("link:")) return {};
  std::string_view base(version);
  if (auto paren = base.find('('); paren != std::string_view::npos) base = base.substr(0, paren);
  if (auto at = base.rfind('@'); at != std::string_view::npos && at > 0) return version;
  return name + "@" + version;
}

std::string withoutPeers(std::string_view key) {
  if (auto paren = key.find('('); paren != std::string_view::npos && paren > 0) key = key.substr(0, paren);
  return std::string(key);
}

// Lock 9 keeps no development marker on its packages: a package is one when
// only the importers' devDependencies reach it through the snapshots, as
// lock 6 marked it. Returns the package keys so marked.
std::set<std::string> devOnlyPackages(const YAML::Node& importers, const YAML::Node& snapshotMap) {
  // A YAML mapping looks keys up one by one: index it once.
  std::unordered_map<std::string, YAML::Node> snapshots;
  for (const auto& kv : snapshotMap) snapshots.emplace(kv.first.as<std::string>(), kv.second);
  // Each walk keeps its own queue and visited set: no recursion, however
  // deep the graph.
  auto walk = [&](const char* const* sections, std::size_t n) {
    std::set<std::string> seen;
    std::vector<std::string> queue;
    auto add = [&](const YAML::Node& deps, bool withSpecifier) {
      if (!deps || !deps.IsMap()) return;
      for (const auto& kv : deps) {
        std::string version;
        const YAML::Node& v = kv.second;
        if (withSpecifier && v.IsMap()) {
          version = text(v["version"]);
        } else if (v.IsScalar()) {
          version = v.as<std::string>();
        }
        std::string key = snapshotKey(kv.first.as<std::string>(), version);
        if (!key.empty() && seen.insert(key).second) queue.push_back(std::move(key));
      }
    };
    for (const auto& imp : importers) {
      if (!imp.second.IsMap()) continue;
      for (std::size_t i = 0; i < n; ++i) add(imp.second[sections[i]], true);
    }
    while (!queue.empty()) {
      std::string key = std::move(queue.back());
      queue.pop_back();
      auto found = snapshots.find(key);
      if (found == snapshots.end() || !found->second.IsMap()) continue;
      const YAML::Node& snap = found->second;
      add(snap["dependencies"], false);
      add(snap["optionalDependencies"], false);
    }
    std::set<std::string> out;
    for (const auto& k : seen) out.insert(withoutPeers(k));
    return out;
  };
  static const char* const kProd[] = {"dependencies", "optionalDependencies"};
  static const char* const kDev[] = {"devDependencies"};
  const auto prod = walk(kProd, 2);
  std::set<std::string> devOnly;
  for (auto& k : walk(kDev, 1)) {
    if (!prod.contains(k)) devOnly.insert(k);
  }
  return devOnly;
}

}  // namespace

Result<std::map<std::string, std::vector<PackageInfo>>> ParseLockFile(std::string_view content,
                                                                      std::vector<std::string>* importerFolders) {
  std::map<std::string, std::vector<PackageInfo>> out;
  // The YAML parser recurses once per level.
  RETURN_IF_ERROR(nesting::CheckYAML(content)) << "failed to unmarshal pnpm-lock.yaml";
  try {
    const YAML::Node doc = YAML::Load(std::string(content));
    if (!doc || doc.IsNull()) return out;
    checkMap(doc, "the document");
    const YAML::Node importers = doc["importers"], snapshots = doc["snapshots"];
    if (importerFolders) {
      // A "link:" dependency is installed as a link to its folder and has
      // no entry of its own in "packages": its folder is one to read, as a
      // workspace's is. Its path is relative to the importer that names it.
      auto links = [&](const YAML::Node& importer, const std::string& folder) {
        if (!importer.IsMap()) return;
        for (const char* section : {"dependencies", "devDependencies", "optionalDependencies"}) {
          const YAML::Node deps = importer[section];
          if (!deps || !deps.IsMap()) continue;
          for (const auto& dep : deps) {
            YAML::Node v = dep.second;
            if (v.IsMap()) v = v["version"];
            if (!v || !v.IsScalar() || !v.Scalar().starts_with("link:")) continue;
            std::string_view target = strutils::Trim(std::string_view(v.Scalar()).substr(5));
            if (target.empty() || strutils::IsAbs(target)) continue;
            importerFolders->push_back(strutils::Clean(strutils::Join(folder, target)));
          }
        }
      };
      if (importers && importers.IsMap()) {
        for (const auto& kv : importers) {
          if (!kv.first.IsScalar()) continue;
          auto folder = kv.first.as<std::string>();
          links(kv.second, folder.empty() ? "." : folder);
          if (folder != "." && !folder.empty()) importerFolders->push_back(std::move(folder));
        }
      } else {
        links(doc, ".");  // lock 5 and 6 of a single project: its sections stand at the top
      }
    }
    const YAML::Node packages = doc["packages"];
    checkMap(packages, "packages");
    if (!packages || packages.IsNull()) return out;
    std::set<std::string> devOnly;
    if (text(doc["lockfileVersion"]).starts_with("9") && importers && importers.IsMap() && snapshots &&
        snapshots.IsMap()) {
      devOnly = devOnlyPackages(importers, snapshots);
    }
    for (const auto& kv : packages) {
      const YAML::Node& entry = kv.second;
      checkMap(entry, "an entry");
      PackageInfo info;
      std::string ownName, ownVersion;
      if (entry.IsMap()) {
        // Decoded for their shape only, as the record has them.
        const YAML::Node resolution = entry["resolution"], engines = entry["engines"], dev = entry["dev"];
        checkMap(resolution, "resolution");
        checkMap(engines, "engines");
        if (resolution && resolution.IsMap()) text(resolution["integrity"]);
        if (engines && engines.IsMap()) text(engines["node"]);
        if (dev && !dev.IsNull()) info.IsDevDependency = dev.as<bool>();
        // What is not from the registry (a tarball, a folder, a repository)
        // names itself in the entry.
        ownName = text(entry["name"]);
        ownVersion = text(entry["version"]);
      }
      const std::string key = kv.first.as<std::string>();
      if (devOnly.contains(withoutPeers(key))) info.IsDevDependency = true;
      auto [name, version] = SplitKey(key);
      if (!ownName.empty() && !ownVersion.empty()) {
        name = std::move(ownName);
        version = std::move(ownVersion);
      } else {
        if (name.empty()) name = std::move(ownName);
        if (!ownVersion.empty()) version = std::move(ownVersion);
      }
      if (name.empty() || version.empty()) continue;
      info.Version = std::move(version);
      out[name].push_back(std::move(info));
    }
  } catch (const YAML::Exception& e) {
    return Errorf("failed to unmarshal pnpm-lock.yaml: %w", Error::New(e.what()));
  }
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env) {
  std::vector<std::string> importers;
  auto lock = ReadAndParse(files, path, [&](std::string_view text) { return ParseLockFile(text, &importers); });
  if (!lock) return {};
  // A local folder's or tarball's key ("local-lib@file:local-lib") holds no
  // version: its package.json does; one that cannot be read leaves the
  // version unresolved.
  std::vector<Package> out;
  for (auto& [name, infos] : *lock) {
    for (auto& info : infos) {
      auto p = javascript::NpmPackage(name, javascript::FolderVersion(files, env, path, info.Version));
      p.DevDependency = info.IsDevDependency;
      if (javascript::IsLocalReference(p.Version)) p.Resolved = false;
      out.push_back(std::move(p));
    }
  }
  const std::string dir = strutils::Dir(path);
  std::vector<std::string> folders;
  for (const auto& i : importers) {
    if (auto folder = javascript::FolderBelow(dir, i)) folders.push_back(std::move(*folder));
  }
  javascript::AddFolderPackages(files, env, folders, out);
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("pnpm-lock-yaml", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::pnpmYaml
