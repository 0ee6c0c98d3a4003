/*
 * Builds the tables of native file scanners, package collectors and vulnerability collectors, adds
 * Lua plug-ins to them, and narrows the file scanners to those a run wants. Scanners are keyed by
 * their name and collectors by their type, so every table is walked in key order, whatever the
 * order of registration. Native and Lua scanners have separate tables that selection treats alike,
 * while Lua collectors go into the same table as the native package collectors. The order of calls
 * is fill, add plug-ins, then narrow, because narrowing touches just the scanners present at that
 * moment. Narrowing leaves the collectors alone. A second table remembers where each scanner came
 * from and is read when scanners are listed.
 */
#include "internal/analyzers/registry/registry.h"

#include <algorithm>
#include <optional>
#include <set>

#include "internal/analyzers/filescanners/binaries/binaries.h"
#include "internal/analyzers/filescanners/certificates/certificates.h"
#include "internal/analyzers/filescanners/dockerfiles/dockerfiles.h"
#include "internal/analyzers/filescanners/os/alpineFileScanner/alpineFileScanner.h"
#include "internal/analyzers/filescanners/os/distroless/distroless.h"
#include "internal/analyzers/filescanners/os/dpkg/dpkg.h"
#include "internal/analyzers/filescanners/os/freebsd/freebsd.h"
#include "internal/analyzers/filescanners/os/rpm/rpm.h"
#include "internal/analyzers/filescanners/os/windows/windows.h"
#include "internal/analyzers/filescanners/proglang/cargolock/cargolock.h"
#include "internal/analyzers/filescanners/proglang/cargotoml/cargotoml.h"
#include "internal/analyzers/filescanners/proglang/csproj/csproj.h"
#include "internal/analyzers/filescanners/proglang/depsjson/depsjson.h"
#include "internal/analyzers/filescanners/proglang/gemfiles/gemfiles.h"
#include "internal/analyzers/filescanners/proglang/gemspec/gemspec.h"
#include "internal/analyzers/filescanners/proglang/globalgems/globalgems.h"
#include "internal/analyzers/filescanners/proglang/gomodcache/gomodcache.h"
#include "internal/analyzers/filescanners/proglang/gopackage/gopackage.h"
#include "internal/analyzers/filescanners/proglang/gradle/gradle.h"
#include "internal/analyzers/filescanners/proglang/jar/jar.h"
#include "internal/analyzers/filescanners/proglang/nodemodules/nodemodules.h"
#include "internal/analyzers/filescanners/proglang/npmPackageLock/npmPackageLock.h"
#include "internal/analyzers/filescanners/proglang/packageconfig/packageconfig.h"
#include "internal/analyzers/filescanners/proglang/packagelock/packagelock.h"
#include "internal/analyzers/filescanners/proglang/php/php.h"
#include "internal/analyzers/filescanners/proglang/pip/pip.h"
#include "internal/analyzers/filescanners/proglang/pipfileDotLock/pipfileDotLock.h"
#include "internal/analyzers/filescanners/proglang/pnpmYaml/pnpmYaml.h"
#include "internal/analyzers/filescanners/proglang/poetry/poetry.h"
#include "internal/analyzers/filescanners/proglang/pomxml/pomxml.h"
#include "internal/analyzers/filescanners/proglang/pythonPkg/pythonPkg.h"
#include "internal/analyzers/filescanners/proglang/rootpackagejson/rootpackagejson.h"
#include "internal/analyzers/filescanners/proglang/uvLock/uvLock.h"
#include "internal/analyzers/filescanners/proglang/yarnDotLock/yarnDotLock.h"
#include "internal/analyzers/packageCollectors/binaries/goBinaryCollector/goBinaryCollector.h"
#include "internal/analyzers/packageCollectors/binaries/rustBinaryCollector/rustBinaryCollector.h"
#include "internal/analyzers/packageCollectors/os/alpineCollector/alpineCollector.h"
#include "internal/analyzers/packageCollectors/os/distrolessCollector/distrolessCollector.h"
#include "internal/analyzers/packageCollectors/os/dpkgcollector/dpkgcollector.h"
#include "internal/analyzers/packageCollectors/os/freebsd/freebsd.h"
#include "internal/analyzers/packageCollectors/os/homebrew/homebrew.h"
#include "internal/analyzers/packageCollectors/os/rpmcollector/rpmcollector.h"
#include "internal/analyzers/packageCollectors/os/windowskb/windowskb.h"
#include "internal/analyzers/packageCollectors/proglang/cargolockCollector/cargolockCollector.h"
#include "internal/analyzers/packageCollectors/proglang/cargotomlCollector/cargotomlCollector.h"
#include "internal/analyzers/packageCollectors/proglang/dotnet/dotnet.h"
#include "internal/analyzers/packageCollectors/proglang/gemfilesCollector/gemfilesCollector.h"
#include "internal/analyzers/packageCollectors/proglang/gemspecCollector/gemspecCollector.h"
#include "internal/analyzers/packageCollectors/proglang/globalgemsCollector/globalgemsCollector.h"
#include "internal/analyzers/packageCollectors/proglang/gomodcacheCollector/gomodcacheCollector.h"
#include "internal/analyzers/packageCollectors/proglang/gopackageCollector/gopackageCollector.h"
#include "internal/analyzers/packageCollectors/proglang/gradle/gradle.h"
#include "internal/analyzers/packageCollectors/proglang/jar/jar.h"
#include "internal/analyzers/packageCollectors/proglang/nodemodules/nodemodules.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"
#include "internal/analyzers/packageCollectors/proglang/php/php.h"
#include "internal/analyzers/packageCollectors/proglang/pipCollector/pipCollector.h"
#include "internal/analyzers/packageCollectors/proglang/pipfileDotLockCollector/pipfileDotLockCollector.h"
#include "internal/analyzers/packageCollectors/proglang/pnpmYaml/pnpmYaml.h"
#include "internal/analyzers/packageCollectors/proglang/poetryCollector/poetryCollector.h"
#include "internal/analyzers/packageCollectors/proglang/pomxml/pomxml.h"
#include "internal/analyzers/packageCollectors/proglang/pythonPkgCollector/pythonPkgCollector.h"
#include "internal/analyzers/packageCollectors/proglang/rootpackagejson/rootpackagejson.h"
#include "internal/analyzers/packageCollectors/proglang/uvlock/uvlock.h"
#include "internal/analyzers/packageCollectors/proglang/yarnDotLock/yarnDotLock.h"
#include "internal/analyzers/vulnCollectors/vulnCollectors.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::registry {

