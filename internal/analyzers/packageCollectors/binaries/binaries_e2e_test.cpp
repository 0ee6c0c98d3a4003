// The built program over Go and Rust executables and over a tree of go.mod,
// go.sum and Cargo files, checked against `go version -m` and the embedded
// dependency list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/testutil/files.h"
#include "internal/testutil/fixtures.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::binaries {
namespace {

namespace stdfs = std::filesystem;

class ExecutablesRun : public testutil::ProgramRun {
 protected:
  ExecutablesRun() : ProgramRun("kx-exe-e2e-") {}

  // The package URLs of the document at out.json.
  std::set<std::string> purls() const {
    std::ifstream in(dir_ / "out.json");
    auto doc = nlohmann::json::parse(in, nullptr, false);
    std::set<std::string> out;
    if (doc.is_discarded()) {
      ADD_FAILURE() << "out.json is no JSON document";
      return out;
    }
    for (const auto& c : doc.value("components", nlohmann::json::array())) {
      if (c.contains("purl")) out.insert(c.value("purl", ""));
    }
    return out;
  }
  void scan(const std::string& args) {
    ASSERT_EQ(Run(args + " --outfile out.json"), 0) << Logs();
    auto v = testutil::Validate((dir_ / "out.json").string());
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }
  // As scan, with the document kept and checked later with the others in
  // one run of the checker, which costs a second or more of CPU to start.
  void scanKeeping(const std::string& args) {
    ASSERT_EQ(Run(args + " --outfile out.json"), 0) << Logs();
    stdfs::create_directories(dir_ / "docs");
    kept_.push_back((dir_ / "docs" / (std::to_string(kept_.size()) + ".json")).string());
    stdfs::copy_file(dir_ / "out.json", kept_.back(), stdfs::copy_options::overwrite_existing);
  }
  void checkKept() {
    if (kept_.empty()) return;
    std::vector<std::string> argv{testutil::ValidatorPath()};
    argv.insert(argv.end(), kept_.begin(), kept_.end());
    auto v = testutil::RunProcess(argv);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    kept_.clear();
  }
  std::vector<std::string> kept_;
};

// The version of a module replaced by a directory.
const std::string kNoVersion = "(replaced by a directory)";

// pkg:golang/... of a module path and version as `go version -m` prints them.
std::string golangPurl(const std::string& path, const std::string& version) {
  if (version == kNoVersion) return "pkg:golang/" + path + "?unresolved=true";
  std::string escaped;
  for (char c : version) escaped += c == '(' ? "%28" : c == ')' ? "%29" : std::string(1, c);
  // The fixture's only pseudo-version names no earlier release: no version, marked unresolved.
  if (version.starts_with("v0.0.0-")) return "pkg:golang/" + path + "?unresolved=true";
  return "pkg:golang/" + path + (version.empty() ? "" : "@" + escaped);
}

// The modules `go version -m` lists, each replaced one as its replacement.
std::set<std::string> goVersionM(const std::string& exe, std::string& toolchain) {
  std::istringstream in(testutil::Capture("go version -m " + testutil::ShellQuote(exe)));
  std::string line;
  std::getline(in, line);
  toolchain = line.substr(line.rfind(": go") + 4);
  std::vector<std::pair<std::string, std::string>> mods;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
    if (cols.size() < 4) continue;
    if (cols[1] == "dep" || cols[1] == "mod") mods.push_back({cols[2], cols[3]});
    // A replacement by a directory names no module: the module keeps its
    // own path, its version unknown.
    const bool toDir = cols[1] == "=>" && (cols[2].starts_with("./") || cols[2].starts_with("../") ||
                                           cols[2].starts_with("/"));
    if (toDir) {
      mods.back().second = kNoVersion;
    } else if (cols[1] == "=>") {
      mods.back() = {cols[2], cols[3]};
    }
  }
  std::set<std::string> out;
  for (const auto& [p, v] : mods) out.insert(golangPurl(p, v));
  return out;
}

TEST_F(ExecutablesRun, GoExecutablesGiveWhatGoVersionMPrints) {
  if (IsSkipped() || HasFatalFailure()) return;
  if (!testutil::HaveTool("go") || !testutil::HaveTool("zip")) GTEST_SKIP() << "needs go and zip (scripts/install-deps.sh)";
  ASSERT_TRUE(testutil::CopyTree(testutil::GoFixtures(), (dir_ / "bin").string()));
  // Names the executable scanner takes: no extension but ".exe".
  stdfs::rename(dir_ / "bin/app.elf", dir_ / "bin/app-linux");
  stdfs::rename(dir_ / "bin/app.macho", dir_ / "bin/app-darwin");
  for (auto [name, os] : {std::pair{"app-linux", "linux"}, std::pair{"app.exe", "windows"}, std::pair{"app-darwin", "darwin"}}) {
    SCOPED_TRACE(name);
    std::string exe = (dir_ / "bin" / name).string();
    scan("binary --path " + exe);
    std::string toolchain;
    auto want = goVersionM(exe, toolchain);
    ASSERT_EQ(want.size(), 4u);
    want.insert(std::string("pkg:generic/") + name + "?distro=" + os + "&go_toolchain=" + toolchain);
    EXPECT_EQ(purls(), want);
  }
}

