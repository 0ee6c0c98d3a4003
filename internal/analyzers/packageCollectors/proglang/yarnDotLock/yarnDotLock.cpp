/*
 * Lists the packages of a yarn.lock file in either of its two formats. Parse looks for the version
 * 1 marker to choose between the line-based ParseTextLock and ParseYAMLLock. Both give the
 * versions found under each package name, and one name may have several. Folders of workspaces and
 * linked packages are gathered separately and added after the locked packages, because their
 * versions come from their own package.json.
 */
#include "internal/analyzers/packageCollectors/proglang/yarnDotLock/yarnDotLock.h"

#include <yaml-cpp/yaml.h>

#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::yarnDotLock {

// An entry is a heading that ends in a colon, followed by its version on the next line. Headings
// inside an entry, such as "dependencies:", also get this far and are dropped when the line after
// them does not start with "version".
Versions ParseTextLock(std::string_view text) {
  Versions out;
  auto lines = SplitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto line = strutils::Trim(lines[i]);
    // The empty test must come first, as front and back need at least one character.
    if (line.empty() || line.front() == '#' || line.back() != ':') continue;
    line.remove_suffix(1);
    line = TrimChar(line, '"');
    // One heading may list several ranges that share a version, so the first is enough:
    // "lodash@^4.17.0, lodash@^4.17.21" gives "lodash@^4.17.0".
    auto spec = strutils::Trim(line.substr(0, line.find(',')));
    // An alias ("lodash-old@npm:lodash@4.17.20") installs the package it names.
    if (auto alias = spec.find("@npm:"); alias != std::string_view::npos && alias > 0) {
      // "name@npm:^1.0" is no alias: an alias names the package before its range.
      auto real = spec.substr(alias + 5);
      if (auto at = real.rfind('@'); at != std::string_view::npos && at > 0) spec = real;
    }
    // The last "@" starts the range, so "@babel/core@^7.0.0" gives "@babel/core". An "@" at
    // position 0 belongs to a scope and does not cut the name.
    auto at = spec.rfind('@');
    std::string name(at != std::string_view::npos && at > 0 ? spec.substr(0, at) : spec);
    // Entries read before a heading on the last line are kept.
    if (i + 1 >= lines.size()) {
      logger::Warn("parsing line exceeded end of file");
      break;
    }
    // The line is consumed even when it holds no version.
    auto next = strutils::Trim(lines[++i]);
    if (!next.starts_with("version")) continue;
    // "version" and the quoted number make exactly two pieces; a line of another shape is skipped.
    auto pieces = SplitAll(next, " ");
    if (pieces.size() != 2) continue;
    std::string version(TrimChar(pieces[1], '"'));
    if (!name.empty() && !version.empty()) out[name].push_back(std::move(version));
  }
  return out;
}

// Folders are added to workspaces, which may be null when the caller does not want them. On an
// error no versions are returned, but folders found before it stay in the list.
Result<Versions> ParseYAMLLock(std::string_view text, std::vector<std::string>* workspaces) {
  Versions out;
  // The YAML parser recurses once per level.
  RETURN_IF_ERROR(nesting::CheckYAML(text)) << "failed to unmarshal yarn.lock v2";
  try {
    const YAML::Node doc = YAML::Load(std::string(text));
    // An empty document is a lock without packages, not an error.
    if (!doc.IsDefined() || doc.IsNull()) return out;
    if (!doc.IsMap()) throw YAML::Exception(doc.Mark(), "the document is not a mapping");
    for (const auto& kv : doc) {
      auto key = kv.first.as<std::string>();
      if (key == "__metadata") continue;
      const YAML::Node& entry = kv.second;
      std::string resolution, version;
      if (entry.IsMap()) {
        // A resolution that cannot be read as text throws and fails the whole file, whereas a
        // version that is no scalar is ignored on the next line.
        if (auto r = entry["resolution"]; r && !r.IsNull()) resolution = r.as<std::string>();
        if (auto v = entry["version"]; v && v.IsScalar()) version = v.as<std::string>();
      } else if (!entry.IsNull()) {
        throw YAML::Exception(entry.Mark(), "entry " + key + " is not a mapping");
      }
      // "lodash@npm:4.17.21" splits into the name and the locked version. The version comes from
      // here, not from the entry's key, which holds the requested range.
      auto pieces = SplitAll(resolution, "@npm:");
      if (pieces.size() == 2 && !pieces[0].empty() && !pieces[1].empty()) {
        out[std::string(pieces[0])].emplace_back(pieces[1]);
      } else if (auto local = resolution.find("@file:"); local != std::string::npos && local > 0 && !version.empty()) {
        // A local folder's package: its version is the entry's.
        out[resolution.substr(0, local)].push_back(version);
      } else if (auto ws = resolution.find("@workspace:"); ws != std::string::npos && ws > 0 && workspaces) {
        // The workspace's package.json has its version ("0.0.0-use.local" here).
        std::string folder = resolution.substr(ws + 11);
        // "." is the project itself and so not one of its dependencies.
        if (folder != "." && !folder.empty()) workspaces->push_back(std::move(folder));
      } else if (auto folder = javascript::YarnLinkedFolder(resolution); folder && workspaces) {
        // A linked folder is installed as a link; its package.json has its version.
        workspaces->push_back(std::move(*folder));
      }
    }
  } catch (const YAML::Exception& e) {
    return Errorf("failed to unmarshal yarn.lock v2: %w", Error::New(e.what()));
  }
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env) {
  auto text = files.ReadFile(path);
  if (!text.ok()) {
    WarnFileFailure("read", path, text.error());
    return {};
  }
  Versions versions;
  std::vector<std::string> folders;
  const std::string dir = strutils::Dir(path);
  // The marker is searched for in the whole text, and a file without it is read as YAML.
  if (text->find("yarn lockfile v1") != std::string::npos) {
    versions = ParseTextLock(*text);
    // This format leaves the workspaces out: the project's package.json names them.
    folders = javascript::DeclaredWorkspaces(files, env, dir);
  } else {
    std::vector<std::string> workspaces;
    auto parsed = ParseYAMLLock(*text, &workspaces);
    if (!parsed.ok()) {
      WarnFileFailure("parse", path, parsed.error());
      return {};
    }
    versions = std::move(*parsed);
    for (const auto& w : workspaces) {
      // A folder for which FolderBelow gives no result is dropped without a log line.
      if (auto folder = javascript::FolderBelow(dir, w)) folders.push_back(std::move(*folder));
    }
  }
  std::vector<Package> out;
  for (const auto& [name, list] : versions) {
    for (const auto& v : list) out.push_back(javascript::NpmPackage(name, v));
  }
  // This needs the finished list, as it receives the same vector that the locked packages were put
  // into.
  javascript::AddFolderPackages(files, env, folders, out);
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("yarn-lock", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::yarnDotLock