namespace fs = analyzers::filescanners;
using Groups = std::vector<std::string>;

namespace {

// Source label for what is registered here, and the fallback for a plug-in object that can't name
// its own source.
const std::string kNative = "native";

// The message quotes the entry as the user typed it, so a misspelt word can be found in a long
// list.
Error invalidScanner(const std::string& entry) {
  return Errorf("invalid scanner provided: '%s' - check your spelling and try again", entry);
}

// Builds a scanner of type T and returns it as the common pointer type. The arguments are
// forwarded by deduction, which a bare braced list can't take part in; that is why the calls below
// spell out Groups{...} or std::vector<std::string>{...}.
template <class T, class... A>
FileScannerPtr make(A&&... args) {
  return std::make_shared<T>(std::forward<A>(args)...);
}

}  // namespace

// The first argument of each scanner is the word users select or skip it by, and the groups are
// further words that match several scanners at once. Changing either changes which command-line
// entries are accepted, since an entry that matches nothing is an error.
void AnalyzerRegistry::registerFileScanners() {
  // Both lists carry "pkg-scanner", so that word covers the language and the operating system
  // scanners together, while the first word of each list picks out one kind.
  const Groups lang{"programming-language-packages", "pkg-scanner"};
  const Groups os{"os", "pkg-scanner"};
  registerFileScanner(make<fs::binaries::FileScanner>("binaries", Groups{"binary", "pkg-scanner"},
                                                      "Scans compiled Rust and Go binaries for package dependencies"));
  // Has a group of its own and not "pkg-scanner", so a run limited to the package scanners leaves
  // it out unless it is named as an additional one.
  registerFileScanner(make<fs::certificates::FileScanner>(
      "certificates", Groups{"certificate"}, "Scans the filesystem for expired SSL certificates",
      std::vector<fs::certificates::PathPattern>{
          {"/opt", "ssl/certs"}, {"/usr/local", "ssl"}, {"/etc", "ssl"}, {"/var/lib", "certs"}}));
  registerFileScanner(make<fs::dockerfiles::FileScanner>("dockerfile", Groups{"dockerfile", "pkg-scanner"},
                                                         "Scans Dockerfile contents for security issues"));
  registerFileScanner(make<fs::proglang::rootpackagejson::FileScanner>(
      "javascript-rootpackagejson", lang,
      "Scans NPM dependencies based on the content of package.json on the root of the package when other JS manifest "
      "files are missing"));
  registerFileScanner(make<fs::os::alpineFileScanner::FileScanner>(
      "alpine-apk", os, "Scans packages installed with apk",
      std::vector<std::string>{"/lib/apk/db/installed", "/usr/lib/apk/db/installed", "/root/lib/apk/db/installed",
                               "/root/usr/lib/apk/db/installed"}));
  registerFileScanner(make<fs::os::distroless::FileScanner>(
      "debian-distroless", os, "Scans packages installed in DPKG (Debian & Ubuntu) distroless containers",
      std::string("/var/lib/dpkg/status.d/")));
  registerFileScanner(make<fs::os::dpkg::FileScanner>(
      "dpkg", os, "Scans installed Debian packages",
      std::set<std::string>{"/var/lib/dpkg/status", "/lib/dpkg/status", "/root/var/lib/dpkg/status"}));
  registerFileScanner(make<fs::os::freebsd::FileScanner>(
      "freebsd-pkg", os, "Scans installed FreeBSD packages",
      std::set<std::string>{"/var/db/pkg/local.sqlite", "/db/pkg/local.sqlite", "/root/var/db/pkg/local.sqlite"}));
  // This scanner comes ready-made from its factory, which settles its name, groups and paths;
  // registration still reads the name from the object, as for the others.
  registerFileScanner(fs::os::rpm::NewFileScanner());
  // Carries "pkg-scanner" but not "os", so selecting "os" does not bring it in.
  registerFileScanner(make<fs::os::windows::FileScanner>("windows-kb", Groups{"pkg-scanner"},
                                                         "Scans for Windows Knowledge Base(KB)",
                                                         std::string("ScanningWindowsPlatform")));
  registerFileScanner(make<fs::proglang::csproj::FileScanner>(
      "csharp-csproj", lang, "Scans C# packages based on contents of .csproj files"));
  registerFileScanner(make<fs::proglang::depsjson::FileScanner>(
      "csharp-depsjson", lang, "Scans C# packages based on contents of .deps.json files"));
  registerFileScanner(make<fs::proglang::packageconfig::FileScanner>(
      "csharp-pkgconfig", lang, "Scans C# packages based on contents of Packages.config files"));
  registerFileScanner(make<fs::proglang::packagelock::FileScanner>(
      "csharp-pkglock", lang, "Scans C# packages based on contents of packages.lock.json files"));
  registerFileScanner(make<fs::proglang::gomodcache::FileScanner>(
      "go-modcache", lang, "Scans Go packages based on contents of $HOME/go/pkg/mod directory"));
  registerFileScanner(make<fs::proglang::gopackage::FileScanner>(
      "go-gopkg", lang, "Scans Go packages based on contents of go.mod files and go.sum"));
  registerFileScanner(make<fs::proglang::cargolock::FileScanner>(
      "rust-cargolock", lang, "Scans Rust packages based on contents of Cargo.lock files"));
  registerFileScanner(make<fs::proglang::cargotoml::FileScanner>(
      "rust-cargotoml", lang, "Scans Rust packages based on contents of Cargo.toml files"));
  registerFileScanner(make<fs::proglang::gradle::FileScanner>(
      "java-gradle", lang, "Scans Java dependencies based on the content of gradle.lockfile"));
  registerFileScanner(make<fs::proglang::jar::FileScanner>(
      "java-jar", lang,
      "Scans Java packages based on contents of pom.properties and archive files (.jar, .par, .war, .ear)"));
  registerFileScanner(make<fs::proglang::pomxml::FileScanner>(
      "java-pomxml", lang, "Scans Java dependencies based on the content of pom.xml"));
  // Fixed directories go in the first list and those with an asterisk in the second; a new path
  // belongs in the list that fits its form.
  registerFileScanner(make<fs::proglang::nodemodules::FileScanner>(
      "javascript-nodemodules", lang,
      "Scans for installed packages based on contents of node_modules/*/package.json files",
      std::vector<std::string>{"/usr/lib/node_modules", "/usr/lib64/node_modules", "/usr/local/lib/node_modules",
                               "/usr/local/lib64/node_modules", "/usr/share/nodejs", "/usr/lib/nodejs"},
      std::vector<std::string>{"/usr/lib/nodejs*/lib/node_modules", "/usr/lib/*-linux-gnu*/nodejs"}));
  registerFileScanner(make<fs::proglang::npmPackageLock::FileScanner>(
      "javascript-npm-packagelock", lang,
      "Scans NPM dependencies based on the content of package-lock.json or npm-shrinkwrap.json files"));
  registerFileScanner(make<fs::proglang::pnpmYaml::FileScanner>(
      "javascript-pnpm-yaml", lang, "Scans PNPM dependencies based on the content of pnpm-lock.yaml file"));
  registerFileScanner(make<fs::proglang::yarnDotLock::FileScanner>(
      "javascript-yarnlock", lang, "Scans Yarn dependencies based on the content of yarn.lock file"));
  registerFileScanner(make<fs::proglang::php::FileScanner>(
      "php", lang, "Scans PHP packages based on contents of composer.lock and installed.json files"));
  registerFileScanner(make<fs::proglang::pip::FileScanner>(
      "python-requirements", lang, "Scans python packages based on content of requirements.txt files"));
  registerFileScanner(make<fs::proglang::pipfileDotLock::FileScanner>(
      "python-pipfile", lang, "Scans python packages based on contents of Pipfile.lock files"));
  registerFileScanner(make<fs::proglang::pythonPkg::FileScanner>(
      "python-pkg", lang, "Scans python packages based on contents of egg-info and dist-info files",
      std::vector<std::string>{"/usr/lib/python*", "/usr/lib64/python*", "/usr/local/lib/python*",
                               "/usr/local/lib64/python*", "/home/*/.local/lib/python*", "/root/.local/lib/python*",
                               "/home/*/.local/share/uv/tools/*/lib/python*",
                               "/root/.local/share/uv/tools/*/lib/python*"}));
  registerFileScanner(make<fs::proglang::poetry::FileScanner>(
      "python-poetry", lang, "Scans python packages based on contents of poetry.lock files"));
  registerFileScanner(make<fs::proglang::uvLock::FileScanner>(
      "python-uv", lang, "Scans python packages based on content of uv.lock files"));
  registerFileScanner(make<fs::proglang::gemfiles::FileScanner>(
      "ruby-gemfiles", lang, "Scans Ruby packages based on contents of Gemfile.lock files"));
  registerFileScanner(make<fs::proglang::gemspec::FileScanner>(
      "ruby-gemspec", lang, "Scans Ruby packages based on contents of .gemspec files"));
  // Unlike the node_modules scanner, this one takes fixed directories and asterisk patterns in one
  // list.
  registerFileScanner(make<fs::proglang::globalgems::FileScanner>(
      "ruby-globalgems", lang, "Scans Ruby packages based on contents of globally installed gems",
      std::vector<std::string>{"/usr/lib/ruby", "/usr/lib64/ruby", "/usr/local/lib/ruby", "/usr/local/lib64/ruby",
                               "/usr/lib/gems/ruby*", "/usr/lib64/gems/ruby*", "/usr/share/ruby*-gems",
                               "/usr/share/gems", "/usr/local/share/ruby*-gems", "/usr/local/share/gems"}));
}

// The order of this list has no effect, because each collector is stored under its type. Two
// collectors reporting the same type would leave just the later one in the table.
void AnalyzerRegistry::registerPackageCollectors() {
  registerPackageCollector({
      packageCollectors::binaries::goBinaryCollector::NewPackageCollector(),
      packageCollectors::binaries::rustBinaryCollector::NewPackageCollector(),
      packageCollectors::os::alpineCollector::NewPackageCollector(),
      packageCollectors::os::distrolessCollector::NewPackageCollector(),
      packageCollectors::os::homebrew::NewPackageCollector(),
      packageCollectors::os::freebsd::NewPackageCollector(),
      packageCollectors::os::rpmcollector::NewPackageCollector(),  // package-listing time limit of 300 seconds
      packageCollectors::os::windowskb::NewPackageCollector(),
      packageCollectors::os::dpkgcollector::NewPackageCollector(),  // licence files below "/usr/share/doc/"
      packageCollectors::proglang::dotnet::NewDepsJSONCollector(),
      packageCollectors::proglang::dotnet::NewPackagesConfigCollector(),
      packageCollectors::proglang::dotnet::NewPackageLockCollector(),
      packageCollectors::proglang::dotnet::NewProjectCollector(),
      packageCollectors::proglang::gomodcacheCollector::NewPackageCollector(),
      packageCollectors::proglang::gopackageCollector::NewPackageCollector(),
      packageCollectors::proglang::cargolockCollector::NewPackageCollector(),
      packageCollectors::proglang::cargotomlCollector::NewPackageCollector(),
      packageCollectors::proglang::gradle::NewPackageCollector(),
      packageCollectors::proglang::jar::NewPackageCollector(),
      packageCollectors::proglang::pomxml::NewPackageCollector(),
      packageCollectors::proglang::nodemodules::NewPackageCollector(),
      packageCollectors::proglang::rootpackagejson::NewPackageCollector(),
      packageCollectors::proglang::npmPackagelock::NewPackageCollector(),
      packageCollectors::proglang::pnpmYaml::NewPackageCollector(),
      packageCollectors::proglang::yarnDotLock::NewPackageCollector(),
      packageCollectors::proglang::php::NewPackageCollector(),
      packageCollectors::proglang::pipCollector::NewPackageCollector(),
      packageCollectors::proglang::pipfileDotLockCollector::NewPackageCollector(),
      packageCollectors::proglang::pythonPkgCollector::NewPackageCollector(),
      packageCollectors::proglang::poetryCollector::NewPackageCollector(),
      packageCollectors::proglang::uvlock::NewPackageCollector(),
      packageCollectors::proglang::gemfilesCollector::NewPackageCollector(),
      packageCollectors::proglang::gemspecCollector::NewPackageCollector(),
      packageCollectors::proglang::globalgemsCollector::NewPackageCollector(),
  });
}