TEST_F(ExecutablesRun, NotAnExecutableGivesNothing) {
  if (IsSkipped() || HasFatalFailure()) return;
  testutil::WriteFile((dir_ / "dummy").string(), "#!/bin/sh\necho this is not an executable\n");
  ::chmod((dir_ / "dummy").c_str(), 0755);
  scan("binary --path " + (dir_ / "dummy").string());
  for (const auto& p : purls()) {
    EXPECT_FALSE(p.starts_with("pkg:golang/") || p.starts_with("pkg:cargo/")) << p;
  }
}

TEST_F(ExecutablesRun, RustExecutables) {
  if (IsSkipped() || HasFatalFailure()) return;
  if (!testutil::HaveTool("rustc") || !testutil::HaveTool("objcopy") || !testutil::HaveTool("python3")) {
    GTEST_SKIP() << "needs rustc, objcopy and python3 (scripts/install-deps.sh)";
  }
  ASSERT_TRUE(testutil::CopyTree(testutil::RustFixtures(), (dir_ / "bin").string()));
  // "rustc 1.77.0 (aedd173a2 2024-03-17)", or Debian's "rustc 1.63.0".
  std::string v = testutil::Capture("rustc --version");
  std::string version = v.substr(6, v.find_first_of(" \n", 6) - 6);
  scan("binary --path " + (dir_ / "bin/audited").string());
  EXPECT_EQ(purls(), (std::set<std::string>{"pkg:generic/audited?rust_toolchain=" + version, "pkg:cargo/hello@0.1.0",
                                            "pkg:cargo/serde@1.0.197", "pkg:cargo/cc@1.0.83"}));
  scan("binary --path " + (dir_ / "bin/plain").string());
  EXPECT_EQ(purls(), (std::set<std::string>{"pkg:generic/plain?rust_toolchain=" + version}));
}

// Only the purls that start with prefix.
std::set<std::string> withPrefix(const std::set<std::string>& all, const std::string& prefix) {
  std::set<std::string> out;
  for (const auto& p : all)
    if (p.starts_with(prefix)) out.insert(p);
  return out;
}

// The executable the user names is read whatever its name (test.elf,
// app.macho) and also through a link, as /usr/bin/runc is.
TEST_F(ExecutablesRun, TheNamedExecutableIsReadWhateverItsNameAndThroughALink) {
  if (IsSkipped() || HasFatalFailure()) return;
  if (!testutil::HaveTool("go") || !testutil::HaveTool("zip")) GTEST_SKIP() << "needs go and zip (scripts/install-deps.sh)";
  ASSERT_TRUE(testutil::CopyTree(testutil::GoFixtures(), (dir_ / "bin").string()));
  stdfs::create_directories(dir_ / "links");
  int executables = 0;
  for (const auto& e : stdfs::directory_iterator(dir_ / "bin")) {
    const std::string exe = e.path().string(), name = e.path().filename().string();
    SCOPED_TRACE(name);
    std::string toolchain;
    auto want = goVersionM(exe, toolchain);
    ASSERT_FALSE(want.empty());
    ++executables;
    stdfs::create_symlink(exe, dir_ / "links" / ("via-" + name));
    stdfs::create_symlink(exe, dir_ / "links" / ("runc-" + std::to_string(executables)));
    for (const std::string& path : {exe, (dir_ / "links" / ("via-" + name)).string(),
                                    (dir_ / "links" / ("runc-" + std::to_string(executables))).string()}) {
      scanKeeping("binary --path " + path);
      EXPECT_EQ(withPrefix(purls(), "pkg:golang/"), want) << path;
    }
  }
  EXPECT_GE(executables, 3);

  if (testutil::HaveTool("rustc") && testutil::HaveTool("objcopy") && testutil::HaveTool("python3")) {
    ASSERT_TRUE(testutil::CopyTree(testutil::RustFixtures(), (dir_ / "rs").string()));
    stdfs::rename(dir_ / "rs/audited", dir_ / "rs/audited.elf");
    stdfs::create_symlink(dir_ / "rs/audited.elf", dir_ / "links/audited-link");
    for (const std::string& path : {(dir_ / "rs/audited.elf").string(), (dir_ / "links/audited-link").string()}) {
      scanKeeping("binary --path " + path);
      EXPECT_EQ(withPrefix(purls(), "pkg:cargo/"),
                (std::set<std::string>{"pkg:cargo/hello@0.1.0", "pkg:cargo/serde@1.0.197", "pkg:cargo/cc@1.0.83"}))
          << path;
    }
  }
  checkKept();
}

