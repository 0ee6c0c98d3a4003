/*
 * Reads a go.mod into entries and turns each one into a package. Parse is the entry point given to
 * the collector frame: it filters by file name, lets ParseGoMod build the entries and maps them
 * through GoPackageOf. Entries follow the order of the requirements, a module replacement comes
 * right after the module it replaces, and go.sum entries come last. An error in either file ends
 * in a warning and no packages for that go.mod.
 */
#include "internal/analyzers/packageCollectors/proglang/gopackageCollector/gopackageCollector.h"

#include <map>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"

namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector {

using gopurlhelper::CreateGoPackagePurl;
using gopurlhelper::IsUnresolvedPseudoVersion;

namespace {

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not matched again. The searched text must not be empty, or the loop would not end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    // Trailing blanks leave start at the end of the line; the test keeps them from adding an empty
    // field. A line ending in "\r" thus still gives three fields.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The go.sum beside a go.mod, or nothing when there is none.
Result<std::vector<GoPackage>> processGoSum(artifacts::FS& files, const std::string& goModPath) {
  std::string sumPath = replaceAll(goModPath, "go.mod", "go.sum");
  auto info = files.Stat(sumPath);
  if (!info.ok() || !info->IsRegular()) {
    logger::Debugf("go.sum file not found for %s, skipping", goModPath);
    return std::vector<GoPackage>{};
  }
  return ParseGoSum(files, sumPath);
}

}  // namespace

// ParseGoMod takes either error to mean that go.sum is not consulted.
Result<gopurlhelper::LenientVersion> GetCompiledVersion(const ModFile& mod) {
  if (!mod.Go) return Error::New("missing Go version in go.mod");
  auto v = gopurlhelper::ParseLenientVersion(*mod.Go);
  if (!v) return Errorf("invalid semantic version %q", *mod.Go);
  return *v;
}

Result<std::vector<GoPackage>> ParseGoSum(artifacts::FS& files, const std::string& path) {
  ASSIGN_OR_RETURN(auto text, files.ReadFile(path), _ << "failed to read go.sum file");
  auto lines = SplitLines(text);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // after the final line break
  std::vector<GoPackage> out;
  for (auto line : lines) {
    auto f = fields(line);
    // An empty line inside the file has no fields and is warned about as well.
    if (f.size() != 3) {
      logger::Warnf("Malformed go.sum entry: %s", line);
      continue;
    }
    std::string_view version = f[1];
    // A module usually has two lines, "v1.0.0" and "v1.0.0/go.mod". Both become "v1.0.0" and both
    // are kept, so it appears twice in the result.
    if (auto slash = version.rfind('/'); slash != std::string_view::npos && version.substr(slash + 1) == "go.mod") {
      version = version.substr(0, slash);
    }
    out.push_back({std::string(f[0]), std::string(version), path, nullptr, {}});
  }
  return out;
}

Result<std::vector<GoPackage>> ParseGoMod(artifacts::FS& files, const std::string& path) {
  ASSIGN_OR_RETURN(auto text, files.ReadFile(path), _ << "unable to read go.mod file");
  auto mod = ParseModFile("go.mod", text);
  RETURN_IF_ERROR(mod) << "failed to parse go.mod";
  // Any version of the old path is replaced; a later directive wins.
  std::map<std::string, GoPackage> replacements;
  // A directory replacement (no version) is no module path: the module
  // keeps its own path, its version unknown, and the directory is noted.
  for (const auto& r : mod->Replace) {
    GoPackage g{r.New.Path, r.New.Version, path, nullptr, {}};
    // ParseModFile accepts a replacement without a version only when it is a directory path, so an
    // empty version is enough to tell the two kinds apart.
    if (r.New.Version.empty()) {
      g.Name = r.Old.Path;
      g.LocalDir = r.New.Path;
    }
    replacements[r.Old.Path] = std::move(g);
  }
  std::vector<GoPackage> out;
  for (const auto& req : mod->Require) {
    GoPackage entry{req.Path, req.Version, path, nullptr, {}};
    auto it = replacements.find(req.Path);
    if (it == replacements.end()) {
      out.push_back(std::move(entry));
      continue;
    }
    if (!it->second.LocalDir.empty()) {
      // Built from a folder: one module, its own path, its version unknown
      // (the executable's build information says the same).
      entry.Version.clear();
      entry.LocalDir = it->second.LocalDir;
      out.push_back(std::move(entry));
      continue;
    }
    // With "corp/a => corp/b v2.0.0", corp/a keeps its required version and points to the
    // replacement, and corp/b follows as an entry of its own.
    entry.Replaced = std::make_shared<GoPackage>(it->second);
    out.push_back(std::move(entry));
    out.push_back(it->second);
  }
  auto goVersion = GetCompiledVersion(*mod);
  // From Go 1.17 on, go.mod itself lists the indirect modules, so go.sum is needed only below
  // that.
  if (goVersion.ok() && gopurlhelper::Less(*goVersion, {1, 17, 0, ""})) {
    // A missing go.sum gives an empty list, but one that exists and can't be read fails the whole
    // go.mod.
    ASSIGN_OR_RETURN(auto sums, processGoSum(files, path));
    out.insert(out.end(), sums.begin(), sums.end());
  }
  return out;
}

Package GoPackageOf(const GoPackage& entry) {
  auto purlOf = [](const GoPackage& g) {
    auto purl = CreateGoPackagePurl(g.Name, g.Version);
    if (!g.LocalDir.empty() || IsUnresolvedPseudoVersion(g.Version)) purl->AddQualifier("unresolved", "true");
    return purl;
  };
  auto base = CreateGoPackagePurl(entry.Name, entry.Version);
  Package p{.Name = entry.Name, .Version = entry.Version, .PurlType = "golang"};
  p.Resolved = entry.LocalDir.empty() && !IsUnresolvedPseudoVersion(entry.Version);
  p.UnresolvedText = entry.LocalDir;
  // Name holds the full module path; the package URL's own split into namespace and name is taken
  // from the helper.
  p.PurlNamespace = base->Namespace;
  p.PurlName = base->Name;
  p.SourcePath = entry.Path;
  if (entry.Replaced) {
    p.Qualifiers.push_back({"replaced", "true"});
    p.LeadingProperties.push_back({properties::Prefixed("replaced_by"), purlOf(*entry.Replaced)->String()});
  }
  return p;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto slash = path.rfind('/');
  // Without a slash the whole path is the file name. The match is exact, so "go.mod.bak" is
  // refused.
  if (path.substr(slash == std::string::npos ? 0 : slash + 1) != "go.mod") return {};
  auto entries = ParseGoMod(files, path);
  if (!entries.ok()) {
    logger::Warnf("Failed to parse go.mod file %s: %v", path, entries.error());
    return {};
  }
  std::vector<Package> out;
  for (const auto& e : *entries) out.push_back(GoPackageOf(e));
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("gomod-package", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector
