/*
 * Runs the node_modules package collector over small fixture trees and holds its packages, their
 * paths and licences, and its log lines against what each case states. The first test covers how
 * the text of one manifest becomes a package or a log line. The next ones put the file scanner in
 * front, so that the walk picks the records and the collector adds what links lead to. Links are
 * no file contents, so a Setup function makes them on disk below the fixture's root. The last test
 * calls LinkedManifests directly on a walked tree and checks which paths it gives and in what
 * order.
 */
#include "internal/analyzers/packageCollectors/proglang/nodemodules/nodemodules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "internal/analyzers/filescanners/proglang/nodemodules/nodemodules.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::nodemodules {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

// No scanner runs in front here, so each case states the records itself, through Files or Paths. A
// record ends in one of three ways: a package, a debug line when name or version is empty, or a
// warning when the text cannot be read or parsed as an object.
TEST(NodeModulesCollector, Catalog) {
  // The expected log lines are built from this path too, since both messages end with the path of
  // the record.
  const std::string pj = "/app/node_modules/x/package.json";
  // In the unexpected-shape case, "license":42 gives an empty text, which is erased; with no text
  // left the legacy "licenses" key is read, and its plain "MIT" is taken as a list of one would
  // be. The object under "private" is neither a boolean nor a text, so the PURL has no qualifier.
  // Two legacy types become the one expression "MIT OR Apache-2.0", not two licences. The
  // unreadable file has a path but no contents: the read error goes through the same branch as a
  // parse error, hence the same warning.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "scoped private package with licence",
       .Files = {{"/app/node_modules/@scope/pkg/package.json",
                  R"({"name":"@scope/pkg","version":"1.0.0","private":true,"license":"MIT"})"}},
       .Want = {{.Name = "@scope/pkg", .Version = "1.0.0", .PURL = "pkg:npm/%40scope/pkg@1.0.0?private=true",
                 .Licenses = {"MIT"}}},
       .Logs = Logs{}},
      // Shapes older packages and hand-written manifests still have.
      {.Name = "licence as an object names its type",
       .Files = {{pj, R"({"name":"x","version":"1.0.0","license":{"type":"MIT","url":"http://x/LICENSE"}})"}},
       .Want = {{.Name = "x", .Version = "1.0.0", .PURL = "pkg:npm/x@1.0.0", .Licenses = {"MIT"}}},
       .Logs = Logs{}},
      {.Name = "legacy licences list is a choice of its types",
       .Files = {{pj, R"({"name":"x","version":"1.0.0","licenses":[{"type":"MIT","url":"u"},{"type":"Apache-2.0"}]})"}},
       .Want = {{.Name = "x", .Version = "1.0.0", .PURL = "pkg:npm/x@1.0.0", .Licenses = {"MIT OR Apache-2.0"}}},
       .Logs = Logs{}},
      {.Name = "licence text wins over the legacy list",
       .Files = {{pj, R"({"name":"x","version":"1.0.0","license":"ISC","licenses":[{"type":"MIT"}]})"}},
       .Want = {{.Name = "x", .Version = "1.0.0", .PURL = "pkg:npm/x@1.0.0", .Licenses = {"ISC"}}},
       .Logs = Logs{}},
      {.Name = "private as a text",
       .Files = {{pj, R"({"name":"x","version":"1.0.0","private":"true"})"}},
       .Want = {{.Name = "x", .Version = "1.0.0", .PURL = "pkg:npm/x@1.0.0?private=true"}},
       .Logs = Logs{}},
      {.Name = "a key of an unexpected shape costs that key only",
       .Files = {{pj, R"({"name":"x","version":"1.0.0","private":{"a":1},"license":42,"licenses":"MIT"})"}},
       .Want = {{.Name = "x", .Version = "1.0.0", .PURL = "pkg:npm/x@1.0.0", .Licenses = {"MIT"}}},
       .Logs = Logs{}},
      {.Name = "a version that is no text is none",
       .Files = {{pj, R"({"name":"x","version":1})"}},
       .Want = {},
       .Logs = Logs{"D:found package.json with missing package name or version at " + pj}},
      {.Name = "malformed JSON, or no object, is a malformed file",
       .Files = {{pj, R"({"name":"x","version":"1.0.0",)"}, {"/app/node_modules/y/package.json", R"(["x"])"}},
       .Want = {},
       .Logs = Logs{"W:Malformed file found: " + pj, "W:Malformed file found: /app/node_modules/y/package.json"}},
      {.Name = "options file without name or version",
       .Files = {{pj, R"({"type":"module"})"}},
       .Want = {},
       .Logs = Logs{"D:found package.json with missing package name or version at " + pj}},
      {.Name = "unreadable file",
       .Paths = {pj},
       .Want = {},
       .Logs = Logs{"W:Malformed file found: " + pj}},
  });
}

