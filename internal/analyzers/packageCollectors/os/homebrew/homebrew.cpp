#include "internal/analyzers/packageCollectors/os/homebrew/homebrew.h"

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/os/subscribe.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"
#include "internal/packageurl/packageurl.h"

namespace kestrix::analyzers::packageCollectors::os::homebrew {

namespace jf = jsonfields;

namespace {

// The part of a receipt that is read: "source" > "versions" > "stable".
struct Versions {
  std::string stable;
};
struct Source {
  Versions versions;
};

Error Decode(const jf::Json& v, Versions& out) { return jf::Object(v, jf::Key{"stable", out.stable}); }
Error Decode(const jf::Json& v, Source& out) { return jf::Object(v, jf::Key{"versions", out.versions}); }

// The piece of text between the n-th occurrence of sep and the next one.
std::string piece(const std::string& text, const std::string& sep, std::size_t n) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto at = text.find(sep, start);
    if (at == std::string::npos) return "";
    start = at + sep.size();
  }
  auto end = text.find(sep, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

HomeBrewPkg FindPkgInfo(const std::string& path) {
  if (path.find("Cellar/") == std::string::npos) return {};
  std::string rest = piece(path, "Cellar/", 1);
  std::string formula = piece(rest, "/", 0);
  std::string version = piece(rest, "/", 1);
  return {formula.substr(0, formula.find('@')), version};
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return std::make_shared<PackageCollector>(); }

Error PackageCollector::Init(artifacts::Artifact& a) {
  art = &a;
  return SubscribeCollector(*art, kTopic, *this);
}

Result<std::string> PackageCollector::FindPkgStableVersion(const std::string& path) {
  ASSIGN_OR_RETURN(std::string text, art->ReadFile(path));
  ASSIGN_OR_RETURN(jf::Json doc, jf::Parse(text));
  Source source;
  RETURN_IF_ERROR(jf::Object(doc, jf::Key{"source", source}));
  return source.versions.stable;
}

HomeBrewPkg PackageCollector::CreatePkg(const std::string& path) {
  HomeBrewPkg pkg = FindPkgInfo(path);
  if (pkg.PkgName.empty() && pkg.PkgVersion.empty()) return pkg;
  auto stable = FindPkgStableVersion(path);
  if (stable.ok() && *stable == pkg.PkgVersion) return pkg;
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

void PackageCollector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                       const PropertyList& props) {
  if (!art) return;
  for (const auto& path : paths) {
    HomeBrewPkg pkg = CreatePkg(path);
    if (pkg.PkgName.empty() && pkg.PkgVersion.empty()) continue;
    PushPkgFindings(pkg, scannerName, path, props);
  }
}

void PackageCollector::PushPkgFindings(const HomeBrewPkg& pkg, const std::string& scannerName,
                                       const std::string& path, const PropertyList& props) {
  auto f = findingFactory::NewPackageFinding(pkg.PkgName, "application");
  f->SetVersion(pkg.PkgVersion);
  f->SetPURL(packageurl::NewPackageURL("homebrew", "", pkg.PkgName, pkg.PkgVersion));
  f->AppendSourceAnalyzerProperties(scannerName, collectorName);
  f->AppendSourcePathProperty(path);
  f->AppendComponentProperty(props);
  art->PushPackageFinding({f});
}

}  // namespace kestrix::analyzers::packageCollectors::os::homebrew
