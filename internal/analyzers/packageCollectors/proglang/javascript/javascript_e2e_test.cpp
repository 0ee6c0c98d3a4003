// The built program over one project (testdata/workspaces/README.md): from
// each lock format alone, and with its packages installed the way npm and
// pnpm lay them out, the document's npm packages are the ones
// `npm ls --all` lists. node_modules is made here, with the links those
// tools make and two that point out of the scanned folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::proglang::javascript {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> kNpmLs = {"@p1/wa@2.0.0",   "@p1/wb@3.0.0", "is-number@6.0.0", "is-number@7.0.0",
                                      "is-odd@3.0.1",   "left-pad@1.3.0", "local-lib@1.0.0", "lodash@4.17.20",
                                      "lodash@4.17.21", "ms@2.0.0",       "ms@2.1.3"};

const std::string kFixtures = KX_TESTDATA_DIR "/workspaces/";
const std::string kTestdata = KX_TESTDATA_DIR "/";

struct Component {
  std::string id;         // name@version
  std::string collector;  // the collector that reported it
};

class JavaScriptRun : public testutil::ProgramRun {
 protected:
  JavaScriptRun() : ProgramRun("kx-javascript-") {}

  fs::path proj() const { return dir_ / "proj"; }

  // A fresh copy of one fixture folder (of base) as the project.
  void project(const std::string& folder, const std::string& base = kFixtures) {
    fs::remove_all(proj());
    fs::copy(base + folder, proj(), fs::copy_options::recursive);
  }

  void installed(const std::string& where, const std::string& name, const std::string& version) {
    testutil::WriteFile((proj() / where / "package.json").string(),
                        nlohmann::json{{"name", name}, {"version", version}}.dump());
  }

  void link(const std::string& where, const std::string& target) {
    fs::create_directories((proj() / where).parent_path());
    fs::create_directory_symlink(target, proj() / where);
  }

  // Two packages beside the project that links in its node_modules name:
  // by their host path, and by climbing above the project.
  void linksOut() {
    for (const char* name : {"outside", "climb"}) {
      testutil::WriteFile((dir_ / "elsewhere" / name / "package.json").string(),
                          nlohmann::json{{"name", name}, {"version", "9.9.9"}}.dump());
    }
    link("node_modules/outside", (dir_ / "elsewhere/outside").string());
    link("node_modules/@x/climb", "../../../elsewhere/climb");
  }

  // The components of a directory scan of the project with an npm package URL.
  std::vector<Component> scan() {
    std::vector<Component> out;
    EXPECT_EQ(Run("directory --path " + testutil::ShellQuote(proj().string()) + " --enable-debug-props -o out.json"),
              0)
        << Logs();
    std::ifstream in(dir_ / "out.json");
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded()) {
      ADD_FAILURE() << "no document: " << Logs();
      return out;
    }
    for (const auto& c : doc.value("components", nlohmann::json::array())) {
      if (!c.value("purl", "").starts_with("pkg:npm/")) continue;
      Component got{c.value("name", "") + "@" + c.value("version", ""), ""};
      for (const auto& p : c.value("properties", nlohmann::json::array())) {
        if (p.value("name", "").ends_with(":source_package_collector")) got.collector = p.value("value", "");
      }
      out.push_back(std::move(got));
    }
    return out;
  }

  static std::set<std::string> ids(const std::vector<Component>& list) {
    std::set<std::string> out;
    for (const auto& c : list) out.insert(c.id);
    return out;
  }

  // How often the installed-package collector reports each package.
  static std::map<std::string, int> installedCounts(const std::vector<Component>& list) {
    std::map<std::string, int> out;
    for (const auto& c : list) {
      if (c.collector == "javascript-nodejs") ++out[c.id];
    }
    return out;
  }
};

TEST_F(JavaScriptRun, EveryLockFormatGivesWhatNpmLsLists) {
  if (IsSkipped() || HasFatalFailure()) return;
  for (const char* folder : {"npm3", "npm1", "yarn1", "berry", "pnpm"}) {
    project(folder);
    EXPECT_EQ(ids(scan()), kNpmLs) << folder;
  }
}

// As `npm install` left it: the workspaces and the "file:" folder are links.
TEST_F(JavaScriptRun, NpmNodeModulesWithLinks) {
  if (IsSkipped() || HasFatalFailure()) return;
  project("npm3");
  installed("node_modules/is-number", "is-number", "7.0.0");
  installed("node_modules/is-odd", "is-odd", "3.0.1");
  installed("node_modules/is-odd/node_modules/is-number", "is-number", "6.0.0");
  installed("node_modules/left-pad", "left-pad", "1.3.0");
  installed("node_modules/lodash", "lodash", "4.17.21");
  installed("node_modules/lodash-old", "lodash", "4.17.20");
  installed("node_modules/ms", "ms", "2.1.3");
  installed("packages/wa/node_modules/ms", "ms", "2.0.0");
  link("node_modules/@p1/wa", "../../packages/wa");
  link("node_modules/@p1/wb", "../../packages/wb");
  link("node_modules/local-lib", "../local-lib");
  linksOut();
  auto got = scan();
  EXPECT_EQ(ids(got), kNpmLs);
  std::map<std::string, int> once;
  for (const auto& id : kNpmLs) once[id] = 1;
  EXPECT_EQ(installedCounts(got), once);
}

// As pnpm 9 left it: every package in the store, linked from the
// project's, the workspaces' and the store's own node_modules.
TEST_F(JavaScriptRun, PnpmNodeModulesWithLinks) {
  if (IsSkipped() || HasFatalFailure()) return;
  project("pnpm");
  const std::string store = "node_modules/.pnpm/";
  for (const auto& [entry, name, version] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"is-number@6.0.0", "is-number", "6.0.0"},
           {"is-number@7.0.0", "is-number", "7.0.0"},
           {"is-odd@3.0.1", "is-odd", "3.0.1"},
           {"left-pad@1.3.0", "left-pad", "1.3.0"},
           {"local-lib@file+local-lib", "local-lib", "1.0.0"},
           {"lodash@4.17.20", "lodash", "4.17.20"},
           {"lodash@4.17.21", "lodash", "4.17.21"},
           {"ms@2.0.0", "ms", "2.0.0"},
           {"ms@2.1.3", "ms", "2.1.3"},
       }) {
    installed(store + entry + "/node_modules/" + name, name, version);
  }
  link(store + "is-odd@3.0.1/node_modules/is-number", "../../is-number@6.0.0/node_modules/is-number");
  link(store + "local-lib@file+local-lib/node_modules/is-odd", "../../is-odd@3.0.1/node_modules/is-odd");
  link(store + "node_modules/@p1/wa", "../../../../packages/wa");
  link(store + "node_modules/@p1/wb", "../../../../packages/wb");
  link(store + "node_modules/is-number", "../is-number@7.0.0/node_modules/is-number");
  link(store + "node_modules/is-odd", "../is-odd@3.0.1/node_modules/is-odd");
  link("node_modules/left-pad", ".pnpm/left-pad@1.3.0/node_modules/left-pad");
  link("node_modules/local-lib", ".pnpm/local-lib@file+local-lib/node_modules/local-lib");
  link("node_modules/lodash", ".pnpm/lodash@4.17.21/node_modules/lodash");
  link("node_modules/lodash-old", ".pnpm/lodash@4.17.20/node_modules/lodash");
  link("node_modules/ms", ".pnpm/ms@2.1.3/node_modules/ms");
  link("packages/wa/node_modules/ms", "../../../node_modules/.pnpm/ms@2.0.0/node_modules/ms");
  link("packages/wb/node_modules/@p1/wa", "../../../wa");
  link("packages/wb/node_modules/is-number", "../../../node_modules/.pnpm/is-number@7.0.0/node_modules/is-number");
  linksOut();
  auto got = scan();
  EXPECT_EQ(ids(got), kNpmLs);
  std::map<std::string, int> once;
  for (const auto& id : kNpmLs) once[id] = 1;
  EXPECT_EQ(installedCounts(got), once);
}

// Workspaces that declare ranges (testdata/ranges/README.md): the lock
// above covers them, so their manifests add no unresolved copy of what it
// locks; the same when the packages are installed.
TEST_F(JavaScriptRun, WorkspacesWithRangesGiveWhatNpmQueryLists) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::set<std::string> query = {"@ws/a@0.1.0",    "@ws/b@0.2.0",    "is-buffer@1.1.6", "is-even@1.0.0",
                                       "is-number@3.0.0", "is-number@6.0.0", "is-number@7.0.0", "is-odd@0.1.2",
                                       "is-odd@3.0.1",    "kind-of@3.2.2",   "kind-of@6.0.3"};
  project("ranges", kTestdata);
  EXPECT_EQ(ids(scan()), query);
  for (const auto& [where, name, version] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"node_modules/is-buffer", "is-buffer", "1.1.6"},
           {"node_modules/is-even", "is-even", "1.0.0"},
           {"node_modules/is-even/node_modules/is-number", "is-number", "3.0.0"},
           {"node_modules/is-even/node_modules/is-odd", "is-odd", "0.1.2"},
           {"node_modules/is-number", "is-number", "6.0.0"},
           {"node_modules/is-odd", "is-odd", "3.0.1"},
           {"node_modules/kind-of", "kind-of", "3.2.2"},
           {"packages/a/node_modules/is-number", "is-number", "7.0.0"},
           {"packages/b/node_modules/kind-of", "kind-of", "6.0.3"},
       }) {
    installed(where, name, version);
  }
  link("node_modules/@ws/a", "../../packages/a");
  link("node_modules/@ws/b", "../../packages/b");
  EXPECT_EQ(ids(scan()), query);
}

// A folder and a tarball as dependencies (testdata/filedeps/README.md):
// each lock gives the installed packages' own names and versions.
TEST_F(JavaScriptRun, LocalFolderAndTarballDependencies) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::set<std::string> tree = {"dir-dep@2.3.4", "is-number@7.0.0", "tgz-dep@1.0.0"};
  for (const char* folder : {"filedeps/npm11", "filedeps/npm6", "filedeps/pnpm8", "filedeps/pnpm9"}) {
    project(folder, kTestdata);
    EXPECT_EQ(ids(scan()), tree) << folder;
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript
