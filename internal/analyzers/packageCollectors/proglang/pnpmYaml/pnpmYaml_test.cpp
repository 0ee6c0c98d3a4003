/*
 * Checks the pnpm lock reader at three levels: SplitKey on single keys, the whole collector on
 * in-memory projects, and ParseLockFile on texts that must be refused. The catalog cases follow
 * the sources a package can come from: the "packages" mapping, the package.json of a local folder,
 * and the importers with their "link:" dependencies. They also cover the two ways a development
 * package is recognised, by its own "dev" field or, in lock 9, by walking the snapshots from the
 * importers.
 */
#include "internal/analyzers/packageCollectors/proglang/pnpmYaml/pnpmYaml.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/properties/property.h"

namespace kestrix::analyzers::packageCollectors::proglang::pnpmYaml {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

// Covers each way a key is split: at the last "@" or "/", at the "@" before a reference, or not at
// all. Two empty texts mean the key reads as no package, and an empty name with a version means
// the entry has to supply the name.
TEST(PnpmLockCollector, SplitKey) {
  struct Case {
    std::string key, name, version;
  };
  for (const Case& c : std::vector<Case>{
           {"/lodash/4.17.21", "lodash", "4.17.21"},
           {"/@babel/core/7.22.5", "@babel/core", "7.22.5"},
           {"lodash@4.17.21", "lodash", "4.17.21"},
           {"/@types/node@18.0.0", "@types/node", "18.0.0"},
           {"/@testing-library/react@14.0.0(react-dom@18.2.0)(react@18.2.0)", "@testing-library/react", "14.0.0"},
           {"lodash", "", ""},
           {"/", "", ""},
           // A reference in place of the version: the name stands before its "@".
           {"tgz-dep@file:vendor/tgz-dep-1.0.0.tgz", "tgz-dep", "file:vendor/tgz-dep-1.0.0.tgz"},
           {"@s/dir@file:../libs/dir(react@18.2.0)", "@s/dir", "file:../libs/dir"},
           {"pkg@https://example.invalid/pkg-1.0.0.tgz", "pkg", "https://example.invalid/pkg-1.0.0.tgz"},
           // A key that is a reference names no package.
           {"file:libs/dir-dep", "", "file:libs/dir-dep"},
           {"file:vendor/tgz-dep-1.0.0.tgz", "", "file:vendor/tgz-dep-1.0.0.tgz"},
       }) {
    // Both halves are checked on every row, since a wrong split usually spoils the name and the
    // version together.
    auto [name, version] = SplitKey(c.key);
    EXPECT_EQ(name, c.name) << c.key;
    EXPECT_EQ(version, c.version) << c.key;
  }
}

// Folder cases rest on relative paths: "link:../../helper" under the importer tools/cli comes out
// as helper, and "link:../wa" under packages/wb as packages/wa. That last folder is an importer
// too, yet its package is wanted once. "../outside" has a readable package.json but is left out
// with a debug line, as it is not below the lock's folder. An absolute link and an importer key
// that is a list are dropped without a log.
TEST(PnpmLockCollector, Catalog) {
  // Importer and link folders are resolved against this file's folder, so the package.json files
  // of the cases have to stand below /app to be found.
  const std::string lock = "/app/pnpm-lock.yaml";
  // Lock 9 case traced: production dependencies reach only lodash 4.17.21, as a "link:" version
  // leads to no snapshot. Development ones start at jest, lodash 4.17.20 and tiny, and through
  // jest add pretty, react and lodash 4.17.21. Taking away the production set leaves lodash
  // 4.17.21 unmarked and the other five marked. "pretty" depends on itself, so the walk ends only
  // because visited keys are not queued again. The wanted rows need not follow output order: Parse
  // goes through a map sorted by name, with "@babel/core" ahead of "lodash".
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "old and new key forms, dev entries",
       .Files = {{lock, R"(lockfileVersion: '6.0'
importers:
  .:
    dependencies:
      lodash: 4.17.21
packages:
  /lodash/4.17.21:
    resolution: {integrity: sha512-abc}
    dev: false
  /@babel/core/7.22.5:
    resolution: {integrity: sha512-def}
    engines: {node: '>=6.9.0'}
    dev: true
  /@types/node@18.0.0:
    resolution: {integrity: sha512-x}
  lodash@3.10.1: {}
  nothing: {}
)"}},
       .Want = {{.Name = "lodash", .Version = "4.17.21", .PURL = "pkg:npm/lodash@4.17.21"},
                {.Name = "lodash", .Version = "3.10.1", .PURL = "pkg:npm/lodash@3.10.1"},
                {.Name = "@babel/core", .Version = "7.22.5", .PURL = "pkg:npm/%40babel/core@7.22.5?dev_dependency=true"},
                {.Name = "@types/node", .Version = "18.0.0", .PURL = "pkg:npm/%40types/node@18.0.0"}},
       .Logs = Logs{}},
      // A tarball or a folder names itself in its entry; a folder whose
      // package.json cannot be read leaves the version unresolved.
      {.Name = "local tarballs and folders",
       .Files = {{lock, R"(lockfileVersion: '6.0'
packages:
  file:vendor/t-1.0.0.tgz:
    resolution: {integrity: sha512-t, tarball: file:vendor/t-1.0.0.tgz}
    name: t
    version: 1.0.0
    dev: false
  file:libs/here:
    resolution: {directory: libs/here, type: directory}
    name: here
    dev: true
  file:libs/gone:
    resolution: {directory: libs/gone, type: directory}
    name: gone
  u@file:vendor/u.tgz:
    resolution: {integrity: sha512-u, tarball: file:vendor/u.tgz}
    version: 2.0.0
)"},
                 {"/app/libs/here/package.json", R"({"name":"here","version":"0.4.0"})"}},
       .Paths = {lock},
       .Want = {{.Name = "t", .Version = "1.0.0", .PURL = "pkg:npm/t@1.0.0"},
                {.Name = "here", .Version = "0.4.0", .PURL = "pkg:npm/here@0.4.0?dev_dependency=true"},
                {.Name = "gone", .PURL = "pkg:npm/gone?unresolved=true",
                 .Properties = {{properties::Prefixed("unresolved_version"), "file:libs/gone"}}},
                {.Name = "u", .Version = "2.0.0", .PURL = "pkg:npm/u@2.0.0"}},
       .Logs = Logs{}},
      // Lock 9 marks nothing in "packages": the importers' devDependencies,
      // followed through "snapshots", tell the development-only packages.
      {.Name = "lock 9: development markers from the importers",
       .Files = {{lock, R"(lockfileVersion: '9.0'
importers:
  .:
    dependencies:
      lodash:
        specifier: ^4.17.21
        version: 4.17.21
      '@p1/wa':
        specifier: workspace:*
        version: link:packages/wa
    devDependencies:
      jest:
        specifier: ^29.7.0
        version: 29.7.0(react@18.2.0)
      lodash-old:
        specifier: npm:lodash@4.17.20
        version: lodash@4.17.20
  packages/wa:
    devDependencies:
      tiny:
        specifier: 1.0.0
        version: 1.0.0
packages:
  lodash@4.17.21:
    resolution: {integrity: sha512-a}
  lodash@4.17.20:
    resolution: {integrity: sha512-b}
  jest@29.7.0:
    resolution: {integrity: sha512-c}
  pretty@2.0.0:
    resolution: {integrity: sha512-d}
  tiny@1.0.0:
    resolution: {integrity: sha512-e}
  react@18.2.0:
    resolution: {integrity: sha512-f}
snapshots:
  lodash@4.17.21: {}
  lodash@4.17.20: {}
  jest@29.7.0(react@18.2.0):
    dependencies:
      pretty: 2.0.0
      lodash: 4.17.21
      react: 18.2.0
  pretty@2.0.0:
    dependencies:
      pretty: 2.0.0
  tiny@1.0.0: {}
  react@18.2.0: {}
)"}},
       .Want = {{.Name = "lodash", .Version = "4.17.21", .PURL = "pkg:npm/lodash@4.17.21"},
                {.Name = "lodash", .Version = "4.17.20", .PURL = "pkg:npm/lodash@4.17.20?dev_dependency=true"},
                {.Name = "jest", .Version = "29.7.0", .PURL = "pkg:npm/jest@29.7.0?dev_dependency=true"},
                {.Name = "pretty", .Version = "2.0.0", .PURL = "pkg:npm/pretty@2.0.0?dev_dependency=true"},
                {.Name = "tiny", .Version = "1.0.0", .PURL = "pkg:npm/tiny@1.0.0?dev_dependency=true"},
                {.Name = "react", .Version = "18.2.0", .PURL = "pkg:npm/react@18.2.0?dev_dependency=true"}},
       .Logs = Logs{}},
      {.Name = "a local folder's version from its package.json",
       .Files = {{lock, R"(lockfileVersion: '9.0'
importers:
  .:
    dependencies:
      local-lib:
        specifier: file:./local-lib
        version: file:local-lib
packages:
  is-odd@3.0.1:
    resolution: {integrity: sha512-a}
  local-lib@file:local-lib:
    resolution: {directory: local-lib, type: directory}
snapshots:
  is-odd@3.0.1: {}
  local-lib@file:local-lib:
    dependencies:
      is-odd: 3.0.1
)"},
                 {"/app/local-lib/package.json", R"({"name":"local-lib","version":"1.0.0"})"}},
       .Paths = {lock},
       .Want = {{.Name = "is-odd", .Version = "3.0.1", .PURL = "pkg:npm/is-odd@3.0.1"},
                {.Name = "local-lib", .Version = "1.0.0", .PURL = "pkg:npm/local-lib@1.0.0"}},
       .Logs = Logs{}},
      // A workspace is only an importer: its package.json has its version.
      {.Name = "importers",
       .Files = {{lock, R"(lockfileVersion: '9.0'
importers:
  .:
    dependencies:
      '@p1/wb':
        specifier: workspace:*
        version: link:packages/wb
  packages/wa: {}
  packages/wb:
    dependencies:
      '@p1/wa':
        specifier: 2.0.0
        version: link:../wa
  packages/gone: {}
  ../outside: {}
  ? [a, b]
  : {}
packages:
  ms@2.1.3:
    resolution: {integrity: sha512-a}
)"},
                 {"/app/packages/wa/package.json", R"({"name":"@p1/wa","version":"2.0.0"})"},
                 {"/app/packages/wb/package.json", R"({"name":"@p1/wb","version":"3.0.0"})"},
                 {"/outside/package.json", R"({"name":"outside","version":"1.0.0"})"}},
       .Paths = {lock},
       .Want = {{.Name = "ms", .Version = "2.1.3", .PURL = "pkg:npm/ms@2.1.3"},
                {.Name = "@p1/wa", .Version = "2.0.0", .PURL = "pkg:npm/%40p1/wa@2.0.0"},
                {.Name = "@p1/wb", .Version = "3.0.0", .PURL = "pkg:npm/%40p1/wb@3.0.0"}},
       .Logs = Logs{"D:folder \"../outside\" is not below /app"}},
      // pnpm installs a "link:" dependency as a link to its folder and
      // records it only where an importer names it.
      {.Name = "linked folders, lock 9",
       .Files = {{lock, R"(lockfileVersion: '9.0'
importers:
  .:
    dependencies:
      '@scope/link-dep':
        specifier: link:libs/link-dep
        version: link:libs/link-dep
      ms:
        specifier: ^2.1.0
        version: 2.1.3
  tools/cli:
    devDependencies:
      helper:
        specifier: link:../../helper
        version: link:../../helper
packages:
  ms@2.1.3:
    resolution: {integrity: sha512-a}
)"},
                 {"/app/libs/link-dep/package.json", R"({"name":"@scope/link-dep","version":"3.1.0"})"},
                 {"/app/tools/cli/package.json", R"({"name":"cli","version":"0.1.0"})"},
                 {"/app/helper/package.json", R"({"name":"helper","version":"0.2.0"})"}},
       .Paths = {lock},
       .Want = {{.Name = "ms", .Version = "2.1.3", .PURL = "pkg:npm/ms@2.1.3"},
                {.Name = "@scope/link-dep", .Version = "3.1.0", .PURL = "pkg:npm/%40scope/link-dep@3.1.0"},
                {.Name = "helper", .Version = "0.2.0", .PURL = "pkg:npm/helper@0.2.0"},
                {.Name = "cli", .Version = "0.1.0", .PURL = "pkg:npm/cli@0.1.0"}},
       .Logs = Logs{}},
      {.Name = "linked folders, lock 6 of one project",
       .Files = {{lock, R"(lockfileVersion: '6.0'
dependencies:
  '@scope/link-dep':
    specifier: link:libs/link-dep
    version: link:libs/link-dep
  gone:
    specifier: link:/abs/gone
    version: link:/abs/gone
packages:
  /ms@2.1.3:
    resolution: {integrity: sha512-a}
    dev: false
)"},
                 {"/app/libs/link-dep/package.json", R"({"name":"@scope/link-dep","version":"3.1.0"})"}},
       .Paths = {lock},
       .Want = {{.Name = "ms", .Version = "2.1.3", .PURL = "pkg:npm/ms@2.1.3"},
                {.Name = "@scope/link-dep", .Version = "3.1.0", .PURL = "pkg:npm/%40scope/link-dep@3.1.0"}},
       .Logs = Logs{}},
      {.Name = "a workspace with no other package",
       .Files = {{lock, "lockfileVersion: '9.0'\nimporters:\n  .: {}\n  packages/wa: {}\n"},
                 {"/app/packages/wa/package.json", R"({"name":"wa","version":"2.0.0"})"}},
       .Paths = {lock},
       .Want = {{.Name = "wa", .Version = "2.0.0", .PURL = "pkg:npm/wa@2.0.0"}}},
      {.Name = "no packages mapping",
       .Files = {{lock, "lockfileVersion: '9.0'\nimporters: {}\n"}},
       .Want = {},
       .Logs = Logs{}},
  });
}

// One value of the wrong shape refuses the whole file: ParseLockFile returns an error and no
// partial list, even when the fault lies in a field that adds nothing to a package, such as
// "resolution".
TEST(PnpmLockCollector, ShapesThatDoNotDecode) {
  // In turn: a list where the "packages" mapping belongs, a "dev" that is no boolean, a flow list
  // that is never closed, and a list where "resolution" should be a mapping. The third is broken
  // YAML; the others load and fail only when their shape is checked or converted.
  for (const char* text : {"packages: [a, b]\n", "packages:\n  /a/1.0.0:\n    dev: maybe\n", "packages: {a: [\n",
                           "packages:\n  /a/1.0.0:\n    resolution: [x]\n"}) {
    // Called without a list for importer folders, which skips the collection of workspaces and
    // links.
    auto r = ParseLockFile(text);
    // Stops here if a text was accepted, because the next line reads the error, which exists only
    // on failure.
    ASSERT_FALSE(r.ok()) << text;
    // Only the shared prefix is compared; what follows it differs with the kind of failure and
    // partly comes from the YAML library.
    EXPECT_TRUE(r.error().Message().starts_with("failed to unmarshal pnpm-lock.yaml: ")) << r.error().Message();
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pnpmYaml
