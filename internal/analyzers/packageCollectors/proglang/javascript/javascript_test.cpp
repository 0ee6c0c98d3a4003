/*
 * Checks the helpers that the JavaScript collectors share: turning names into package URLs,
 * finding the folders that a manifest or lock file covers, and reading versions out of folders and
 * tarballs. Tests that need files build them in a temporary tree and open an artifact on its root,
 * so paths such as "/p" are relative to that root and not to the host. Where warnings matter, the
 * log capture is set up before the call under test, since it has to be in place when the line is
 * written. Small tar archives are built in memory by two helpers, while the gzip-compressed one
 * comes from test data.
 */
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/artifacts/readcap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/testutil/matchers.h"

namespace kestrix::analyzers::packageCollectors::proglang::javascript {
namespace {

// A name passes through three routes that must agree: Sanitize, GeneratePURL and the fields of
// NpmPackage. "@s/a/b" shows the cut at the first "/": namespace "@s", name "a/b", whose remaining
// slash is written "%2F" in the URL.
TEST(JavaScriptNames, SanitizeAndPackageURLs) {
  struct Case {
    std::string name, version, sanitized, purl;
  };
  for (const Case& c : std::vector<Case>{
           {" /left-pad/ ", "1.3.0", "left-pad", "pkg:npm/left-pad@1.3.0"},
           {"@babel/core", "7.22.5", "@babel/core", "pkg:npm/%40babel/core@7.22.5"},
           {"//@types/node//", "", "@types/node", "pkg:npm/%40types/node"},
           {"@s/a/b", "1", "@s/a/b", "pkg:npm/%40s/a%2Fb@1"},
           {"lodash", "", "lodash", "pkg:npm/lodash"},
       }) {
    EXPECT_EQ(Sanitize(c.name), c.sanitized) << c.name;
    EXPECT_EQ(packageurl::String(GeneratePURL(c.name, c.version)), c.purl) << c.name;
    // The record takes the raw name, so it has to sanitise by itself; rebuilding a URL from its
    // separate purl fields proves that they were split as GeneratePURL splits them.
    auto p = NpmPackage(c.name, c.version);
    EXPECT_EQ(p.Name, c.sanitized);
    EXPECT_EQ(packageurl::String(packageurl::NewPackageURL(p.PurlType, p.PurlNamespace, p.PurlName, p.Version)), c.purl);
  }
  EXPECT_TRUE(GeneratePURL("@babel/core", "1")->Qualifiers.empty());
  // The namespace is held unescaped; "%40" appears only once the URL is written as text.
  EXPECT_EQ(GeneratePURL("@babel/core", "1")->Namespace, "@babel");
}

using os::testartifact::TempTree;

// The check works on the path text alone, without a file tree. ".." is allowed while the cleaned
// result stays below the directory: "a/../b" gives "/p/b", but "a/../../x" climbs one level too
// far and gives nothing.
TEST(JavaScriptFolders, FolderBelowTheLockFilesDirectory) {
  struct Case {
    std::string dir, folder;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"/p", "packages/wa", "/p/packages/wa"},
           {"/p", "./packages/wa/", "/p/packages/wa"},
           {"/p", "a/../b", "/p/b"},
           {"/p", "../x", std::nullopt},
           {"/p", "a/../../x", std::nullopt},
           {"/p", "/etc", std::nullopt},
           {"/p", "", std::nullopt},
       }) {
    EXPECT_EQ(FolderBelow(c.dir, c.folder), c.want) << c.dir << " " << c.folder;
  }
}

// Workspace patterns as npm and yarn read them, over one tree.
TEST(JavaScriptFolders, DeclaredWorkspaces) {
  TempTree tree;
  for (const char* p : {"/p/packages/a/package.json", "/p/packages/b/package.json", "/p/packages/.hidden/package.json",
                        "/p/packages/node_modules/x/package.json", "/p/apps/web/package.json",
                        "/p/apps/deep/one/package.json"}) {
    tree.Write(p, "{}");
  }
  tree.Write("/p/packages/afile", "");
  std::filesystem::create_directory_symlink("a", tree.Root() + "/p/packages/linked");
  struct Case {
    std::string name, manifest;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"one level", R"({"workspaces":["packages/*"]})", {"/p/packages/a", "/p/packages/b"}},
           {"yarn's object form", R"({"workspaces":{"packages":["packages/*"],"nohoist":["**"]}})",
            {"/p/packages/a", "/p/packages/b"}},
           {"a folder named", R"({"workspaces":["./apps/web/"]})", {"/p/apps/web"}},
           {"any depth", R"({"workspaces":["apps/**"]})", {"/p/apps", "/p/apps/deep", "/p/apps/deep/one", "/p/apps/web"}},
           {"a negation takes one out", R"({"workspaces":["packages/*","!packages/b"]})", {"/p/packages/a"}},
           {"hidden folders when asked", R"({"workspaces":["packages/.h*"]})", {"/p/packages/.hidden"}},
           {"each once, in pattern order", R"({"workspaces":["packages/b","packages/*"]})",
            {"/p/packages/b", "/p/packages/a"}},
           {"nothing outside the project, nor the project", R"({"workspaces":["../p/packages/a","/p/apps/web","."]})", {}},
           {"texts only", R"({"workspaces":[1,"packages/a"]})", {"/p/packages/a"}},
           {"a text is no list", R"({"workspaces":"packages/*"})", {}},
           {"no workspaces", R"({"name":"p"})", {}},
           {"malformed manifest", R"({"workspaces":[)", {}},
       }) {
    // Only the manifest changes between cases; the folders stay, so a differing result comes from
    // the patterns alone.
    tree.Write("/p/package.json", c.manifest);
    auto art = os::testartifact::NewTestArtifact(tree.Root());
    Environment env{.Target = art.get()};
    EXPECT_EQ(DeclaredWorkspaces(*art, env, "/p"), c.want) << c.name;
  }
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  // A directory without a package.json declares nothing, and this is no error.
  EXPECT_TRUE(DeclaredWorkspaces(*art, Environment{.Target = art.get()}, "/none").empty());
}

// 4200 folders exceed the search bound of 4096. All of them are still returned, because listing
// "/p" alone already finds them; the bound limits how many folders are searched, not how many are
// reported.
TEST(JavaScriptFolders, WorkspaceSearchIsBounded) {
  TempTree tree;
  tree.Write("/p/package.json", R"({"workspaces":["**"]})");
  for (int i = 0; i < 4200; ++i) tree.MkDir("/p/d" + std::to_string(i));
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  os::testartifact::ScopedCapture log;
  auto found = DeclaredWorkspaces(*art, Environment{.Target = art.get()}, "/p");
  EXPECT_EQ(found.size(), 4200u);  // the folders of the first listings; the rest are not listed
  EXPECT_EQ(log->Warnings(), std::vector<std::string>{"workspaces of /p/package.json: the search stopped after 4096 folders"});
}

// Of seven folders given, one package is added. "/p/dup" repeats the name and version already in
// the list, the second "/p/a" repeats the first, and the others have no readable manifest with
// both name and version as texts.
TEST(JavaScriptFolders, FolderPackages) {
  TempTree tree;
  tree.Write("/p/a/package.json", R"({"name":"@s/a","version":" 1.0.0 "})");
  tree.Write("/p/noversion/package.json", R"({"name":"n"})");
  tree.Write("/p/badtype/package.json", R"({"name":"n","version":1})");
  tree.Write("/p/dup/package.json", R"({"name":"lodash","version":"4.17.21"})");
  // Here package.json is itself a directory, so reading it fails.
  tree.MkDir("/p/dir/package.json");
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  Environment env{.Target = art.get()};
  std::vector<Package> pkgs{NpmPackage("lodash", "4.17.21")};
  os::testartifact::ScopedCapture log;
  AddFolderPackages(*art, env, {"/p/a", "/p/noversion", "/p/badtype", "/p/dup", "/p/dir", "/p/missing", "/p/a"}, pkgs);
  ASSERT_EQ(pkgs.size(), 2u);
  EXPECT_EQ(pkgs[1].Name, "@s/a");
  EXPECT_EQ(pkgs[1].Version, "1.0.0");
  EXPECT_EQ(pkgs[1].PurlNamespace, "@s");
  // Folders that give no package are passed over silently.
  EXPECT_TRUE(log->Warnings().empty());
}

// Three outcomes are kept apart: the content, an error for a missing or non-regular file, and an
// empty value with one warning for a file over the cap. Callers therefore can't take an empty
// value to mean that the file is empty.
TEST(JavaScriptFolders, ReadInsideRootKeepsTheReadCap) {
  TempTree tree;
  tree.Write("/p/package.json", R"({"name":"a","version":"1.0.0"})");
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  Environment env{.Target = art.get()};
  EXPECT_EQ(ReadInsideRoot(*art, env, "/p/package.json").value(), R"({"name":"a","version":"1.0.0"})");
  EXPECT_THAT(ReadInsideRoot(*art, env, "/p"), ::kestrix::testutil::HasMessage("/p is not a regular file"));
  EXPECT_THAT(ReadInsideRoot(*art, env, "/none"), ::kestrix::testutil::ErrorIs(ErrNotExist()));
  // The manifest is 30 bytes long, so a cap of 10 refuses it whole rather than returning its first
  // 10 bytes.
  art->Config().MaxReadFileBytes = 10;
  os::testartifact::ScopedCapture log;
  EXPECT_EQ(ReadInsideRoot(*art, env, "/p/package.json").value(), "");
  EXPECT_EQ(log->Warnings().size(), 1u);
}

TEST(JavaScriptFolders, ReadInsideRootKeepsTheDefaultCapWhenTheOptionIsNotGiven) {
  TempTree tree;
  std::string path = tree.Write("/p/package.json", "{}");
  // Growing the file by truncate puts it one byte past the default cap without writing that much
  // data.
  ASSERT_EQ(::truncate(path.c_str(), artifacts::kDefaultReadCapBytes + 1), 0);
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  // The option's own default stands for "not given".
  art->Config().MaxReadFileBytes = config::kDefaultMaxReadFileBytes;
  Environment env{.Target = art.get()};
  os::testartifact::ScopedCapture log;
  EXPECT_TRUE(ReadInsideRoot(*art, env, "/p/package.json").value().empty());
  EXPECT_EQ(log->Warnings().size(), 1u);
}

// A tar header block for name and size, as ustar writes one.
std::string tarHeader(const std::string& name, std::size_t size, char type = '0') {
  // Starting from zero bytes leaves the fields not set below, the checksum among them, empty. The
  // name must fit the 100 bytes of its field, or it would run into the next one.
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  char field[13];
  // Sizes are eleven octal digits padded with zeros: 3000 becomes "00000005670". The twelfth byte
  // of the field stays zero and ends the number.
  std::snprintf(field, sizeof field, "%011zo", size);
  h.replace(124, 11, field, 11);
  // Type '0' is a regular file, '5' a directory.
  h[156] = type;
  h.replace(257, 5, "ustar");
  return h;
}

std::string tarEntry(const std::string& name, const std::string& data, char type = '0') {
  std::string out = tarHeader(name, data.size(), type) + data;
  // Tar data fills whole 512-byte blocks: a header with 3000 bytes of data is 3512 bytes, padded
  // to 3584. An entry without data stays at 512.
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

TEST(JavaScriptTarballs, ManifestAtTheTop) {
  // What npm pack made (testdata/filedeps/README.md).
  std::ifstream in(KX_TESTDATA_DIR "/filedeps/npm6/vendor/tgz-dep-1.0.0.tgz", std::ios::binary);
  const std::string tgz((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A stream that failed to open would give an empty string, and the "nothing" checks below would
  // then prove little.
  ASSERT_FALSE(tgz.empty());
  EXPECT_EQ(TarballManifest(tgz, 1 << 20), R"({"name":"tgz-dep","version":"1.0.0","license":"MIT"})" "\n");
  // Cut short, or past the cap: nothing.
  EXPECT_EQ(TarballManifest(tgz.substr(0, tgz.size() / 2), 1 << 20), std::nullopt);
  EXPECT_EQ(TarballManifest(tgz, 600), std::nullopt);
  EXPECT_EQ(TarballManifest("not an archive", 1 << 20), std::nullopt);

  // A plain tar: deeper and other entries are passed over, whatever the top folder's name.
  const std::string tar = tarEntry("x/", "", '5') + tarEntry("x/lib/package.json", R"({"type":"module"})") +
                          tarEntry("x/README", std::string(3000, 'r')) +
                          tarEntry("x/package.json", R"({"name":"x","version":"2.0.0"})") + std::string(1024, '\0');
  // "x/lib/package.json" comes first in the archive, so taking the first entry with the right base
  // name would return the wrong manifest.
  EXPECT_EQ(TarballManifest(tar, 1 << 20), R"({"name":"x","version":"2.0.0"})");
  // A manifest outside any top folder doesn't count.
  EXPECT_EQ(TarballManifest(tarEntry("package.json", "{}") + std::string(1024, '\0'), 1 << 20), std::nullopt);
}

// npm 6 and pnpm record a tarball dependency by its path: the version is
// the tarball's; one that cannot be read stays a reference.
TEST(JavaScriptTarballs, FolderVersionOfATarball) {
  TempTree tree;
  std::ifstream in(KX_TESTDATA_DIR "/filedeps/npm6/vendor/tgz-dep-1.0.0.tgz", std::ios::binary);
  tree.Write("/p/vendor/t.tgz", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  tree.Write("/p/libs/d/package.json", R"({"name":"d","version":" 2.3.4 "})");
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  Environment env{.Target = art.get()};
  // The lock file itself isn't in the tree: only its directory is used, to resolve "vendor/t.tgz"
  // to "/p/vendor/t.tgz".
  EXPECT_EQ(FolderVersion(*art, env, "/p/package-lock.json", "file:vendor/t.tgz"), "1.0.0");
  EXPECT_EQ(FolderVersion(*art, env, "/p/package-lock.json", "file:libs/d"), "2.3.4");
  // An unreadable tarball gives the reference back unchanged, which IsLocalReference then
  // recognises below.
  EXPECT_EQ(FolderVersion(*art, env, "/p/package-lock.json", "file:vendor/gone.tgz"), "file:vendor/gone.tgz");
  EXPECT_EQ(FolderVersion(*art, env, "/p/package-lock.json", "1.2.3"), "1.2.3");
  EXPECT_TRUE(IsLocalReference("file:vendor/gone.tgz"));
  EXPECT_TRUE(IsLocalReference("link:../x"));
  EXPECT_FALSE(IsLocalReference("1.2.3"));
}

TEST(JavaScriptFolders, LockFolders) {
  TempTree tree;
  // "packages/a" is recorded both as a folder and as a link target but appears once in the result.
  // The root entry "" and the packages under node_modules add no folder.
  tree.Write("/p/package-lock.json", R"({"lockfileVersion":3,"packages":{"":{},"packages/a":{"version":"1"},
    "node_modules/a":{"resolved":"packages/a","link":true},"node_modules/l":{"resolved":"../outside/l","link":true},
    "packages/a/node_modules/x":{"version":"1"},"node_modules/y":{"version":"1"}}})");
  tree.Write("/v1/package-lock.json", R"({"lockfileVersion":1,"dependencies":{"d":{"version":"file:libs/d"},
    "t":{"version":"file:vendor/t.tgz"},"n":{"version":"1.0.0"}}})");
  // "./libs/d" and "libs/d" are cleaned to one folder. The portal's locator decodes to
  // "root@workspace:.", the project itself, so "../p" is taken from "/y" and gives "/p".
  tree.Write("/y/yarn.lock", "# yarn lockfile v1\n\n\"d@file:./libs/d\", d@file:libs/d:\n  version \"1\"\n"
                             "\"w@workspace:packages/w\":\n  version: 0.0.0-use.local\n"
                             "\"p@portal:../p::locator=root%40workspace%3A.\":\n  version: 0.0.0\n"
                             "lodash@^4.17.21:\n  version \"4.17.21\"\n");
  tree.Write("/n/pnpm-lock.yaml", "lockfileVersion: '6.0'\ndependencies:\n  d:\n    specifier: file:libs/d\n"
                                  "    version: file:libs/d\n  l:\n    specifier: link:../l\n    version: link:../l\n"
                                  "packages:\n  file:libs/d:\n    name: d\n  /is-number@7.0.0: {}\n");
  tree.Write("/bad/package-lock.json", "{");
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  Environment env{.Target = art.get()};
  using S = std::set<std::string>;
  // Unlike FolderBelow, the result may hold folders outside the lock file's directory, here
  // "/outside/l".
  EXPECT_EQ(LockFolders(*art, env, "/p/package-lock.json"), (S{"/outside/l", "/p/packages/a"}));
  EXPECT_EQ(LockFolders(*art, env, "/v1/package-lock.json"), (S{"/v1/libs/d", "/v1/vendor/t.tgz"}));
  EXPECT_EQ(LockFolders(*art, env, "/y/yarn.lock"), (S{"/p", "/y/libs/d", "/y/packages/w"}));
  EXPECT_EQ(LockFolders(*art, env, "/n/pnpm-lock.yaml"), (S{"/l", "/n/libs/d"}));
  // A malformed lock and a missing one both cover nothing, without an error to the caller.
  EXPECT_EQ(LockFolders(*art, env, "/bad/package-lock.json"), S{});
  EXPECT_EQ(LockFolders(*art, env, "/none/yarn.lock"), S{});
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript
