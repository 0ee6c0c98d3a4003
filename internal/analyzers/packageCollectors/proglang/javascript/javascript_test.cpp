#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/artifacts/readcap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"

namespace kestrix::analyzers::packageCollectors::proglang::javascript {
namespace {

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
    auto p = NpmPackage(c.name, c.version);
    EXPECT_EQ(p.Name, c.sanitized);
    EXPECT_EQ(packageurl::String(packageurl::NewPackageURL(p.PurlType, p.PurlNamespace, p.PurlName, p.Version)), c.purl);
  }
  EXPECT_TRUE(GeneratePURL("@babel/core", "1")->Qualifiers.empty());
  EXPECT_EQ(GeneratePURL("@babel/core", "1")->Namespace, "@babel");
}

using os::testartifact::TempTree;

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
    tree.Write("/p/package.json", c.manifest);
    auto art = os::testartifact::NewTestArtifact(tree.Root());
    Environment env{.Target = art.get()};
    EXPECT_EQ(DeclaredWorkspaces(*art, env, "/p"), c.want) << c.name;
  }
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  EXPECT_TRUE(DeclaredWorkspaces(*art, Environment{.Target = art.get()}, "/none").empty());
}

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

TEST(JavaScriptFolders, FolderPackages) {
  TempTree tree;
  tree.Write("/p/a/package.json", R"({"name":"@s/a","version":" 1.0.0 "})");
  tree.Write("/p/noversion/package.json", R"({"name":"n"})");
  tree.Write("/p/badtype/package.json", R"({"name":"n","version":1})");
  tree.Write("/p/dup/package.json", R"({"name":"lodash","version":"4.17.21"})");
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
  EXPECT_TRUE(log->Warnings().empty());
}

TEST(JavaScriptFolders, ReadInsideRootKeepsTheReadCap) {
  TempTree tree;
  tree.Write("/p/package.json", R"({"name":"a","version":"1.0.0"})");
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  Environment env{.Target = art.get()};
  EXPECT_EQ(ReadInsideRoot(*art, env, "/p/package.json").value(), R"({"name":"a","version":"1.0.0"})");
  EXPECT_FALSE(ReadInsideRoot(*art, env, "/p").ok());
  EXPECT_FALSE(ReadInsideRoot(*art, env, "/none").ok());
  art->Config().MaxReadFileBytes = 10;
  os::testartifact::ScopedCapture log;
  EXPECT_EQ(ReadInsideRoot(*art, env, "/p/package.json").value(), "");
  EXPECT_EQ(log->Warnings().size(), 1u);
}

TEST(JavaScriptFolders, ReadInsideRootKeepsTheDefaultCapWhenTheOptionIsNotGiven) {
  TempTree tree;
  std::string path = tree.Write("/p/package.json", "{}");
  ASSERT_EQ(::truncate(path.c_str(), artifacts::kDefaultReadCapBytes + 1), 0);
  auto art = os::testartifact::NewTestArtifact(tree.Root());
  // The option's own default stands for "not given".
  art->Config().MaxReadFileBytes = config::kDefaultMaxReadFileBytes;
  Environment env{.Target = art.get()};
  os::testartifact::ScopedCapture log;
  EXPECT_TRUE(ReadInsideRoot(*art, env, "/p/package.json").value().empty());
  EXPECT_EQ(log->Warnings().size(), 1u);
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript
