/*
 * Derives a Homebrew package from the path of its install receipt and lets the receipt correct the
 * version. Parse calls CreatePkg, which takes name and version from FindPkgInfo and then reads the
 * receipt for its stable version. A receipt that can't be read or decoded costs a warning, not the
 * package, and a path outside a Cellar ends with no finding and no read.
 */
#include "internal/analyzers/packageCollectors/os/homebrew/homebrew.h"

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/logger/logger.h"
#include "internal/packageurl/packageurl.h"

namespace kestrix::analyzers::packageCollectors::os::homebrew {

namespace jf = jsonfields;

namespace {

// The part of a receipt that is read: "source" > "versions" > "stable".
struct Versions {
  // Stays empty when the receipt lacks the key or one of its parents, which CreatePkg takes as "no
  // correction".
  std::string stable;
};
struct Source {
  Versions versions;
};

Error Decode(const jf::Json& v, Versions& out) { return jf::Object(v, jf::Key{"stable", out.stable}); }
Error Decode(const jf::Json& v, Source& out) { return jf::Object(v, jf::Key{"versions", out.versions}); }

// The piece of text between the n-th occurrence of sep and the next one.
std::string piece(const std::string& text, const std::string& sep, std::size_t n) {
  // Counting starts at 0, the text before the first separator: in "jq/1.7.1/r.json" split at "/",
  // piece 0 is "jq" and piece 1 is "1.7.1". Too few separators give an empty string.
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto at = text.find(sep, start);
    if (at == std::string::npos) return "";
    start = at + sep.size();
  }
  auto end = text.find(sep, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Result<std::string> FindPkgStableVersion(artifacts::FS& files, const std::string& path) {
  ASSIGN_OR_RETURN(std::string text, files.ReadFile(path));
  ASSIGN_OR_RETURN(jf::Json doc, jf::Parse(text));
  Source source;
  RETURN_IF_ERROR(jf::Object(doc, jf::Key{"source", source}));
  return source.versions.stable;
}

}  // namespace

HomeBrewPkg FindPkgInfo(const std::string& path) {
  if (path.find("Cellar/") == std::string::npos) return {};
  // The piece ends at a second "Cellar/", so the first one decides:
  // "/a/Cellar/x/1/Cellar/y/2/r.json" leaves "x/1/", hence x at version 1.
  std::string rest = piece(path, "Cellar/", 1);
  std::string formula = piece(rest, "/", 0);
  std::string version = piece(rest, "/", 1);
  return {formula.substr(0, formula.find('@')), version};
}

HomeBrewPkg CreatePkg(artifacts::FS& files, const std::string& path) {
  HomeBrewPkg pkg = FindPkgInfo(path);
  if (pkg.PkgName.empty() && pkg.PkgVersion.empty()) return pkg;
  auto stable = FindPkgStableVersion(files, path);
  // A receipt that names no stable version (no "source") leaves the
  // version its Cellar folder gives.
  if (stable.ok() && (*stable == pkg.PkgVersion || stable->empty())) return pkg;
  if (!stable.ok()) {
    logger::Warnf(" Can't find %s package stable version, using package found version: %s", pkg.PkgName,
                  pkg.PkgVersion);
    return pkg;
  }
  logger::Debugf(" %s package found version : %s differs from package's stable version %s", pkg.PkgName,
                 pkg.PkgVersion, *stable);
  pkg.PkgVersion = *stable;
  return pkg;
}

Result<Findings> Parse(const Event& ev, const std::string& path) {
  HomeBrewPkg pkg = CreatePkg(ev.Target, path);
  if (pkg.PkgName.empty() && pkg.PkgVersion.empty()) return Findings{};
  auto purl = packageurl::NewPackageURL("homebrew", "", pkg.PkgName, pkg.PkgVersion);
  return Findings{ev.NewFinding(pkg.PkgName, pkg.PkgVersion, std::move(purl), path)};
}

// A receipt always gives its package: nothing fails.
std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("homebrew", kTopic, {}, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::os::homebrew