// The table takes its own pointer to each collector, so they outlive the temporary list this loop
// walks.
void AnalyzerRegistry::registerVulnerabilityCollectors() {
  // The eight Dockerfile checks share the one Dockerfile parser made there.
  for (const auto& c : vulnCollectors::NewVulnerabilityCollectors()) registerVulnerabilityCollector(c);
}

// Stores the scanner under the name it reports and marks it native. A second scanner of the same
// name silently replaces the first, in contrast to the plug-in path, which warns and skips. The
// pointer must not be null, as the name is read through it.
void AnalyzerRegistry::registerFileScanner(const FileScannerPtr& scanner) {
  std::string name = scanner->GetFileScannerName();
  fileScanners[name] = scanner;
  scannerSources[name] = kNative;
}

// Does for collectors what registerFileScanner does for scanners: the last of a repeated type
// wins, and the source is set back to native.
void AnalyzerRegistry::registerPackageCollector(const std::vector<CollectorPtr>& collectors) {
  for (const auto& c : collectors) {
    std::string type = c->GetCollectorType();
    packageCollectors[type] = c;
    collectorSources[type] = kNative;
  }
}

// No source is recorded for these, and plug-ins can't replace them: RegisterLuaPlugins writes its
// collectors to the package table.
void AnalyzerRegistry::registerVulnerabilityCollector(const CollectorPtr& collector) {
  vulnerabilityCollectors[collector->GetCollectorType()] = collector;
}

