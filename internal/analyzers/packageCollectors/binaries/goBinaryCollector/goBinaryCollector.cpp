/*
 * Turns a Go executable into packages in two stages. ParseGoBinary opens the file, reads its build
 * information and hash, and fills a GoBinary; GoBinaryPackages then makes one package for the
 * executable, followed by one for each module. Parse joins the two for the collector and turns a
 * failure at any step into an empty list, so a file whose hash cannot be read yields no modules
 * either.
 */
#include "internal/analyzers/packageCollectors/binaries/goBinaryCollector/goBinaryCollector.h"

#include <re2/re2.h>

#include "internal/analyzers/packageCollectors/binaries/exefile.h"
#include "internal/analyzers/packageCollectors/proglang/gopurlhelper/gopurlhelper.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::binaries::goBinaryCollector {

using proglang::gopurlhelper::IsUnresolvedPseudoVersion;

std::string GetCompiledGoVersion(const std::string& goVersion) {
  std::string_view v = goVersion;
  if (auto x = v.find("X:"); x != std::string_view::npos) v = v.substr(0, x);
  // Has to follow the cut: "go1.22.3 X:boringcrypto" is now "go1.22.3 " with a space at its end,
  // which would stop the strip of trailing letters below.
  v = strutils::Trim(v);
  while (!v.empty() && (v.front() == 'g' || v.front() == 'o')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == 'g' || v.back() == 'o')) v.remove_suffix(1);
  // Anchored at the start only: "1.22.3-custom" still gives "1.22.3", while "1.22rc1" has no third
  // number and gives an empty string.
  static const RE2 re(R"(^(\d+\.\d+\.\d+))");
  std::string semver;
  if (!RE2::PartialMatch(v, re, &semver)) return {};
  return semver;
}

namespace {
// The module paths of a replace directive that name a directory.
bool isLocalDir(std::string_view path) {
  return path.starts_with("./") || path.starts_with("../") || path.starts_with('/') || path == "." || path == "..";
}
}  // namespace

// One level of replacement is carried over; the replacement's own Replace stays null.
GoBinaryPackage GetGoBinaryModule(const gobuildinfo::Module& m) {
  GoBinaryPackage p{m.Path, m.Version, nullptr};
  if (m.Replace) p.Replace = std::make_shared<GoBinaryPackage>(GoBinaryPackage{m.Replace->Path, m.Replace->Version, nullptr});
  return p;
}

std::vector<GoBinaryPackage> GetGoBinaryDependencies(const gobuildinfo::BuildInfo& bi) {
  std::vector<GoBinaryPackage> out;
  for (const auto& d : bi.Deps) out.push_back(GetGoBinaryModule(d));
  return out;
}

Result<GoBinary> ParseGoBinary(artifacts::FS& files, const std::string& path) {
  ASSIGN_OR_RETURN(auto exe, ExeFile::Open(files, path));
  ASSIGN_OR_RETURN(auto bi, gobuildinfo::LoadBuildInfo(exe->At()));
  GoBinary bin;
  bin.Name = BaseName(path);
  bin.Path = path;
  bin.Version = GetCompiledGoVersion(bi.GoVersion);
  for (const auto& s : bi.Settings) {
    // The first GOOS setting wins; without one, Platform stays empty.
    if (s.Key == "GOOS") {
      bin.Platform = s.Value;
      break;
    }
  }
  bin.Dependencies = GetGoBinaryDependencies(bi);
  // Asked before the main module is added, which would otherwise hide that there are no
  // dependencies.
  if (bin.Dependencies.empty()) logger::Debugf("no dependencies found for go binary at %s", path);
  if (!bi.Main.Path.empty() || !bi.Main.Version.empty()) bin.Dependencies.push_back(GetGoBinaryModule(bi.Main));
  ASSIGN_OR_RETURN(bin.SHA256, exe->SHA256());
  // bin.Version is the toolchain's version and not the program's, so it becomes a qualifier and
  // the purl's own version stays empty.
  bin.Purl = packageurl::NewPackageURL("generic", "", bin.Name, "");
  bin.Purl->AddQualifier("go_toolchain", bin.Version);
  bin.Purl->AddQualifier("distro", bin.Platform);
  return bin;
}

std::vector<proglang::Package> GoBinaryPackages(const GoBinary& bin) {
  std::vector<proglang::Package> out;
  proglang::Package self = ExecutablePackage(bin.Path, bin.SHA256);
  self.Name = bin.Name;
  // Needs bin.Purl to be set, as ParseGoBinary does; a GoBinary filled in by other means must
  // bring its own.
  self.PurlType = bin.Purl->Type;
  self.PurlName = bin.Purl->Name;
  self.Qualifiers.assign(bin.Purl->Qualifiers.begin(), bin.Purl->Qualifiers.end());
  out.push_back(std::move(self));
  for (const auto& dep : bin.Dependencies) {
    // A replaced module is reported only as its replacement; a replacement
    // by a directory is no module path, so the module keeps its own path,
    // its version unknown.
    const bool local = dep.Replace && isLocalDir(dep.Replace->Name);
    // With a module replaced by "../b", m is the module itself and its version is dropped; with
    // one replaced by another module path, both name and version come from the replacement.
    const GoBinaryPackage& m = dep.Replace && !local ? *dep.Replace : dep;
    proglang::Package p{.Name = m.Name, .Version = local ? std::string() : m.Version, .PurlType = "golang"};
    p.Resolved = !local && !IsUnresolvedPseudoVersion(m.Version);
    if (local) p.UnresolvedText = dep.Replace->Name;
    // Splits at the last slash: "github.com/a/b" gives the namespace "github.com/a" and the name
    // "b". A path without a slash leaves both purl fields unset here.
    if (auto slash = m.Name.rfind('/'); slash != std::string::npos) {
      p.PurlNamespace = m.Name.substr(0, slash);
      p.PurlName = m.Name.substr(slash + 1);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<proglang::Package> Parse(artifacts::FS& files, const std::string& path, const proglang::Environment&) {
  auto bin = ParseGoBinary(files, path);
  if (!bin.ok()) return {};  // not a Go executable after all: nothing to say
  return GoBinaryPackages(*bin);
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  // Each executable is read whole for its hash: a tree with many of them
  // is read by a few workers.
  auto c = proglang::NewCollector("go-binary", kTopic, Parse);
  c->ParseInParallel();
  return c;
}

}  // namespace kestrix::analyzers::packageCollectors::binaries::goBinaryCollector
