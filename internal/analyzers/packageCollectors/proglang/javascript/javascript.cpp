#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"

#include <algorithm>
#include <set>
#include <utility>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/artifacts/artifact.h"
#include "internal/artifacts/readcap.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::javascript {

namespace {

// The name without surrounding blanks and slashes.
std::string_view trimmed(std::string_view name) { return TrimChar(strutils::Trim(name), '/'); }

// A scoped name's scope and name, as views of it.
struct Split {
  std::string_view ns, name;
};

Split split(std::string_view clean) {
  const auto slash = clean.find('/');
  if (slash == std::string_view::npos) return {{}, clean};
  return {clean.substr(0, slash), clean.substr(slash + 1)};
}

}  // namespace

std::string Sanitize(std::string_view name) { return std::string(trimmed(name)); }

packageurl::PackageURLPtr GeneratePURL(std::string_view name, std::string_view version) {
  const Split parts = split(trimmed(name));
  return packageurl::NewPackageURL("npm", parts.ns, parts.name, version);
}

std::string FolderVersion(artifacts::FS& files, const Environment& env, const std::string& lockPath,
                          std::string_view version) {
  if (!version.starts_with("file:")) return std::string(version);
  std::string folder(version.substr(5));
  const std::string manifest = strutils::Join(strutils::Dir(lockPath), strutils::Join(folder, "package.json"));
  auto text = ReadInsideRoot(files, env, manifest);
  if (!text.ok()) return std::string(version);
  static const jsonfields::Shape shape = jsonfields::Shape::Fields({{"version", jsonfields::Shape::Whole()}});
  auto doc = jsonfields::Parse(*text, shape);
  std::string found;
  if (!doc.ok() || jsonfields::Object(*doc, jsonfields::Key{"version", found}) || found.empty()) {
    return std::string(version);
  }
  return found;
}

Result<std::string> ReadInsideRoot(artifacts::FS& files, const Environment& env, const std::string& path) {
  auto opened = files.Open(path);
  RETURN_IF_ERROR(opened);
  std::unique_ptr<artifacts::File> file = std::move(*opened);
  // The run's read cap, with the default when the option is not given.
  const artifacts::ReadCap cap = artifacts::ReadCapOf(env.Target != nullptr ? env.Target->GetConfig().get() : nullptr);
  std::string out;
  Error err = [&]() -> Error {
    auto info = file->Stat();
    RETURN_IF_ERROR(info);
    if (!info->IsRegular()) return Errorf("%s is not a regular file", path);
    if (artifacts::ExceedsReadCapStat(path, &*info, cap)) return {};
    char buf[16384];
    for (;;) {
      auto n = file->Read(buf, sizeof buf);
      RETURN_IF_ERROR(n);
      if (*n == 0) return {};
      out.append(buf, *n);
      // A file that grows while it is read still stops at the cap.
      if (artifacts::ExceedsReadCap(path, static_cast<std::int64_t>(out.size()), cap)) {
        out.clear();
        return {};
      }
    }
  }();
  (void)file->Close();
  if (err) return err;
  return out;
}

std::optional<Package> FolderPackage(artifacts::FS& files, const Environment& env, const std::string& folder) {
  auto text = ReadInsideRoot(files, env, strutils::Join(folder, "package.json"));
  if (!text.ok() || text->empty()) return std::nullopt;
  static const jsonfields::Shape shape =
      jsonfields::Shape::Fields({{"name", jsonfields::Shape::Whole()}, {"version", jsonfields::Shape::Whole()}});
  auto doc = jsonfields::Parse(*text, shape);
  std::string name, version;
  if (!doc.ok() || jsonfields::Object(*doc, jsonfields::Key{"name", name}, jsonfields::Key{"version", version}) ||
      trimmed(name).empty() || strutils::Trim(version).empty()) {
    logger::Debugf("found package.json with missing package name or version at %s",
                   strutils::Join(folder, "package.json"));
    return std::nullopt;
  }
  return NpmPackage(name, std::string(strutils::Trim(version)));
}

std::optional<std::string> FolderBelow(const std::string& lockDir, std::string_view folder) {
  if (folder.empty()) return std::nullopt;
  const std::string dir = strutils::Clean(lockDir);
  std::string joined = strutils::Join(dir, folder);
  if (strutils::IsAbs(folder) || (joined != dir && !joined.starts_with(dir == "/" ? dir : dir + "/"))) {
    logger::Debugf("folder %q is not below %s", folder, dir);
    return std::nullopt;
  }
  return joined;
}

namespace {

// Folders one workspace search lists at most, and the levels a "**" descends.
constexpr std::size_t kMostWorkspaceListings = 4096;
constexpr int kMostWorkspaceDepth = 16;

struct WorkspaceSearch {
  artifacts::FS& files;
  std::size_t listings = 0;
  bool cut = false;

