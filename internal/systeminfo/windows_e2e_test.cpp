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
#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using kestrix::testutil::ShellQuote;
using kestrix::testutil::Slurp;
// Name of the component property whose value FindingPathsUseBackslashes compares.
const std::string kSourcePath = "pelnor:quillan:sbom_generator:source_path";

// Each test lays out a volume under root_ and then calls Scan, which runs the program and hands
// back the parsed output.
class WindowsVolumeRun : public kestrix::testutil::ProgramRun {
 protected:
  WindowsVolumeRun() : ProgramRun("kx-winvol-e2e-") {}
  void SetUp() override {
    ProgramRun::SetUp();
    // A skip or fatal failure inside the base SetUp returns only from that function, so it has to
    // be checked before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = dir_ / "root";
    fs::create_directories(root_);
  }
  void Write(const std::string& rel, const std::string& content) { kestrix::testutil::WriteFile(root_ / rel, content); }
  void WriteHive(const std::string& build, bool brokenChecksum = false) {
    Write("Windows/System32/config/SOFTWARE",
          kestrix::systeminfo::testing::VersionHive(build, "Windows 10 Pro", brokenChecksum));
  }
  // extra goes to the command line unquoted, so it can hold several flags. The output must pass
  // the schema check as well as parse.
  nlohmann::json Scan(const std::string& extra = "") {
    EXPECT_EQ(Run("volume --path " + ShellQuote(root_) + " -o v.json " + extra), 0) << Logs();
    auto check = kestrix::testutil::Validate(dir_ / "v.json");
    EXPECT_EQ(check.status, 0) << "schema check\n" << check.err;
    return nlohmann::json::parse(Slurp(dir_ / "v.json"));
  }
  // Expects the operating system as the first component. The result refers into doc, so the caller
  // has to keep the document in a variable.
  static const nlohmann::json& OS(const nlohmann::json& doc) { return doc.at("components").at(0); }

  fs::path root_;
};

// 22000 is the first build that gets the new name. The last part of the version is the UBR of 0
// that VersionHive writes.
TEST_F(WindowsVolumeRun, Build22000IsWindows11) {
  WriteHive("22000");
  auto doc = Scan("-q");
  const auto& os = OS(doc);
  EXPECT_EQ(os["type"], "operating-system");
  EXPECT_EQ(os["name"], "Windows 11 Pro");
  EXPECT_EQ(os["version"], "10.0.22000.0");
}

// One build below the threshold, so the product name passes through unchanged.
TEST_F(WindowsVolumeRun, Build21999StaysWindows10) {
  WriteHive("21999");
  auto doc = Scan("-q");
  EXPECT_EQ(OS(doc)["name"], "Windows 10 Pro");
  EXPECT_EQ(OS(doc)["version"], "10.0.21999.0");
}

// A damaged hive costs the identification but not the scan: Scan still expects exit status 0 and a
// valid document, and the reason is found in the log.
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
  // Stays empty when no bash component or no such property turns up, which makes the final
  // comparison fail and print the components.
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