// An executable named as a directory or archive target is walked as a
// one-file root: its modules are listed as a binary scan lists them.
TEST_F(ExecutablesRun, AnExecutableNamedAsADirectoryIsWalkedAsOneFile) {
  if (IsSkipped() || HasFatalFailure()) return;
  if (!testutil::HaveTool("go") || !testutil::HaveTool("zip")) GTEST_SKIP() << "needs go and zip (scripts/install-deps.sh)";
  ASSERT_TRUE(testutil::CopyTree(testutil::GoFixtures(), (dir_ / "bin").string()));
  stdfs::rename(dir_ / "bin/app.elf", dir_ / "bin/app");
  std::string toolchain;
  auto want = goVersionM((dir_ / "bin/app").string(), toolchain);
  ASSERT_FALSE(want.empty());
  for (const char* cmd : {"directory", "archive"}) {
    SCOPED_TRACE(cmd);
    scan(std::string(cmd) + " --path " + (dir_ / "bin/app").string());
    EXPECT_EQ(withPrefix(purls(), "pkg:golang/"), want);
  }
}

// A target the program cannot read fails the run like the other kinds.
TEST_F(ExecutablesRun, AnUnreadableExecutableFails) {
  if (IsSkipped() || HasFatalFailure()) return;
  stdfs::path shut = dir_ / "shut";
  stdfs::create_directories(shut);
  testutil::WriteFile((shut / "app").string(), std::string("\x7f" "ELF", 4) + "rest");
  ::chmod((shut / "app").c_str(), 0);
  ::chmod(dir_.c_str(), 0755);
  ::chmod(shut.c_str(), 0755);
  std::string cmd;
  if (::geteuid() == 0) {
    // Root reads everything: the run goes as nobody.
    if (!testutil::HaveTool("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    stdfs::create_directories(dir_ / "nobody");
    ::chmod((dir_ / "nobody").c_str(), 0777);
    cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=" + testutil::ShellQuote((dir_ / "nobody").string()) +
          " ";
  }
  // A copy another user can run: the build tree may lie in a folder closed
  // to others (a clone in root's home, a mktemp folder).
  std::string program = testutil::ProgramPath();
  if (::geteuid() == 0) {
    stdfs::create_directories(dir_ / "bin");
    ::chmod((dir_ / "bin").c_str(), 0755);
    stdfs::copy_file(program, dir_ / "bin/quillan-kestrix", stdfs::copy_options::overwrite_existing);
    ::chmod((dir_ / "bin/quillan-kestrix").c_str(), 0755);
    program = (dir_ / "bin/quillan-kestrix").string();
  }
  auto r = testutil::RunShell(cmd + testutil::ShellQuote(program) + " binary --path " +
                              testutil::ShellQuote((shut / "app").string()) + " -q -o /dev/null");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("[ArtifactTraversalFailed]: open " + (shut / "app").string() +
                                          ": permission denied"));
}

TEST_F(ExecutablesRun, DirectoryOfGoAndCargoFiles) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string root = (dir_ / "tree").string();
  testutil::WriteFile(root + "/svc/go.mod",
                      "module corp/svc\n\ngo 1.21\n\nrequire (\n\tgithub.com/a/b v1.2.3\n"
                      "\tcorp/pseudo v0.0.0-20230101120000-0123456789ab // indirect\n)\n\nreplace github.com/a/b => ../b\n");
  testutil::WriteFile(root + "/svc/go.sum", "corp/never v9.9.9 h1:a=\n");
  testutil::WriteFile(root + "/old/go.mod", "module corp/old\ngo 1.16\nrequire corp/x v1.0.0\n");
  testutil::WriteFile(root + "/old/go.sum", "corp/x v1.0.0 h1:a=\ncorp/y v1.1.0/go.mod h1:b=\n");
  testutil::WriteFile(root + "/rs/Cargo.lock",
                      "version = 3\n\n[[package]]\nname = \"rs\"\nversion = \"0.1.0\"\n\n[metadata]\n"
                      "name = \"meta\"\nversion = \"9.0.0\"\n");
  testutil::WriteFile(root + "/rs/Cargo.toml", "[package]\nname = \"rs-manifest\"\nversion = \"0.2.0\"\n");
  // An executable without execute bit is never opened.
  if (testutil::HaveTool("go") && testutil::HaveTool("zip")) {
    ASSERT_TRUE(testutil::CopyTree(testutil::GoFixtures(), (dir_ / "bin").string()));
    stdfs::create_directories(root + "/tools");
    stdfs::copy_file(dir_ / "bin/solo.elf", root + "/tools/solo");
    ::chmod((root + "/tools/solo").c_str(), 0644);
  }
  scan("directory --path " + root);
  // A requirement replaced by a local folder is one component, unresolved.
  EXPECT_EQ(purls(), (std::set<std::string>{
                         "pkg:golang/github.com/a/b?unresolved=true",
                         "pkg:golang/corp/pseudo?unresolved=true", "pkg:golang/corp/x@v1.0.0",
                         "pkg:golang/corp/y@v1.1.0", "pkg:cargo/rs@0.1.0", "pkg:cargo/rs-manifest@0.2.0"}));
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::binaries