// Compares whole words, case included, against the name and every group of each scanner in both
// tables. A scanner is added once for its name and once per equal group, so callers must cope with
// repeats. An unknown word gives an empty list, which the callers judge differently.
std::vector<std::string> AnalyzerRegistry::filterScannersByNameOrGroup(const std::string& word) const {
  std::vector<std::string> out;
  for (const auto* table : {&fileScanners, &luaFileScanners}) {
    for (const auto& [name, scanner] : *table) {
      if (name == word) out.push_back(name);
      for (const auto& g : scanner->GetFileScannerGroups()) {
        if (g == word) out.push_back(name);
      }
    }
  }
  return out;
}

// Resolves all entries or none: the first one without a match ends the call with an error naming
// it. No entries give no names and no error. Matching uses the tables as they stand, so a native
// scanner's name is unknown once the native table has been emptied, unless a Lua scanner has the
// same name or group.
Result<std::vector<std::string>> AnalyzerRegistry::gatherMatches(const std::vector<std::string>& entries) const {
  std::vector<std::string> names;
  for (const auto& e : entries) {
    auto m = filterScannersByNameOrGroup(e);
    if (m.empty()) return invalidScanner(e);
    names.insert(names.end(), m.begin(), m.end());
  }
  return names;
}

// Drops every scanner, native or Lua, whose name is not listed. An empty list therefore empties
// both tables.
void AnalyzerRegistry::keepOnly(const std::vector<std::string>& names) {
  // The set absorbs the repeats that matching by name and group produces, and makes each lookup
  // below cheap.
  std::set<std::string> keep(names.begin(), names.end());
  for (auto* table : {&fileScanners, &luaFileScanners}) {
    std::erase_if(*table, [&](const auto& kv) { return !keep.count(kv.first); });
  }
}

// Removes the matching scanners. An unknown entry fails the call before anything is removed, so
// the tables are then unchanged.
Error AnalyzerRegistry::DisableFileScanners(const std::vector<std::string>& entries) {
  // "all" is looked for before any entry is checked, so it wins wherever it stands in the list,
  // even beside a word that would otherwise be rejected.
  if (std::find(entries.begin(), entries.end(), "all") != entries.end()) {
    fileScanners.clear();
    luaFileScanners.clear();
    return {};
  }
  // All entries are resolved before the first removal. With the entries "os" and "dpkg", erasing
  // one by one would take dpkg out for "os" and then reject "dpkg" as unknown.
  ASSIGN_OR_RETURN(auto names, gatherMatches(entries));
  for (const auto& n : names) {
    // Erasing an absent key does nothing, so a repeated name, or one held by just one of the two
    // tables, needs no check.
    fileScanners.erase(n);
    luaFileScanners.erase(n);
  }
  return {};
}

// Keeps what the entries match and removes the rest. "all" has no special meaning here, unlike in
// DisableFileScanners; it must match a name or group like other words. An empty list would remove
// every scanner, which SetupFileScanners avoids by taking the default path instead.
Error AnalyzerRegistry::EnableOnlySelectedFileScanners(const std::vector<std::string>& entries) {
  ASSIGN_OR_RETURN(auto names, gatherMatches(entries));
  keepOnly(names);
  return {};
}

