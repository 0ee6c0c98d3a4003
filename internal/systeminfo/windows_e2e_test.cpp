// Runs the built program on Windows volume trees the way a user does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/systeminfo/winhive_test.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kProgram = KX_BINARY_DIR "/quillan-kestrix";
const std::string kValidator = KX_SOURCE_DIR "/../shared/tools/cyclonedx-validate";
const std::string kSourcePath = "pelnor:quillan:sbom_generator:source_path";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int Sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class WindowsVolumeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kProgram.c_str(), X_OK) != 0) GTEST_SKIP() << kProgram << " is not built";
    char tmpl[] = "/tmp/kx-winvol-e2e-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    root_ = dir_ / "root";
    fs::create_directories(root_);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  void WriteHive(const std::string& build, bool brokenChecksum = false) {
    Write("Windows/System32/config/SOFTWARE",
          kestrix::systeminfo::testing::VersionHive(build, "Windows 10 Pro", brokenChecksum));
  }
  int Run(const std::string& args) {
    return Sh("cd " + ShellQuote(dir_) + " && " + ShellQuote(kProgram) + " " + args + " >" +
              ShellQuote(dir_ / "out.txt") + " 2>" + ShellQuote(dir_ / "err.txt"));
  }
  std::string Logs() const { return Slurp(dir_ / "out.txt") + Slurp(dir_ / "err.txt"); }
  nlohmann::json Scan(const std::string& extra = "") {
    EXPECT_EQ(Run("volume --path " + ShellQuote(root_) + " -o v.json " + extra), 0) << Logs();
    EXPECT_EQ(Sh(ShellQuote(kValidator) + " " + ShellQuote(dir_ / "v.json") + " >/dev/null"), 0) << "schema check";
    return nlohmann::json::parse(Slurp(dir_ / "v.json"));
  }
  static const nlohmann::json& OS(const nlohmann::json& doc) { return doc.at("components").at(0); }

  fs::path dir_, root_;
};

TEST_F(WindowsVolumeRun, Build22000IsWindows11) {
  WriteHive("22000");
  auto doc = Scan("-q");
  const auto& os = OS(doc);
  EXPECT_EQ(os["type"], "operating-system");
  EXPECT_EQ(os["name"], "Windows 11 Pro");
  EXPECT_EQ(os["version"], "10.0.22000.0");
}

TEST_F(WindowsVolumeRun, Build21999StaysWindows10) {
  WriteHive("21999");
  auto doc = Scan("-q");
  EXPECT_EQ(OS(doc)["name"], "Windows 10 Pro");
  EXPECT_EQ(OS(doc)["version"], "10.0.21999.0");
}

TEST_F(WindowsVolumeRun, BrokenChecksumIsUnknownAndSucceeds) {
  WriteHive("22000", true);
  auto doc = Scan();
  EXPECT_EQ(OS(doc)["name"], "unknown");
  EXPECT_EQ(OS(doc)["version"], "unknown");
  EXPECT_THAT(Logs(), HasSubstr("unable to identify operating system on the volume. The volume scan only support "
                                "Linux/Windows/FreeBSD volumes"));
}

TEST_F(WindowsVolumeRun, FindingPathsUseBackslashes) {
  WriteHive("22000");
  Write("var/lib/dpkg/status", "Package: bash\nStatus: install ok installed\nArchitecture: amd64\nVersion: 5.2.15-2\n");
  auto doc = Scan("-q --enable-debug-props");
  EXPECT_EQ(OS(doc)["name"], "Windows 11 Pro");
  std::string path;
  for (const auto& c : doc["components"]) {
    if (c.value("name", "") != "bash") continue;
    for (const auto& p : c.value("properties", nlohmann::json::array())) {
      if (p["name"] == kSourcePath) path = p["value"];
    }
  }
  EXPECT_EQ(path, "\\var\\lib\\dpkg\\status") << doc["components"].dump();
}

}  // namespace