// Only manifests below node_modules count: /app/package.json has a name and a version, yet "app"
// is not wanted. The nested b is a package of its own beside a, while a/lib/package.json only sets
// a module type and can give no package without a name.
TEST(NodeModulesCollector, InstalledTreeThroughItsScanner) {
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "installed tree",
                 .Files = {{"/app/package.json", R"({"name":"app","version":"1.0.0"})"},
                           {"/app/node_modules/a/package.json", R"({"name":"a","version":"1.2.3","license":"ISC"})"},
                           {"/app/node_modules/a/node_modules/b/package.json", R"({"name":"b","version":"0.1.0"})"},
                           {"/app/node_modules/a/lib/package.json", R"({"type":"commonjs"})"}},
                 .Through = std::make_shared<filescanners::proglang::nodemodules::FileScanner>(
                     "javascript-nodemodules", std::vector<std::string>{"pkg-scanner"}, "", std::vector<std::string>{},
                     std::vector<std::string>{}),
                 .Want = {{.Name = "a", .Version = "1.2.3", .PURL = "pkg:npm/a@1.2.3", .Licenses = {"ISC"}},
                          {.Name = "b", .Version = "0.1.0", .PURL = "pkg:npm/b@0.1.0"}}});
}

// Gives a new scanner on each call, so that no two cases share one.
std::shared_ptr<filescanners::proglang::nodemodules::FileScanner> scanner() {
  return std::make_shared<filescanners::proglang::nodemodules::FileScanner>(
      "javascript-nodemodules", std::vector<std::string>{"pkg-scanner"}, "", std::vector<std::string>{},
      std::vector<std::string>{});
}

// Links made in the fixture tree: link path -> its target text.
std::function<void(const std::string&)> links(std::map<std::string, std::string> l) {
  // The map is captured by value because the returned function runs after links() has returned; a
  // reference to the parameter would dangle by then.
  return [l](const std::string& root) {
    // A map iterates in key order, so links are made sorted by path, not in the order a case
    // writes them.
    for (const auto& [path, target] : l) {
      // Scope folders such as /app/node_modules/@p1 may hold nothing but links, so no fixture file
      // has created them; folders that exist already are left as they are. Root and path are
      // joined as strings because the path starts with a slash, and the path operator would drop
      // the root before it.
      std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
      // The target text is stored as given, and a relative one is resolved from the folder of the
      // link: ../../packages/wa in /app/node_modules/@p1 leads to /app/packages/wa. The target
      // need not exist, which is how the dangling case gets its link to ../nowhere.
      std::filesystem::create_directory_symlink(target, root + path);
    }
  };
}

// The walk lists no link: the packages a node_modules folder links to are
// read through the link, each listed once, never as a second copy of one
// the walk listed.
TEST(NodeModulesCollector, LinkedPackages) {
  // The only package wanted from the case of dangling, malformed and nameless targets. Its real
  // folder also gives the walk one record, without which the collector would not look at links at
  // all.
  const collectortest::Finding ms{.Name = "ms", .Version = "2.1.3", .PURL = "pkg:npm/ms@2.1.3"};
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "npm: workspaces and a file: folder",
       .Files = {{"/app/node_modules/ms/package.json", R"({"name":"ms","version":"2.1.3"})"},
                 {"/app/node_modules/ms/cli.js", ""},
                 {"/app/packages/wa/package.json", R"({"name":"@p1/wa","version":"2.0.0","private":true})"},
                 {"/app/local-lib/package.json", R"({"name":"local-lib","version":"1.0.0","license":"MIT"})"}},
       .Setup = links({{"/app/node_modules/@p1/wa", "../../packages/wa"},
                       {"/app/node_modules/local-lib", "../local-lib"},
                       {"/app/node_modules/.bin", "ms"}}),
       .Through = scanner(),
       .MoreSources = {"/app/node_modules/@p1/wa/package.json", "/app/node_modules/local-lib/package.json"},
       .Want = {{.Name = "ms", .Version = "2.1.3", .PURL = "pkg:npm/ms@2.1.3", .Path = "/app/node_modules/ms/package.json"},
                {.Name = "@p1/wa", .Version = "2.0.0", .PURL = "pkg:npm/%40p1/wa@2.0.0?private=true",
                 .Path = "/app/node_modules/@p1/wa/package.json"},
                {.Name = "local-lib", .Version = "1.0.0", .PURL = "pkg:npm/local-lib@1.0.0",
                 .Path = "/app/node_modules/local-lib/package.json", .Licenses = {"MIT"}}},
       .Logs = Logs{}},
      {.Name = "pnpm: links into the store and to one workspace from two places",
       .Files = {{"/app/node_modules/.pnpm/ms@2.1.3/node_modules/ms/package.json", R"({"name":"ms","version":"2.1.3"})"},
                 {"/app/node_modules/.pnpm/a@1.0.0/node_modules/a/package.json", R"({"name":"a","version":"1.0.0"})"},
                 {"/app/packages/wa/package.json", R"({"name":"@p1/wa","version":"2.0.0"})"},
                 {"/app/packages/wb/package.json", R"({"name":"@p1/wb","version":"3.0.0"})"}},
       .Setup = links({{"/app/node_modules/ms", ".pnpm/ms@2.1.3/node_modules/ms"},
                       {"/app/node_modules/.pnpm/a@1.0.0/node_modules/ms", "../../ms@2.1.3/node_modules/ms"},
                       // A store entry's links are not read: this one would give @p1/wb twice.
                       {"/app/node_modules/.pnpm/a@1.0.0/node_modules/wb", "../../../../packages/wb"},
                       {"/app/node_modules/.pnpm/node_modules/@p1/wa", "../../../../packages/wa"},
                       {"/app/node_modules/.pnpm/node_modules/@p1/wb", "../../../../packages/wb"},
                       {"/app/packages/wb/node_modules/@p1/wa", "../../../wa"}}),
       .Through = scanner(),
       .MoreSources = {"/app/node_modules/.pnpm/node_modules/@p1/wa/package.json",
                       "/app/node_modules/.pnpm/node_modules/@p1/wb/package.json"},
       .Want = {{.Name = "ms", .Version = "2.1.3", .PURL = "pkg:npm/ms@2.1.3",
                 .Path = "/app/node_modules/.pnpm/ms@2.1.3/node_modules/ms/package.json"},
                {.Name = "a", .Version = "1.0.0", .PURL = "pkg:npm/a@1.0.0",
                 .Path = "/app/node_modules/.pnpm/a@1.0.0/node_modules/a/package.json"},
                {.Name = "@p1/wa", .Version = "2.0.0", .PURL = "pkg:npm/%40p1/wa@2.0.0",
                 .Path = "/app/node_modules/.pnpm/node_modules/@p1/wa/package.json"},
                {.Name = "@p1/wb", .Version = "3.0.0", .PURL = "pkg:npm/%40p1/wb@3.0.0",
                 .Path = "/app/node_modules/.pnpm/node_modules/@p1/wb/package.json"}}},
      {.Name = "dangling, malformed and nameless targets",
       .Files = {{"/app/node_modules/ms/package.json", R"({"name":"ms","version":"2.1.3"})"},
                 {"/app/bad/package.json", R"({"name":"bad","version":"1.0.0",)"},
                 {"/app/opts/package.json", R"({"type":"module"})"}},
       .Setup = links({{"/app/node_modules/gone", "../nowhere"},
                       {"/app/node_modules/bad", "../bad"},
                       {"/app/node_modules/opts", "../opts"}}),
       .Through = scanner(),
       .Want = {ms},
       .Logs = Logs{"W:Malformed file found: /app/node_modules/bad/package.json",
                    "D:linked package.json not read inside the root: /app/node_modules/gone/package.json",
                    "D:found package.json with missing package name or version at /app/node_modules/opts/package.json"}},
      {.Name = "no package walked: no event, nothing read",
       .Files = {{"/app/packages/wa/package.json", R"({"name":"wa","version":"2.0.0"})"}},
       .Setup = links({{"/app/node_modules/wa", "../packages/wa"}}),
       .Through = scanner(),
       .Want = {}},
  });
}