  // The folders in dir a pattern may enter: no links, no node_modules, and
  // hidden ones only when the pattern's name asks for them.
  std::vector<std::string> children(const std::string& dir, bool hidden) {
    if (listings >= kMostWorkspaceListings) {
      cut = true;
      return {};
    }
    ++listings;
    auto entries = files.ReadDir(dir);
    if (!entries.ok()) return {};
    std::vector<std::string> out;
    for (const auto& e : *entries) {
      if (!e.IsDir() || e.Name == "node_modules" || (!hidden && e.Name.starts_with('.'))) continue;
      out.push_back(strutils::Join(dir, e.Name));
    }
    return out;
  }

  // The folders below dir that pattern names, each once.
  std::vector<std::string> expand(const std::string& dir, std::string_view pattern) {
    std::vector<std::string> frontier{dir};
    for (auto name : SplitAll(pattern, "/")) {
      if (name.empty() || name == ".") continue;
      std::vector<std::string> next;
      if (name == "**") {
        // Every folder from here down, these included; a stack, however deep.
        std::vector<std::pair<std::string, int>> stack;
        for (auto it = frontier.rbegin(); it != frontier.rend(); ++it) stack.emplace_back(*it, 0);
        while (!stack.empty()) {
          auto [folder, depth] = std::move(stack.back());
          stack.pop_back();
          if (depth < kMostWorkspaceDepth) {
            auto below = children(folder, false);
            for (auto it = below.rbegin(); it != below.rend(); ++it) stack.emplace_back(*it, depth + 1);
          }
          next.push_back(std::move(folder));
        }
      } else if (name.find_first_of("*?[") != std::string_view::npos) {
        for (const auto& folder : frontier) {
          for (auto& child : children(folder, name.starts_with('.'))) {
            auto m = strutils::Match(name, strutils::Base(child));
            if (m.ok() && *m) next.push_back(std::move(child));
          }
        }
      } else {
        for (const auto& folder : frontier) next.push_back(strutils::Join(folder, name));
      }
      std::set<std::string> seen;
      frontier.clear();
      for (auto& f : next) {
        if (seen.insert(f).second) frontier.push_back(std::move(f));
      }
    }
    return frontier;
  }
};

}  // namespace

std::vector<std::string> DeclaredWorkspaces(artifacts::FS& files, const Environment& env, const std::string& dir) {
  const std::string manifest = strutils::Join(dir, "package.json");
  auto text = ReadInsideRoot(files, env, manifest);
  if (!text.ok() || text->empty()) return {};
  static const jsonfields::Shape shape = jsonfields::Shape::Fields({{"workspaces", jsonfields::Shape::Whole()}});
  auto doc = jsonfields::Parse(*text, shape);
  if (!doc.ok()) return {};
  const jsonfields::Json* patterns = jsonfields::Find(*doc, "workspaces");
  if (patterns != nullptr && patterns->is_object()) patterns = jsonfields::Find(*patterns, "packages");
  if (patterns == nullptr || !patterns->is_array()) return {};
  WorkspaceSearch search{files};
  std::vector<std::string> found;
  std::set<std::string> excluded{strutils::Clean(dir)};
  for (const auto& p : *patterns) {
    if (!p.is_string()) continue;
    std::string_view pattern = strutils::Trim(p.get_ref<const std::string&>());
    const bool exclude = pattern.starts_with('!');
    if (exclude) pattern.remove_prefix(1);
    // A workspace lies in the project's folder.
    if (pattern.empty() || strutils::IsAbs(pattern) || strutils::HasParentReference(pattern)) continue;
    for (auto& f : search.expand(dir, pattern)) {
      if (exclude) {
        excluded.insert(std::move(f));
      } else {
        found.push_back(std::move(f));
      }
    }
  }
  if (search.cut) {
    logger::Warnf("workspaces of %s: the search stopped after %d folders", manifest, kMostWorkspaceListings);
  }
  std::vector<std::string> out;
  for (auto& f : found) {
    if (excluded.insert(f).second) out.push_back(std::move(f));
  }
  return out;
}

void AddFolderPackages(artifacts::FS& files, const Environment& env, const std::vector<std::string>& folders,
                       std::vector<Package>& pkgs) {
  std::set<std::pair<std::string, std::string>> have;
  for (const auto& p : pkgs) have.emplace(p.Name, p.Version);
  for (const auto& folder : folders) {
    auto p = FolderPackage(files, env, folder);
    if (p && have.emplace(p->Name, p->Version).second) pkgs.push_back(std::move(*p));
  }
}

Package NpmPackage(std::string_view name, std::string version) {
  Package p;
  const std::string_view clean = trimmed(name);
  const Split parts = split(clean);
  // The pieces are read where they stand in the name, not made texts of their own first.
  p.Name.assign(clean);
  p.PurlNamespace.assign(parts.ns);
  p.PurlName.assign(parts.name);
  p.Version = std::move(version);
  p.PurlType = "npm";
  return p;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript
