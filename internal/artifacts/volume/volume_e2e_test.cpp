// Runs the built program on root trees the way a user does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kProgram = KX_BINARY_DIR "/quillan-kestrix";
const std::string kValidator = KX_SOURCE_DIR "/../shared/tools/cyclonedx-validate";
const std::string kPrefix = "pelnor:quillan:sbom_generator:";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int Sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// NAME of an os-release text.
std::string ReleaseName(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("NAME=", 0) != 0) continue;
    std::string v = line.substr(5);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

class VolumeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kProgram.c_str(), X_OK) != 0) GTEST_SKIP() << kProgram << " is not built";
    char tmpl[] = "/tmp/kx-volume-e2e-XXXXXX";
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
  void Link(const std::string& target, const std::string& rel) {
    fs::create_directories((root_ / rel).parent_path());
    fs::create_symlink(target, root_ / rel);
  }
  int Run(const std::string& args) {
    return Sh("cd " + Quote(dir_) + " && " + Quote(kProgram) + " " + args + " >" + Quote(dir_ / "out.txt") + " 2>" +
              Quote(dir_ / "err.txt"));
  }
  std::string Logs() const { return Slurp(dir_ / "out.txt") + Slurp(dir_ / "err.txt"); }
  // Scans path quietly; gives the validated document.
  nlohmann::json Scan(const std::string& path) {
    EXPECT_EQ(Run("volume --path " + Quote(path) + " -q -o v.json"), 0) << Logs();
    EXPECT_EQ(Sh(Quote(kValidator) + " " + Quote(dir_ / "v.json") + " >/dev/null"), 0) << "schema check";
    return nlohmann::json::parse(Slurp(dir_ / "v.json"));
  }
  static const nlohmann::json& OS(const nlohmann::json& doc) { return doc.at("components").at(0); }

  fs::path dir_, root_;
};

constexpr const char* kDebianRelease =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n";

TEST_F(VolumeRun, DebianReleaseBehindALinkIsIdentified) {
  Write("usr/lib/os-release", kDebianRelease);
  Link("../usr/lib/os-release", "etc/os-release");
  auto doc = Scan(root_.string() + "/");
  const auto& os = OS(doc);
  EXPECT_EQ(os["type"], "operating-system");
  EXPECT_EQ(os["name"], "Debian GNU/Linux");
  EXPECT_EQ(os["version"], "12");
  EXPECT_EQ(os["bom-ref"], "comp-1");
  EXPECT_FALSE(doc["metadata"].contains("component"));
  const auto& tool = doc["metadata"]["tools"]["components"][0];
  EXPECT_EQ(tool["properties"][0]["name"], kPrefix + "resource_type");
  EXPECT_EQ(tool["properties"][0]["value"], "volume");
}

TEST_F(VolumeRun, BootstrappedDebianTree) {
  const char* tree = std::getenv("KX_DEBIAN_ROOT");
  if (tree == nullptr || *tree == '\0') {
    GTEST_SKIP() << "set KX_DEBIAN_ROOT to a tree made with mmdebstrap (e.g. mmdebstrap --variant=minbase bookworm DIR)";
  }
  auto doc = Scan(tree);
  EXPECT_EQ(OS(doc)["name"], "Debian GNU/Linux");
  EXPECT_FALSE(OS(doc)["version"].get<std::string>().empty());
}

TEST_F(VolumeRun, TreeOfThisMachinesReleaseAndPackageFiles) {
  if (!fs::exists("/usr/lib/os-release") || !fs::exists("/var/lib/dpkg/status")) {
    GTEST_SKIP() << "this machine has no /usr/lib/os-release or /var/lib/dpkg/status";
  }
  fs::create_directories(root_ / "usr/lib");
  fs::create_directories(root_ / "var/lib/dpkg");
  fs::copy_file("/usr/lib/os-release", root_ / "usr/lib/os-release");
  fs::copy_file("/var/lib/dpkg/status", root_ / "var/lib/dpkg/status");
  if (fs::is_symlink("/etc/os-release")) {
    Link(fs::read_symlink("/etc/os-release"), "etc/os-release");
  } else {
    fs::create_directories(root_ / "etc");
    fs::copy_file("/etc/os-release", root_ / "etc/os-release");
  }
  auto doc = Scan(root_);
  EXPECT_EQ(OS(doc)["name"], ReleaseName(Slurp("/usr/lib/os-release")));
}

TEST_F(VolumeRun, FreeBSDTree) {
  Write("bin/freebsd-version", "#!/bin/sh\nUSERLAND_VERSION=\"14.1-RELEASE-p3\"\n");
  auto doc = Scan(root_);
  EXPECT_EQ(OS(doc)["name"], "FreeBSD");
  EXPECT_EQ(OS(doc)["version"], "14.1-RELEASE-p3");
}

TEST_F(VolumeRun, EmptyTreeIsUnknownAndSucceeds) {
  auto doc = Scan(root_);
  EXPECT_EQ(OS(doc)["name"], "unknown");
  EXPECT_EQ(OS(doc)["version"], "unknown");
  ASSERT_EQ(Run("volume --path " + Quote(root_) + " -o v.json"), 0);
  EXPECT_THAT(Logs(), HasSubstr("unable to identify operating system on the volume. The volume scan only support "
                                "Linux/Windows/FreeBSD volumes"));
}

TEST_F(VolumeRun, HardenedImageNames) {
  struct Case {
    std::string release, name, vendor;
  } cases[] = {
      {"ID=dhi\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=12\n", "Debian GNU/Linux (Docker Hardened Image)", "Docker"},
      {"ID=DHI\nNAME=\"Alpine Linux (Docker Hardened Image)\"\nVERSION_ID=3.20\n",
       "Alpine Linux (Docker Hardened Image)", "Docker"},
      {"ID=chainguard\nNAME=\"Chainguard OS\"\nVERSION_ID=20230214\n", "Chainguard OS", "Chainguard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("etc/os-release", c.release);
    auto doc = Scan(root_);
    const auto& os = OS(doc);
    EXPECT_EQ(os["name"], c.name);
    ASSERT_TRUE(os.contains("properties"));
    EXPECT_EQ(os["properties"].back()["name"], kPrefix + "hardened_image:vendor");
    EXPECT_EQ(os["properties"].back()["value"], c.vendor);
  }
}

TEST_F(VolumeRun, LinksToTheHostAreNeitherListedNorRead) {
  Write("usr/lib/os-release", kDebianRelease);
  Link("../usr/lib/os-release", "etc/os-release");
  Link("/etc", "hostetc");
  // The host's package database must not be read through a link either.
  Link("/var", "var");
  auto doc = Scan(root_);
  EXPECT_EQ(OS(doc)["name"], "Debian GNU/Linux");
  EXPECT_EQ(doc["components"].size(), 1u) << doc["components"].dump();
  EXPECT_THAT(doc.dump(), Not(HasSubstr("hostetc")));

  ASSERT_EQ(Run("volume --path " + Quote(root_) + " -v --debug-file-paths -o v.json"), 0);
  EXPECT_THAT(Logs(), HasSubstr("dirwalk visiting"));
  EXPECT_THAT(Logs(), Not(HasSubstr("hostetc/")));
}

}  // namespace