// Debian installs npm packages in trees of its own, one folder per package
// (scoped ones below their scope); some folders link their package.json to
// another package's, which is then listed once.
TEST(NodeModulesCollector, DebianNodeTrees) {
  // The lodash-es record is a link, so CollectFindings puts it behind the plain records: lodash
  // 4.17.21 is then listed under its own path first, and the same name and version read through
  // the link add nothing. A nameless manifest that reached the collector would log a debug line,
  // so the empty Logs also means that lodash/fp/package.json is not handed on.
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "Debian's trees",
                 .Files = {{"/usr/share/nodejs/lodash/package.json",
                            R"({"name":"lodash","version":"4.17.21","license":"MIT","devDependencies":{"x":"^1"}})"},
                           {"/usr/share/nodejs/lodash/fp/package.json", R"({"main":"../fp.js"})"},
                           {"/usr/share/nodejs/@types/node/package.json", R"({"name":"@types/node","version":"18.18.14"})"},
                           {"/usr/share/nodejs/busboy/package.json",
                            R"({"name":"busboy","version":"1.6.0","licenses":[{"type":"MIT","url":"u"}]})"},
                           {"/usr/lib/x86_64-linux-gnu/nodejs/cjs/package.json", R"({"name":"cjs","version":"1.2.2"})"},
                           {"/usr/lib/nodejs/old/package.json", R"({"name":"old","version":"0.1.0"})"}},
                 .Setup =
                     [](const std::string& root) {
                       // The folder is real and only the manifest in it is a link. LinkedManifests
                       // looks in node_modules folders alone, so this record is recognised by the
                       // Stat in CollectFindings instead.
                       std::filesystem::create_directories(root + "/usr/share/nodejs/lodash-es");
                       // A file link, resolved from lodash-es: ../lodash/package.json is the
                       // manifest of the lodash folder beside it.
                       std::filesystem::create_symlink("../lodash/package.json",
                                                       root + "/usr/share/nodejs/lodash-es/package.json");
                     },
                 .Through = scanner(),
                 .Want = {{.Name = "lodash", .Version = "4.17.21", .PURL = "pkg:npm/lodash@4.17.21",
                           .Path = "/usr/share/nodejs/lodash/package.json", .Licenses = {"MIT"}},
                          {.Name = "@types/node", .Version = "18.18.14", .PURL = "pkg:npm/%40types/node@18.18.14",
                           .Path = "/usr/share/nodejs/@types/node/package.json"},
                          {.Name = "busboy", .Version = "1.6.0", .PURL = "pkg:npm/busboy@1.6.0",
                           .Path = "/usr/share/nodejs/busboy/package.json", .Licenses = {"MIT"}},
                          {.Name = "cjs", .Version = "1.2.2", .PURL = "pkg:npm/cjs@1.2.2",
                           .Path = "/usr/lib/x86_64-linux-gnu/nodejs/cjs/package.json"},
                          {.Name = "old", .Version = "0.1.0", .PURL = "pkg:npm/old@0.1.0",
                           .Path = "/usr/lib/nodejs/old/package.json"}},
                 .Logs = Logs{}});
}

TEST(NodeModulesCollector, LinkedManifestsInFileListOrder) {
  os::testartifact::TempTree tree;
  // The real folders x and @s/real bring the two node_modules folders into being and must not
  // appear in the result, which holds links only.
  tree.Write("/a/node_modules/x/package.json", "{}");
  tree.Write("/b/node_modules/@s/real/package.json", "{}");
  // The shared target has no package.json: LinkedManifests builds its paths from the entries'
  // names and types and does not look behind a link.
  tree.MkDir("/t");
  // z is made before y, so that the expected order cannot come from the order of creation. The
  // .bin link is there to be skipped for its leading dot.
  for (const char* l : {"/a/node_modules/z", "/a/node_modules/y", "/b/node_modules/@s/l", "/b/node_modules/.bin"}) {
    std::filesystem::create_directory_symlink(tree.Root() + "/t", tree.Root() + l);
  }
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  // LinkedManifests finds the node_modules folders in the file list, so the walk has to come
  // before it.
  art->WalkRoot();
  // Folders come in file-list order, /a before /b, and the links of one folder by name, y before
  // z. The link l is found one level down, because @s is a real folder whose name starts with '@'.
  EXPECT_EQ(LinkedManifests(*art), (std::vector<std::string>{"/a/node_modules/y/package.json",
                                                              "/a/node_modules/z/package.json",
                                                              "/b/node_modules/@s/l/package.json"}));
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::nodemodules