// Keeps the union of the default groups and the additional entries, treating the two differently
// when a word matches nothing.
Error AnalyzerRegistry::enableDefaultAndAdditionalFileScanners(const std::vector<std::string>& groups,
                                                               const std::vector<std::string>& additional) {
  std::vector<std::string> kept;
  for (const auto& g : groups) {
    // A default group without a match is accepted. With the native scanners off and no plug-ins
    // loaded, for instance, "os" matches nothing and the run goes on with no scanner from it
    // instead of failing.
    auto m = filterScannersByNameOrGroup(g);
    kept.insert(kept.end(), m.begin(), m.end());
  }
  // Additional entries come from the configuration, so an unknown one is an error. They are
  // resolved before keepOnly runs; afterwards a scanner outside the default groups, such as
  // "certificates" when the default is "pkg-scanner", would already be gone.
  ASSIGN_OR_RETURN(auto extra, gatherMatches(additional));
  kept.insert(kept.end(), extra.begin(), extra.end());
  keepOnly(kept);
  return {};
}

// Picks one of three ways to narrow: skip the listed scanners, keep just the selected ones, or,
// with neither list given, keep the defaults plus the additional ones. The default groups and the
// additional entries count in the third way alone. Plug-ins have to be registered before this
// call, or their scanners escape the narrowing.
Error AnalyzerRegistry::SetupFileScanners(const std::vector<std::string>& defaultGroups, const config::Config& cfg) {
  // Tested before any table is touched, so a refused configuration leaves the registry as it was.
  if (!cfg.SkippedAnalyzers.empty() && !cfg.SelectedAnalyzers.empty()) {
    return Error::New("mutually exclusive arguments provided: --skip-scanners and --scanners");
  }
  // Comes before the matching, so that the lists are resolved against the Lua scanners alone.
  // Naming a scanner that exists just as a native one then fails as unknown. The native table
  // stays empty even if a later step returns an error.
  if (cfg.DisableNativeScanners) disableNativeScanners();
  // Skipping starts from all remaining scanners, not from the default groups: skipping just "dpkg"
  // leaves "certificates" active whether or not a default group covers it.
  if (!cfg.SkippedAnalyzers.empty()) return DisableFileScanners(cfg.SkippedAnalyzers);
  if (cfg.SelectedAnalyzers.empty()) {
    return enableDefaultAndAdditionalFileScanners(defaultGroups, cfg.AdditionalAnalyzers);
  }
  return EnableOnlySelectedFileScanners(cfg.SelectedAnalyzers);
}

// Native scanners come first, then the Lua ones, each part sorted by name. The result is a
// snapshot: later narrowing of the registry does not change it.
std::vector<FileScannerPtr> AnalyzerRegistry::GetFileScanners() const {
  std::vector<FileScannerPtr> out;
  for (const auto& [n, s] : fileScanners) out.push_back(s);
  for (const auto& [n, s] : luaFileScanners) out.push_back(s);
  return out;
}

// Includes the Lua collectors, which share this table. Disabling scanners does not shorten the
// list, so it can hold collectors whose scanner is no longer active.
std::vector<CollectorPtr> AnalyzerRegistry::GetPackageCollectors() const {
  std::vector<CollectorPtr> out;
  for (const auto& [n, c] : packageCollectors) out.push_back(c);
  return out;
}

std::vector<CollectorPtr> AnalyzerRegistry::GetVulnerabilityCollectors() const {
  std::vector<CollectorPtr> out;
  for (const auto& [n, c] : vulnerabilityCollectors) out.push_back(c);
  return out;
}

