/*
 * Checks which paths the language scanners publish, and under which topic. Scanners that judge a
 * path by itself run through one table of single-path cases; those that also look at neighbouring
 * files, directories or lock contents get temporary trees on disk. Both kinds go through
 * selected(), which loads a file list into a test artifact, initialises the scanner, scans, and
 * reads back the one event expected. Events pile up on an artifact, so each scan needs a new one.
 * The last tests cover the default paths offered for a localhost scan.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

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
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::filescanners::proglang {
namespace {

using packageCollectors::os::testartifact::NewTestArtifact;
using packageCollectors::os::testartifact::TempTree;
using packageCollectors::os::testartifact::TestArtifact;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

const std::vector<std::string> kLang{"programming-language-packages", "pkg-scanner"};

// Builds a scanner with the shared groups and a dummy description; anything extra is forwarded
// after these, for the scanners whose constructors also take path lists.
template <class T, class... A>
FileScannerPtr make(const std::string& name, A&&... extra) {
  return std::make_shared<T>(name, kLang, "d", std::forward<A>(extra)...);
}

// Every scanner whose rule reads the path alone, with its topic.
struct Entry {
  // A factory, not a finished scanner, so that each case in the table starts from a new object.
  std::function<FileScannerPtr()> make;
  std::string topic;
};

// The key doubles as the name given to the scanner and as the label used in the case table, so a
// new scanner has to be spelled the same in all three places.
std::map<std::string, Entry> pathScanners() {
  return {
      {"csharp-csproj", {[] { return make<csproj::FileScanner>("csharp-csproj"); }, "EventNameFoundCsharpProject"}},
      {"csharp-depsjson",
       {[] { return make<depsjson::FileScanner>("csharp-depsjson"); }, "EventNameFoundCsharpDepsJSON"}},
      {"csharp-pkgconfig",
       {[] { return make<packageconfig::FileScanner>("csharp-pkgconfig"); }, "EventNameFoundCsharpPackagesConfig"}},
      {"csharp-pkglock",
       {[] { return make<packagelock::FileScanner>("csharp-pkglock"); }, "EventNameFoundCsharpPackageLock"}},
      {"go-modcache", {[] { return make<gomodcache::FileScanner>("go-modcache"); }, "EventNameFoundGoModCache"}},
      {"go-gopkg", {[] { return make<gopackage::FileScanner>("go-gopkg"); }, "EventNameFoundGoDotMod"}},
      {"rust-cargolock",
       {[] { return make<cargolock::FileScanner>("rust-cargolock"); }, "EventNameFoundRustCargoLock"}},
      {"rust-cargotoml",
       {[] { return make<cargotoml::FileScanner>("rust-cargotoml"); }, "EventNameFoundRustCargoToml"}},
      {"java-gradle", {[] { return make<gradle::FileScanner>("java-gradle"); }, "EventNameFoundJavaGradle"}},
      {"java-pomxml", {[] { return make<pomxml::FileScanner>("java-pomxml"); }, "EventNameFoundJavaPomXML"}},
      {"javascript-nodemodules",
       {[] {
          // The empty vectors are written out with their type because a bare {} cannot be deduced
          // through the forwarding parameters of make.
          return make<nodemodules::FileScanner>("javascript-nodemodules", std::vector<std::string>{},
                                                std::vector<std::string>{});
        },
        "EventNameFoundNodeModulesPackageJSON"}},
      {"php", {[] { return make<php::FileScanner>("php"); }, "EventNameFoundPHPPackages"}},
      {"python-requirements",
       {[] { return make<pip::FileScanner>("python-requirements"); }, "EventNameFoundRequirementsDotTxt"}},
      {"python-pipfile",
       {[] { return make<pipfileDotLock::FileScanner>("python-pipfile"); }, "EventNameFoundPipfileDotLock"}},
      {"python-pkg",
       {[] { return make<pythonPkg::FileScanner>("python-pkg", std::vector<std::string>{}); },
        "EventNameFoundPythonPackage"}},
      {"python-poetry", {[] { return make<poetry::FileScanner>("python-poetry"); }, "EventNameFoundPoetryDotLock"}},
      {"python-uv", {[] { return make<uvLock::FileScanner>("python-uv"); }, "EventNameFoundUvDotLock"}},
      {"ruby-gemfiles", {[] { return make<gemfiles::FileScanner>("ruby-gemfiles"); }, "EventNameFoundGemFileLock"}},
      {"ruby-gemspec", {[] { return make<gemspec::FileScanner>("ruby-gemspec"); }, "EventNameFoundGemspec"}},
      {"ruby-globalgems",
       {[] { return make<globalgems::FileScanner>("ruby-globalgems", std::vector<std::string>{}); },
        "EventNameFoundGlobalGems"}},
  };
}

// The paths one scan selects (empty when nothing was published).
std::vector<std::string> selected(analyzers::FileScanner& s, const std::shared_ptr<TestArtifact>& a,
                                  const std::vector<std::string>& files, const std::string& topic) {
  // The list has to be in place before Init, which is handed a view of the artifact's files. The
  // artifact must not have been scanned before: an earlier event would make the count below 2 and
  // would be the one read at index 0.
  a->SetFileList(files);
  // EXPECT and not ASSERT, since the ASSERT macros leave with a bare return, which does not
  // compile in a function that returns a vector.
  EXPECT_FALSE(s.Init(*a, FileListView(*a)));
  s.ScanFiles(*Context::Background(), {});
  auto ev = a->Events();
  // No event is a valid outcome and becomes an empty result, so the topic and scanner name are
  // checked only when something was published.
  if (ev.empty()) return {};
  // One scan puts its paths into a single event, however many it selects; three poms, for
  // instance, still give a count of 1.
  EXPECT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Topic, topic);
  EXPECT_EQ(ev[0].ScannerName, s.GetFileScannerName());
  return ev[0].Paths;
}

// Runs each path alone through a whole scan, so no other file in the list can influence the answer
// and a wrong result points at the rule itself.
TEST(PathRules, EachScannerSelectsByItsRule) {
  struct Case {
    std::string scanner;
    std::string path;
    bool want;
  };
  // Near misses stand beside the hits to pin each boundary. PACKAGES.CONFIG passes but
  // Packages.Lock.json does not, so just the first rule ignores case. The directory
  // site-packages-notes is not taken for site-packages, so its requirements.txt counts as the
  // project's. A gemspec inside an installed gem is still wanted, whereas a Gemfile.lock in such a
  // gem is not. When a rule changes, add both a path it should take and one it should just miss.
  const std::vector<Case> cases = {
      {"csharp-csproj", "/src/App/App.csproj", true},
      {"csharp-csproj", "/src/App/App.csproj.user", true},
      {"csharp-csproj", "/src/App/obj/App.csproj.nuget.g.props", true},
      {"csharp-csproj", "/src/App/App.vbproj", false},
      {"csharp-depsjson", "/app/App.deps.json", true},
      {"csharp-depsjson", "/app/App.runtimeconfig.json", false},
      {"csharp-pkgconfig", "/src/App/PACKAGES.CONFIG", true},
      {"csharp-pkgconfig", "/src/App/packages.config", true},
      {"csharp-pkgconfig", "/src/App/packages.config.bak", false},
      {"csharp-pkglock", "/src/App/packages.lock.json", true},
      {"csharp-pkglock", "/src/App/Packages.Lock.json", false},
      {"go-modcache", "/home/u/go/pkg/mod/acme/errors@v1.4.2", true},
      {"go-modcache", "/root/go/pkg/mod/acme/text@v1.4.2", true},
      {"go-modcache", "/root/go/pkg/mod/acme/text@v1.4.2/go.mod", false},
      {"go-modcache", "/root/go/pkg/mod/cache/download/acme/text/@v/v1.4.2.zip", false},
      // The download area is left out; a module whose path holds "cache" is a module.
      {"go-modcache", "/root/go/pkg/mod/github.com/golang/groupcache@v0.0.0-20210331224755-41bb18bfe9da", true},
      {"go-modcache", "/root/go/pkg/mod/github.com/patrickmn/go-cache@v2.1.0+incompatible", true},
      {"go-modcache", "/root/go/pkg/mod/acme/lrucache@v1.4.2", true},
      {"go-modcache", "/root/go/pkg/mod/cache/download/acme/text/@v/v1.4.2.info", false},
      {"go-modcache", "/root/go/pkg/mod/cache/vcs/0123abcd@x", false},
      {"go-modcache", "/root/go/pkg/mod/acme", false},
      {"go-gopkg", "/src/go.mod", true},
      // A module of the cache, the toolchain's tree: their own development.
      {"go-gopkg", "/root/go/pkg/mod/acme/text@v1.4.2/go.mod", false},
      {"go-gopkg", "/usr/share/go-1.19/src/cmd/go.mod", false},
      {"go-gopkg", "/usr/share/go-1.19/misc/go.mod", false},
      {"go-gopkg", "/usr/local/go/src/go.mod", false},
      {"go-gopkg", "/usr/share/gocode/src/github.com/x/y/go.mod", false},
      {"go-gopkg", "/src/go-tools/go.mod", true},
      {"go-gopkg", "/src/vendor/x/go.mod", true},
      {"go-gopkg", "/src/go.sum", false},
      {"rust-cargolock", "/src/Cargo.lock", true},
      {"rust-cargolock", "/src/cargo.lock", false},
      {"rust-cargotoml", "/src/Cargo.toml", true},
      {"rust-cargotoml", "/src/Cargo.toml.orig", false},
      {"java-gradle", "/src/gradle.lockfile", true},
      {"java-gradle", "/src/buildscript-gradle.lockfile", false},
      {"java-pomxml", "/srv/app/pom.xml", true},
      {"java-pomxml", "/srv/app/build/my-pom.xml", true},
      {"java-pomxml", "/srv/app/RUNTIME-DEPENDENCIES", true},
      {"java-pomxml", "/srv/app/pom.xml.bak", false},
      {"javascript-nodemodules", "/app/node_modules/lodash/package.json", true},
      {"javascript-nodemodules", "/app/node_modules/@babel/core/package.json", true},
      {"javascript-nodemodules", "/app/node_modules/package.json", false},
      {"javascript-nodemodules", "/app/package.json", false},
      // Only where a package is installed, not deeper in its folder.
      {"javascript-nodemodules", "/app/node_modules/a/node_modules/@s/b/package.json", true},
      {"javascript-nodemodules", "/app/node_modules/terser/bin/package.json", false},
      {"javascript-nodemodules", "/app/node_modules/@s/b/test/package.json", false},
      {"javascript-nodemodules", "/app/node_modules/@s/package.json", false},
      {"javascript-nodemodules", "/usr/lib/node_modules/npm/package.json", true},
      {"javascript-nodemodules", "/app/node_modules/a/node_modules/package.json", false},
      // Debian's node trees hold installed packages as node_modules does.
      {"javascript-nodemodules", "/usr/share/nodejs/lodash/package.json", true},
      {"javascript-nodemodules", "/usr/share/nodejs/@types/node/package.json", true},
      {"javascript-nodemodules", "/usr/lib/nodejs/acorn/package.json", true},
      {"javascript-nodemodules", "/usr/lib/x86_64-linux-gnu/nodejs/cjs-module-lexer/package.json", true},
      {"javascript-nodemodules", "/srv/root/usr/share/nodejs/xtend/package.json", true},
      {"javascript-nodemodules", "/usr/share/nodejs/lodash/fp/package.json", false},
      {"javascript-nodemodules", "/usr/share/nodejs/@types/package.json", false},
      {"javascript-nodemodules", "/usr/share/nodejs/package.json", false},
      {"javascript-nodemodules", "/usr/share/nodejsx/a/package.json", false},
      {"php", "/app/composer.lock", true},
      {"php", "/app/vendor/composer/installed.json", true},
      {"php", "/app/installed.json", false},
      {"python-requirements", "/app/requirements.txt", true},
      {"python-requirements", "/app/requirements/base.txt", true},
      {"python-requirements", "/app/dev-requirements.txt", true},
      {"python-requirements", "/app/requirements.txt.orig", false},
      {"python-pipfile", "/app/Pipfile.lock", true},
      {"python-pipfile", "/app/Pipfile", false},
      {"python-pkg", "/usr/lib/python3/dist-packages/six.egg-info", true},
      {"python-pkg", "/usr/lib/python3/site-packages/six-1.16.0.egg-info", true},
      {"python-pkg", "/usr/lib/python3/site-packages/six-1.16.0.egg-info/PKG-INFO", true},
      {"python-pkg", "/usr/lib/python3/site-packages/six-1.16.0.dist-info/METADATA", true},
      {"python-pkg", "/usr/lib/python3/site-packages/six-1.16.0.dist-info/RECORD", false},
      {"python-poetry", "/app/poetry.lock", true},
      {"python-uv", "/app/uv.lock", true},
      {"python-uv", "/app/uv.lock.bak", false},
      {"ruby-gemfiles", "/app/Gemfile.lock", true},
      {"ruby-gemfiles", "/app/Gemfile", false},
      {"ruby-gemspec", "/app/foo.gemspec", true},
      {"ruby-gemspec", "/app/foo.gemspec.orig", false},
      {"ruby-globalgems", "/usr/lib/ruby/gems/3.1.0/gems/rake-13.0.6", true},
      {"ruby-globalgems", "/usr/share/gems/gems/json-2.6.1/", true},
      {"ruby-globalgems", "/usr/lib/ruby/gems/3.1.0/gems/rake-13.0.6/lib/rake.rb", false},
      {"ruby-globalgems", "/usr/lib/ruby/gems/3.1.0/gems/nokogiri-1.15.4-x86_64-linux", false},
      // An installed package's own locks and manifests are not the project's.
      {"ruby-gemfiles", "/usr/lib/ruby/gems/3.1.0/gems/typeprof-0.21.2/Gemfile.lock", false},
      {"ruby-gemfiles", "/var/lib/gems/3.1.0/gems/rbs-2.1.0/steep/Gemfile.lock", false},
      {"ruby-gemfiles", "/app/node_modules/x/Gemfile.lock", false},
      {"ruby-gemspec", "/usr/lib/ruby/gems/3.1.0/gems/rbs-2.1.0/rbs.gemspec", true},
      {"php", "/app/node_modules/x/composer.lock", false},
      {"php", "/usr/share/rubygems-integration/all/gems/x-1.0/composer.lock", false},
      {"php", "/app/node_modules/x/vendor/composer/installed.json", true},
      {"python-requirements", "/app/node_modules/node-gyp/gyp/requirements.txt", false},
      {"python-pipfile", "/app/node_modules/x/Pipfile.lock", false},
      {"python-poetry", "/app/node_modules/x/poetry.lock", false},
      {"python-uv", "/app/node_modules/x/uv.lock", false},
      {"rust-cargolock", "/app/node_modules/x/Cargo.lock", false},
      // The same for every tree of installed packages and every manifest.
      {"python-requirements", "/usr/lib/python3/dist-packages/pkg/requirements.txt", false},
      {"python-requirements", "/venv/lib/python3.11/site-packages/pkg/tests/requirements-dev.txt", false},
      {"python-poetry", "/usr/lib/python3.11/site-packages/pkg/poetry.lock", false},
      {"python-uv", "/usr/local/lib/python3.11/dist-packages/pkg/uv.lock", false},
      {"python-pipfile", "/usr/lib/python3/dist-packages/pkg/Pipfile.lock", false},
      {"python-requirements", "/app/site-packages-notes/requirements.txt", true},
      {"java-pomxml", "/app/node_modules/x/android/pom.xml", false},
      {"java-pomxml", "/usr/lib/python3/dist-packages/pyspark/pom.xml", false},
      {"java-gradle", "/app/node_modules/x/android/gradle.lockfile", false},
      {"rust-cargotoml", "/app/node_modules/x/native/Cargo.toml", false},
      {"rust-cargotoml", "/root/go/pkg/mod/acme/text@v1.4.2/rs/Cargo.toml", false},
      {"csharp-csproj", "/app/node_modules/x/App.csproj", false},
      {"csharp-pkgconfig", "/usr/share/nodejs/x/packages.config", false},
      {"csharp-pkglock", "/app/node_modules/x/packages.lock.json", false},
      {"ruby-gemfiles", "/usr/lib/python3/dist-packages/pkg/Gemfile.lock", false},
      {"php", "/usr/share/nodejs/x/composer.lock", false},
      {"python-requirements", "/usr/share/doc/python3-pip/requirements.txt", false},
      {"java-pomxml", "/usr/share/doc/libx-java/examples/pom.xml", false},
  };
  // Built once for the loop; the scanners themselves are made per case.
  auto table = pathScanners();
  for (const auto& c : cases) {
    // Adds the scanner and path to any failure in this round, including those raised inside
    // selected, which could not otherwise be told apart.
    SCOPED_TRACE(c.scanner + " " + c.path);
    // A misspelled scanner name makes at() throw, where operator[] would quietly insert an entry
    // with no factory.
    auto& e = table.at(c.scanner);
    auto s = e.make();
    // A new artifact per case keeps the event of one round out of the next.
    auto got = selected(*s, NewTestArtifact(), {c.path}, e.topic);
    if (c.want) {
      // Exactly one path, spelled as it went in; a trailing slash, as in the json-2.6.1 case, has
      // to survive.
      EXPECT_THAT(got, ElementsAre(c.path));
    } else {
      EXPECT_THAT(got, IsEmpty());
    }
  }
}

// The input is in no sorted order and has a stranger, /x, in the middle, so the test fails if the
// scanner sorts its result or stops at the first path it refuses.
TEST(PathRules, SelectionKeepsFileListOrder) {
  auto s = make<pomxml::FileScanner>("java-pomxml");
  // The two poms and the DEPENDENCIES file match different suffixes yet come out in one sequence,
  // not grouped by suffix.
  auto got = selected(*s, NewTestArtifact(), {"/b/pom.xml", "/x", "/a/pom.xml", "/c/DEPENDENCIES"},
                      "EventNameFoundJavaPomXML");
  EXPECT_THAT(got, ElementsAre("/b/pom.xml", "/a/pom.xml", "/c/DEPENDENCIES"));
}

// A name alone cannot tell an archive from an unpacked directory, so this scanner is tested
// against a real tree.
TEST(JavaJar, DirectoriesNamedLikeArchivesAreSkipped) {
  TempTree t;
  t.MkDir("/opt/app/lib/web.war");
  t.Write("/opt/app/lib/app.jar", "PK");
  t.Write("/opt/app/lib/web.WAR", "PK");
  // Rooting the artifact at the tree is what lets a listed path such as /opt/app/lib/web.war be
  // found on disk as a directory.
  auto a = NewTestArtifact(t.Root());
  auto s = make<jar::FileScanner>("java-jar");
  // A path the stat cannot find counts as a file.
  auto got = selected(*s, a,
                      {"/opt/app/lib/web.war", "/opt/app/lib/app.jar", "/opt/app/lib/web.WAR", "/gone/x.ear",
                       "/m/META-INF/maven/g/a/pom.properties"},
                      "EventNameFoundJarOrPomProps");
  // web.war is missing because it is a directory. web.WAR is a regular file and is missing because
  // of the case of its extension. The last two paths were never created and are kept all the same.
  EXPECT_THAT(got, ElementsAre("/opt/app/lib/app.jar", "/gone/x.ear", "/m/META-INF/maven/g/a/pom.properties"));
}

// One shared layout for the scanners that choose per directory. GoogleTest builds a new fixture
// for each TEST_F, so every test has its own tree and an artifact without events.
class JavaScriptDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    // /both: both lock files and node_modules; /locks: both lock files only;
    // /alone: a package.json only; /yarn: yarn.lock and package.json.
    for (const char* f : {"/both/package-lock.json", "/both/npm-shrinkwrap.json", "/both/package.json",
                          "/locks/package-lock.json", "/locks/npm-shrinkwrap.json", "/locks/package.json",
                          "/alone/package.json", "/yarn/yarn.lock", "/yarn/package.json", "/pnpm/pnpm-lock.yaml",
                          "/both/pnpm-lock.yaml", "/both/yarn.lock"}) {
      t.Write(f, "{}");
    }
    // The directory is left empty: that it exists is enough to make /both count as a place where
    // the packages are already installed.
    t.MkDir("/both/node_modules");
    a = NewTestArtifact(t.Root());
    // The walk reads the disk, so it has to come after all the writes and the MkDir above; a file
    // added later would not be in the list.
    a->WalkRoot();
  }
  // Scans everything the walk found. Call it once per test, because the fixture's artifact keeps
  // its events and a second scan would break the count in selected.
  std::vector<std::string> run(FileScannerPtr s, const std::string& topic) {
    const auto& list = a->GetFileList();
    // The braces copy the list into a new vector. This matters because selected calls SetFileList
    // on the same artifact, which replaces the very list that is being referred to here.
    return selected(*s, a, {list.begin(), list.end()}, topic);
  }
  // Declared before the artifact, so it is destroyed after it and the tree outlives the object
  // rooted in it.
  TempTree t;
  // Null until SetUp has run.
  std::shared_ptr<TestArtifact> a;
};

// Both /both and /locks hold the two npm lock files. The first drops out through its node_modules,
// and the second yields one path, the shrinkwrap, rather than two.
TEST_F(JavaScriptDirs, NpmLockTakesShrinkwrapAndSkipsInstalledTrees) {
  EXPECT_THAT(run(make<npmPackageLock::FileScanner>("javascript-npm-packagelock"), "EventNameFoundNPMPackageLock"),
              UnorderedElementsAre("/locks/npm-shrinkwrap.json"));
}

// Of the four directories with a package.json, /both, /locks and /yarn also have a lock file
// beside it, which leaves /alone. The /pnpm directory has a lock but no package.json to publish.
TEST_F(JavaScriptDirs, RootPackageJsonOnlyWithoutOtherManifests) {
  EXPECT_THAT(run(make<rootpackagejson::FileScanner>("javascript-rootpackagejson"), "EventNameFoundRootPackageLock"),
              ElementsAre("/alone/package.json"));
}

// The tree has two yarn.lock files; the one in /both is dropped because of the node_modules next
// to it.
TEST_F(JavaScriptDirs, YarnSkipsDirectoriesWithNodeModules) {
  EXPECT_THAT(run(make<yarnDotLock::FileScanner>("javascript-yarnlock"), "EventNameFoundYarnLock"),
              ElementsAre("/yarn/yarn.lock"));
}

// The lock files and root manifest an installed package ships (its own
// development lock, say) are not published; its package.json where it is
// installed is read as an installed package's record.
TEST(JavaScriptInstalled, LocksInsideInstalledPackagesAreNotPublished) {
  // The tree mixes packages installed by npm, RubyGems and Debian, plus the Go toolchain's own
  // sources, with two real projects, /proj and /web. Those two are the controls: without them a
  // scanner that published nothing at all would pass the lock and manifest checks.
  TempTree t;
  for (const char* f : {"/app/node_modules/uri-js/yarn.lock", "/app/node_modules/uri-js/package.json",
                        "/app/node_modules/x/package-lock.json", "/app/node_modules/x/pnpm-lock.yaml",
                        "/app/node_modules/x/sub/package.json",
                        "/usr/lib/ruby/gems/3.1.0/gems/typeprof-0.21.2/vscode/package-lock.json",
                        "/usr/lib/ruby/gems/3.1.0/gems/typeprof-0.21.2/vscode/package.json",
                        "/usr/lib/ruby/gems/3.1.0/gems/tool-1.0/yarn.lock", "/proj/package-lock.json",
                        "/usr/share/nodejs/lodash-cli/npm-shrinkwrap.json", "/usr/share/nodejs/lodash-cli/package.json",
                        "/usr/share/go-1.19/src/cmd/vendor/x/d3/package-lock.json",
                        "/usr/share/go-1.19/src/cmd/vendor/x/d3/package.json", "/web/package.json"}) {
    t.Write(f, "{}");
  }
  std::vector<std::string> paths;
  {
    // Used just to list the tree. The paths are copied out before it goes away at the end of the
    // block, and the same list then feeds all the scanners below.
    auto walked = NewTestArtifact(t.Root());
    walked->WalkRoot();
    const auto& list = walked->GetFileList();
    paths.assign(list.begin(), list.end());
  }
  // Events gather on an artifact: one a scanner.
  auto fresh = [&] { return NewTestArtifact(t.Root()); };
  // Replaced before every scan that follows, so that each finds no earlier event.
  auto a = fresh();
  // Four lock files are dropped here: one under node_modules, one in a gem, one in Debian's nodejs
  // tree and one among the Go sources.
  EXPECT_THAT(selected(*make<npmPackageLock::FileScanner>("javascript-npm-packagelock"), a, paths,
                       "EventNameFoundNPMPackageLock"),
              ElementsAre("/proj/package-lock.json"));
  a = fresh();
  // Both yarn.lock files lie in installed packages, one from npm and one from RubyGems, so no
  // event is published.
  EXPECT_THAT(selected(*make<yarnDotLock::FileScanner>("javascript-yarnlock"), a, paths, "EventNameFoundYarnLock"),
              IsEmpty());
  a = fresh();
  EXPECT_THAT(selected(*make<pnpmYaml::FileScanner>("javascript-pnpm-yaml"), a, paths, "EventNameFoundPNPMYaml"),
              IsEmpty());
  a = fresh();
  EXPECT_THAT(selected(*make<rootpackagejson::FileScanner>("javascript-rootpackagejson"), a, paths,
                       "EventNameFoundRootPackageLock"),
              ElementsAre("/web/package.json"));
  a = fresh();
  // The same list seen from the other side: a package.json directly in an installed package's
  // folder is wanted here. x/sub/package.json lies one level too deep, and those in the gem and
  // the Go sources are in no node tree.
  EXPECT_THAT(selected(*make<nodemodules::FileScanner>("javascript-nodemodules", std::vector<std::string>{},
                                                       std::vector<std::string>{}),
                       a, paths,
                       "EventNameFoundNodeModulesPackageJSON"),
              UnorderedElementsAre("/app/node_modules/uri-js/package.json", "/usr/share/nodejs/lodash-cli/package.json"));
}

// A workspace or a linked folder of a lock above it is covered by that
// lock: its package.json is no project of its own.
TEST(JavaScriptCovered, WorkspacesAndLinkedFoldersOfALockAbove) {
  // Five small projects, each with its own way of tying a subfolder to the lock above it. Most
  // also have a folder that nothing ties, or a lock that ties nothing, to show that a lock higher
  // up is not enough by itself.
  TempTree t;
  // npm: declared workspaces, a folder entry and a link of the lock.
  t.Write("/ws/package.json", R"({"name":"ws","workspaces":["packages/*"]})");
  t.Write("/ws/package-lock.json", R"({"lockfileVersion":3,"packages":{"":{"name":"ws"},
    "packages/a":{"version":"0.1.0"},"libs/l":{"version":"1.0.0"},
    "node_modules/l":{"resolved":"libs/l","link":true},"node_modules/a":{"resolved":"packages/a","link":true}}})");
  // Three of these are covered, by the lock, the pattern or the folder entry; tools/x is in none
  // of them and stays a project.
  for (const char* f : {"/ws/packages/a/package.json", "/ws/packages/b/package.json", "/ws/libs/l/package.json",
                        "/ws/tools/x/package.json"}) {
    t.Write(f, R"({"name":"m","dependencies":{"is-number":"^7.0.0"}})");
  }
  // pnpm: importers, and a link relative to its importer.
  t.Write("/pn/package.json", "{}");
  // The link counts from the importer's folder, not from the lock's: apps/web plus ../../libs/lib
  // gives /pn/libs/lib. Taken from /pn it would point outside the project, and libs/lib would be
  // published by mistake.
  t.Write("/pn/pnpm-lock.yaml", R"(lockfileVersion: '9.0'
importers:
  .: {}
  apps/web:
    dependencies:
      lib:
        specifier: link:../../libs/lib
        version: link:../../libs/lib
)");
  // The first is an importer and the second the target of its link; other is mentioned nowhere in
  // the lock.
  for (const char* f : {"/pn/apps/web/package.json", "/pn/libs/lib/package.json", "/pn/other/package.json"}) {
    t.Write(f, "{}");
  }
  // yarn 1: workspaces declared only in the package.json, a file: folder in the lock.
  t.Write("/y/package.json", R"({"workspaces":{"packages":["pkgs/**"]}})");
  // The file: folder is relative to the directory of the lock, so ./libs/dir-dep means
  // /y/libs/dir-dep. The workspaces are absent from this lock.
  t.Write("/y/yarn.lock", "# yarn lockfile v1\n\n\"dir-dep@file:./libs/dir-dep\":\n  version \"2.3.4\"\n");
  // pkgs/deep/one lies two levels below pkgs, so it is covered only if ** spans more than one
  // directory.
  for (const char* f : {"/y/pkgs/deep/one/package.json", "/y/libs/dir-dep/package.json"}) t.Write(f, "{}");
  // yarn 4: workspace resolutions.
  t.Write("/b/package.json", "{}");
  // Here the lock itself names the workspace folder, after workspace: in the resolution, and the
  // package.json above declares nothing.
  t.Write("/b/yarn.lock", "__metadata:\n  version: 8\n\n\"w@workspace:packages/w\":\n  version: 0.0.0-use.local\n");
  t.Write("/b/packages/w/package.json", "{}");
  // A lock above that covers nothing of the folder.
  t.Write("/c/package-lock.json", R"({"lockfileVersion":3,"packages":{"":{}}})");
  // Not published, as its own lock stands beside it. The lock's single entry, with the empty key,
  // is this root.
  t.Write("/c/package.json", "{}");
  t.Write("/c/sub/package.json", "{}");
  // This artifact only lists the files. The scan below runs on another one with the same root,
  // because what is covered depends on the contents of the locks and manifests and not on the
  // paths.
  auto a = NewTestArtifact(t.Root());
  a->WalkRoot();
  const auto& list = a->GetFileList();
  std::vector<std::string> paths(list.begin(), list.end());
  // One uncovered folder each from /ws, /pn and /c. Nothing comes from /y or /b, where every
  // subfolder is covered and the root has a lock beside it.
  EXPECT_THAT(selected(*make<rootpackagejson::FileScanner>("javascript-rootpackagejson"), NewTestArtifact(t.Root()),
                       paths, "EventNameFoundRootPackageLock"),
              UnorderedElementsAre("/ws/tools/x/package.json", "/pn/other/package.json", "/c/sub/package.json"));
}

// /both has a pnpm-lock.yaml as well, and its node_modules rules it out, as for npm and yarn.
TEST_F(JavaScriptDirs, PnpmSkipsDirectoriesWithNodeModules) {
  EXPECT_THAT(run(make<pnpmYaml::FileScanner>("javascript-pnpm-yaml"), "EventNameFoundPNPMYaml"),
              ElementsAre("/pnpm/pnpm-lock.yaml"));
}

// The shrinkwrap is listed first here, so a scan that let the later file of a directory replace
// the earlier one would publish /a/package-lock.json. In /b there is no shrinkwrap, and
// package-lock.json is taken instead.
TEST(NpmLock, ShrinkwrapWinsWhateverTheOrder) {
  auto s = make<npmPackageLock::FileScanner>("javascript-npm-packagelock");
  auto got = selected(*s, NewTestArtifact(),
                      {"/a/npm-shrinkwrap.json", "/a/package-lock.json", "/b/package-lock.json"},
                      "EventNameFoundNPMPackageLock");
  // The order between directories is left open; only the choice within each one is pinned.
  EXPECT_THAT(got, UnorderedElementsAre("/a/npm-shrinkwrap.json", "/b/package-lock.json"));
}

// Points HOME at an empty temporary tree. HOME belongs to the whole process, so the old value is
// put back at the end for the tests that run afterwards.
TEST(GoModCache, HomeDirOnlyOnTheLocalHostAndOnlyWhenTheCacheExists) {
  TempTree home;
  const char* old = std::getenv("HOME");
  // Copied before HOME is changed, since setenv may invalidate the text that getenv returned. From
  // then on the old pointer serves only to tell whether HOME was set.
  std::string saved = old ? old : "";
  ::setenv("HOME", home.Root().c_str(), 1);
  {
    gomodcache::FileScanner s("go-modcache", kLang, "d");
    auto a = NewTestArtifact();
    // Set before Init, so that the scanner sees a localhost scan from the start.
    a->Config().ResourceType = sbomclient::kLocalhost;
    ASSERT_FALSE(s.Init(*a, FileListView(*a)));
    EXPECT_THAT(s.GetDefaultLocalhostScanFilepaths(), IsEmpty());  // no go/pkg/mod yet
    // The same scanner is asked again without another Init, so the directory has to be looked up
    // on each call and the earlier empty answer must not be kept.
    home.MkDir("/go/pkg/mod");
    EXPECT_THAT(s.GetDefaultLocalhostScanFilepaths(), ElementsAre(home.Root() + "/go/pkg/mod"));
  }
  {
    // The cache directory exists by now, so the resource type is the one thing left that can make
    // this result empty.
    gomodcache::FileScanner s("go-modcache", kLang, "d");
    auto a = NewTestArtifact();
    a->Config().ResourceType = sbomclient::kContainerImage;
    ASSERT_FALSE(s.Init(*a, FileListView(*a)));
    EXPECT_THAT(s.GetDefaultLocalhostScanFilepaths(), IsEmpty());
  }
  // A HOME that was unset is unset again; restoring the empty string would leave it set to
  // nothing, which is a different state.
  if (old) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// Checks two scanners: one given glob patterns only, and one given a fixed path and a glob.
TEST(DefaultPaths, GlobListsOnlyOnLinux) {
  TempTree t;
  t.MkDir("/usr/lib/python3.11");
  t.MkDir("/usr/lib/python3.12");
  // Both patterns start at the temporary root, so the Python versions of the machine running the
  // test cannot slip in. The second one matches nothing and should add nothing.
  pythonPkg::FileScanner s("python-pkg", kLang, "d",
                           std::vector<std::string>{t.Root() + "/usr/lib/python*", t.Root() + "/none/python*"});
  auto a = NewTestArtifact();
  a->Info().SetPlatform("linux");
  ASSERT_FALSE(s.Init(*a, FileListView(*a)));
  EXPECT_THAT(s.GetDefaultLocalhostScanFilepaths(),
              ElementsAre(t.Root() + "/usr/lib/python3.11", t.Root() + "/usr/lib/python3.12"));
  // Changed after Init with no second Init, so the scanner has to consult the platform on each
  // call. The two directories are still on disk, which leaves the platform as the reason for the
  // empty list.
  a->Info().SetPlatform("windows");
  EXPECT_THAT(s.GetDefaultLocalhostScanFilepaths(), IsEmpty());

  // The first list holds fixed paths and the second holds patterns.
  nodemodules::FileScanner n("javascript-nodemodules", kLang, "d", std::vector<std::string>{"/usr/lib/node_modules"},
                             std::vector<std::string>{t.Root() + "/usr/lib/nodejs*/lib/node_modules"});
  // Made after the scanner is constructed, so the pattern must not be expanded in the constructor.
  t.MkDir("/usr/lib/nodejs18/lib/node_modules");
  // Needed because the artifact was left on windows by the check above.
  a->Info().SetPlatform("linux");
  ASSERT_FALSE(n.Init(*a, FileListView(*a)));
  // The fixed path comes first and as given: it lies outside the temporary tree, and the test
  // expects it whether or not the machine has it. The expanded glob follows.
  EXPECT_THAT(n.GetDefaultLocalhostScanFilepaths(),
              ElementsAre("/usr/lib/node_modules", t.Root() + "/usr/lib/nodejs18/lib/node_modules"));
}

}  // namespace
}  // namespace kestrix::analyzers::filescanners::proglang