// Adds plug-in scanners and collectors, where override decides whether they may take the place of
// existing ones with the same key. A collision without override is logged and skipped, not
// returned as an error, so the remaining plug-ins still load.
void AnalyzerRegistry::RegisterLuaPlugins(const std::vector<FileScannerPtr>& scanners,
                                          const std::vector<CollectorPtr>& collectors, bool override) {
  for (const auto& s : scanners) {
    std::string name = s->GetFileScannerName();
    if (fileScanners.count(name)) {
      if (!override) {
        logger::Warnf("skipping Lua scanner %q because it collides with native scanner %q", name, name);
        continue;
      }
      // The native scanner must leave its own table, since the new one goes into the Lua table;
      // otherwise both would run and be listed under one name.
      fileScanners.erase(name);
    }
    // Override does not apply between Lua scanners: the first of a name stays. If two share a
    // native scanner's name, the first replaces the native one and the second is skipped here.
    if (luaFileScanners.count(name)) {
      logger::Warnf("skipping Lua scanner %q because it is already registered", name);
      continue;
    }
    luaFileScanners[name] = s;
    // The cast gives null for a scanner that does not implement the source interface, which then
    // gets the native label. The assignment also overwrites the label left by a replaced native
    // scanner.
    auto* aware = dynamic_cast<const sourceAwareFileScanner*>(s.get());
    scannerSources[name] = aware ? aware->ScannerSource() : kNative;
  }
  for (const auto& c : collectors) {
    std::string type = c->GetCollectorType();
    // Native and earlier Lua collectors sit in this one table, so the test can't tell them apart.
    // Of two Lua collectors with the same type, the second wins with override and the first
    // without it, whereas among Lua scanners the first stays in both cases.
    if (packageCollectors.count(type)) {
      if (!override) {
        logger::Warnf("skipping Lua collector %q because it collides with existing collector %q", type, type);
        continue;
      }
      packageCollectors.erase(type);
    }
    packageCollectors[type] = c;
    auto* aware = dynamic_cast<const sourceAwareCollector*>(c.get());
    collectorSources[type] = aware ? aware->CollectorSource() : kNative;
  }
}

// Starts from the scanner tables and not from the source table, because sources are not removed
// along with their scanners and may name ones that have been disabled or dropped.
std::vector<sbomclient::ScannerInfo> AnalyzerRegistry::ListScanners() const {
  std::vector<sbomclient::ScannerInfo> out;
  for (const auto* table : {&fileScanners, &luaFileScanners}) {
    for (const auto& [name, s] : *table) {
      // Uses find because this method is const and operator[] would insert; a scanner with no
      // recorded source is listed with an empty one.
      auto src = scannerSources.find(name);
      out.push_back({name, src == scannerSources.end() ? "" : src->second, s->GetFileScannerGroups(),
                     s->GetFileScannerDescription()});
    }
  }
  return out;
}

// Each call builds a new, complete registry, so narrowing one run's registry can't affect
// another's.
std::shared_ptr<AnalyzerRegistry> NewAnalyzerRegistry() {
  auto r = std::make_shared<AnalyzerRegistry>();
  r->registerFileScanners();
  r->registerPackageCollectors();
  r->registerVulnerabilityCollectors();
  return r;
}

// Works on a registry of its own and applies no skip or selection lists, so it shows what could be
// chosen, not what a given run has chosen. A failure to load plug-ins fails the whole listing,
// native scanners included.
Result<std::vector<sbomclient::ScannerInfo>> ListScanners(const config::Config& cfg, const PluginLoad& loadPlugins) {
  auto r = NewAnalyzerRegistry();
  // Emptying the native table first means Lua scanners meet no native name. The collector table is
  // still full, and passing the same flag as override below lets Lua collectors replace native
  // ones there.
  if (cfg.DisableNativeScanners) r->disableNativeScanners();
  // Stays empty when no plug-ins are wanted, which the closing step tests before using it.
  std::optional<PluginSet> plugins;
  // A custom directory is enough to load plug-ins even when the built-in ones are off; the loader
  // gets both settings and can tell the cases apart.
  if (cfg.EnablePlugins || !cfg.LuaCustomPluginDir.empty()) {
    ASSIGN_OR_RETURN(plugins, loadPlugins(cfg.EnablePlugins, cfg.LuaCustomPluginDir));
    r->RegisterLuaPlugins(plugins->scanners, plugins->collectors, cfg.DisableNativeScanners);
  }
  // The list is made before the plug-ins are closed, because it asks each Lua scanner for its
  // groups and description.
  auto list = r->ListScanners();
  // The close function is optional, and calling an empty std::function would throw, hence the
  // second test.
  if (plugins && plugins->close) plugins->close();
  return list;
}

}  // namespace kestrix::analyzers::registry
