// Runs the built program on root trees the way a user does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using kestrix::testutil::Lines;
using kestrix::testutil::ShellQuote;
using kestrix::testutil::Slurp;
const std::string kPrefix = "pelnor:quillan:sbom_generator:";

// Standard output of cmd, or nullopt when it fails.
std::optional<std::string> Output(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = ::pclose(p);
  // WEXITSTATUS has a meaning only after a normal exit, so that is tested first. Output already
  // collected from a failed command is thrown away.
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) return std::nullopt;
  return out;
}

// NAME of an os-release text.
std::string ReleaseName(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The match is tied to the start of the line, so PRETTY_NAME= is passed over.
    if (line.rfind("NAME=", 0) != 0) continue;
    std::string v = line.substr(5);
    // Cuts one character off each end, so NAME="Ubuntu" gives Ubuntu; the size test keeps a lone
    // quote from being cut.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

// A package component of a document; parent is empty at the top level.
struct Comp {
  std::string name, version, purl, parent;
};

// Flattens two levels of components, in document order. A top-level component without a purl is
// left out together with whatever is nested in it; a nested one is kept even without a purl and
// carries the name of its parent.
std::vector<Comp> Packages(const nlohmann::json& doc) {
  std::vector<Comp> out;
  for (const auto& c : doc.value("components", nlohmann::json::array())) {
    if (!c.contains("purl")) continue;
    out.push_back({c["name"], c.value("version", ""), c["purl"], ""});
    for (const auto& n : c.value("components", nlohmann::json::array())) {
      out.push_back({n["name"], n.value("version", ""), n.value("purl", ""), c["name"]});
    }
  }
  return out;
}

// Gives the first match in document order, or null. The pointer leads into comps and is good only
// while that vector lives unchanged.
const Comp* Find(const std::vector<Comp>& comps, const std::string& name) {
  for (const auto& c : comps) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The search resumes behind the inserted text, so a replacement is not scanned again: "libstdc++6"
// with "+" to "%2B" gives "libstdc%2B%2B6". An empty from would never finish.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Gives each test an empty root_ to fill as the scanned volume. The document v.json is written
// beside root_ in dir_, not inside it, so a second scan in the same test does not meet the first
// one's output.
class VolumeRun : public kestrix::testutil::ProgramRun {
 protected:
  VolumeRun() : ProgramRun("kx-volume-e2e-") {}
  void SetUp() override {
    ProgramRun::SetUp();
    // A skip or fatal failure in the base SetUp ends only that function, so it has to be asked for
    // here before dir_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = dir_ / "root";
    fs::create_directories(root_);
  }
  // rel must not begin with "/": joining an absolute path with root_ gives that absolute path, and
  // the write would land on the host.
  void Write(const std::string& rel, const std::string& content) { kestrix::testutil::WriteFile(root_ / rel, content); }
  // The target is stored as given and need not exist. An absolute one names a host path to this
  // test program, but a path below root_ to the volume scan.
  void Link(const std::string& target, const std::string& rel) {
    fs::create_directories((root_ / rel).parent_path());
    fs::create_symlink(target, root_ / rel);
  }
  // Scans path quietly; gives the validated document.
  nlohmann::json Scan(const std::string& path) {
    // EXPECT is used because ASSERT cannot return from a function with a result. After a failure
    // the steps below still run, and the parse throws if the document is not JSON.
    EXPECT_EQ(Run("volume --path " + ShellQuote(path) + " -q -o v.json"), 0) << Logs();
    auto check = kestrix::testutil::Validate(dir_ / "v.json");
    EXPECT_EQ(check.status, 0) << "schema check\n" << check.err;
    return nlohmann::json::parse(Slurp(dir_ / "v.json"));
  }
  // The tests rely on the operating system being the first component. The reference points into
  // doc, so doc must be a named value that outlives it.
  static const nlohmann::json& OS(const nlohmann::json& doc) { return doc.at("components").at(0); }

  fs::path root_;
};

constexpr const char* kDebianRelease =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n";

TEST_F(VolumeRun, DebianReleaseBehindALinkIsIdentified) {
  Write("usr/lib/os-release", kDebianRelease);
  Link("../usr/lib/os-release", "etc/os-release");
  // The trailing slash makes this run pass through the cleaning of the path in Init as well.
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
  // Point releases differ from tree to tree, so the version is only required to be present.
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
  // copy_file would follow the link and store its content. Recreating the link with the same
  // target text keeps its lookup part of the test.
  if (fs::is_symlink("/etc/os-release")) {
    Link(fs::read_symlink("/etc/os-release"), "etc/os-release");
  } else {
    fs::create_directories(root_ / "etc");
    fs::copy_file("/etc/os-release", root_ / "etc/os-release");
  }
  auto doc = Scan(root_);
  // The expected name is read from this machine's own file, so the test is not tied to one
  // distribution.
  EXPECT_EQ(OS(doc)["name"], ReleaseName(Slurp("/usr/lib/os-release")));
}

TEST_F(VolumeRun, FreeBSDTree) {
  // The tree holds no os-release, so name and version can come from this script alone; the
  // expected version is the quoted value with its patch level.
  Write("bin/freebsd-version", "#!/bin/sh\nUSERLAND_VERSION=\"14.1-RELEASE-p3\"\n");
  auto doc = Scan(root_);
  EXPECT_EQ(OS(doc)["name"], "FreeBSD");
  EXPECT_EQ(OS(doc)["version"], "14.1-RELEASE-p3");
}

TEST_F(VolumeRun, EmptyTreeIsUnknownAndSucceeds) {
  auto doc = Scan(root_);
  EXPECT_EQ(OS(doc)["name"], "unknown");
  EXPECT_EQ(OS(doc)["version"], "unknown");
  // Run again without -q, as the warning is looked for in the log.
  ASSERT_EQ(Run("volume --path " + ShellQuote(root_) + " -o v.json"), 0);
  EXPECT_THAT(Logs(), HasSubstr("unable to identify operating system on the volume. The volume scan only support "
                                "Linux/Windows/FreeBSD volumes"));
}

TEST_F(VolumeRun, HardenedImageNames) {
  // The first case expects the suffix to be added to the name, the second that a name which has it
  // already does not get it twice and that ID counts in capitals too. The third name stays as it
  // is and only the vendor is added.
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
    // The vendor is expected as the last property, so one added behind it would break this check.
    EXPECT_EQ(os["properties"].back()["name"], kPrefix + "hardened_image:vendor");
    EXPECT_EQ(os["properties"].back()["value"], c.vendor);
  }
}

TEST_F(VolumeRun, LinksToTheHostAreNeitherListedNorRead) {
  Write("usr/lib/os-release", kDebianRelease);
  Link("../usr/lib/os-release", "etc/os-release");
  // An absolute target starts again at the mount point, so this link leads to the tree's own etc
  // and not to the host's.
  Link("/etc", "hostetc");
  // The host's package database must not be read through a link either.
  Link("/var", "var");
  auto doc = Scan(root_);
  EXPECT_EQ(OS(doc)["name"], "Debian GNU/Linux");
  // The one component is the operating system; a package read from the host's database would raise
  // the count.
  EXPECT_EQ(doc["components"].size(), 1u) << doc["components"].dump();
  EXPECT_THAT(doc.dump(), Not(HasSubstr("hostetc")));

  ASSERT_EQ(Run("volume --path " + ShellQuote(root_) + " -v --debug-file-paths -o v.json"), 0);
  // Shows that visited paths are logged at all, without which the missing "hostetc/" below would
  // prove nothing. The slash at its end stands for a descent into the link, not for its mere name.
  EXPECT_THAT(Logs(), HasSubstr("dirwalk visiting"));
  EXPECT_THAT(Logs(), Not(HasSubstr("hostetc/")));
}

TEST_F(VolumeRun, BusyBoxTreeIsNotIdentifiedOnAVolume) {
  // Volumes are identified as Linux, FreeBSD or Windows only; the BusyBox
  // test belongs to container images.
  if (!fs::exists("/bin/busybox")) GTEST_SKIP() << "no /bin/busybox (Debian's busybox-static)";
  fs::create_directories(root_ / "bin");
  fs::copy_file("/bin/busybox", root_ / "bin/busybox");
  Link("busybox", "bin/sh");
  // This run is not quiet, so that the warning reaches the log; the Scan below repeats it to check
  // the document against the schema.
  ASSERT_EQ(Run("volume --path " + ShellQuote(root_) + " -o v.json"), 0) << Logs();
  EXPECT_THAT(Logs(), HasSubstr("unable to identify operating system on the volume."));
  auto doc = Scan(root_);
  EXPECT_EQ(OS(doc)["name"], "unknown");
  EXPECT_EQ(OS(doc)["version"], "unknown");
}

// ---- operating-system packages ----

TEST_F(VolumeRun, ThisMachinesDpkgStatusListsEveryInstalledPackage) {
  const std::string status = "/var/lib/dpkg/status";
  if (!fs::exists(status)) GTEST_SKIP() << "this machine has no " << status;
  fs::create_directories(root_ / "var/lib/dpkg");
  fs::copy_file(status, root_ / "var/lib/dpkg/status");
  Write("etc/os-release", kDebianRelease);
  // --admindir points at the copy, so dpkg-query and the scan read the same bytes. The single
  // quotes keep the shell from expanding the ${...} fields, which are meant for dpkg-query.
  auto query = Output("dpkg-query -W -f '${Package}\\t${Version}\\t${Architecture}\\t${db:Status-Status}\\n'"
                      " --admindir=" + ShellQuote(root_ / "var/lib/dpkg") + " 2>/dev/null");
  if (!query) GTEST_SKIP() << "dpkg-query is missing or cannot read " << status;
  struct Bin {
    std::string version, arch;
    bool installed;
  };
  std::map<std::string, Bin> bins;
  for (const auto& line : Lines(*query)) {
    std::istringstream in(line);
    std::string name, version, arch, state;
    std::getline(in, name, '\t');
    std::getline(in, version, '\t');
    std::getline(in, arch, '\t');
    // The state is the last field, so it is read to the end of the line and not to a tab.
    std::getline(in, state);
    bins[name] = {version, arch, state == "installed"};
  }
  // With no packages the loops below would pass without checking anything.
  ASSERT_FALSE(bins.empty());

  auto doc = Scan(root_);
  auto comps = Packages(doc);
  // Source groups are named after source packages; every binary appears
  // once, nested or as its source group's namesake.
  std::map<std::string, int> seen;
  for (const auto& c : comps) {
    // A "+" has to appear encoded in a purl: "libstdc++6" is expected as "libstdc%2B%2B6".
    EXPECT_TRUE(c.purl.starts_with("pkg:deb/debian/" + Replace(c.name, "+", "%2B") + "@")) << c.purl;
    EXPECT_THAT(c.purl, HasSubstr("distro=bookworm"));
    EXPECT_THAT(c.purl, Not(HasSubstr("+")));
    if (c.version.find('+') != std::string::npos) {
      EXPECT_THAT(c.purl, HasSubstr("@" + Replace(c.version, "+", "%2B") + "?"));
    }
    if (!c.parent.empty()) {
      EXPECT_TRUE(bins.count(c.name)) << c.name << " is nested but not a binary package";
      EXPECT_THAT(c.purl, HasSubstr("&source=" + Replace(c.parent, "+", "%2B")));
    }
    // A top-level component counts only if a binary has its name. A glibc group is not counted
    // where no binary is called glibc, while its nested libc6 is.
    if (!c.parent.empty() || bins.count(c.name)) ++seen[c.name];
  }
  std::size_t installed = 0, binaries = 0;
  for (const auto& [name, bin] : bins) {
    if (!bin.installed) continue;
    ++installed;
    // For a name that was not listed, seen[name] adds an entry of 0: the check fails with the name
    // shown, and the sum below is not changed.
    EXPECT_EQ(seen[name], 1) << name;
  }
  for (const auto& [name, n] : seen) binaries += n;
  // Packages that are known but not installed, such as removed ones with configuration left, may
  // be listed or not, so the count is only held between two bounds. They meet when everything is
  // installed, and then the count must be exact.
  EXPECT_GE(binaries, installed);
  EXPECT_LE(binaries, bins.size());
  if (installed == bins.size()) {
    EXPECT_EQ(binaries, bins.size());
  }

  if (const Comp* openssl = Find(comps, "openssl"); openssl && bins.count("libssl3")) {
    const auto& bin = bins["openssl"];
    std::string version = bin.version, epoch = "0";
    // The part before the first colon is the epoch, which the purl carries as a qualifier:
    // "1:3.0.2-1" gives epoch 1 and version 3.0.2-1, and a version without a colon gives epoch 0.
    if (auto colon = version.find(':'); colon != std::string::npos) {
      epoch = version.substr(0, colon);
      version = version.substr(colon + 1);
    }
    EXPECT_EQ(openssl->parent, "");
    EXPECT_EQ(openssl->purl, "pkg:deb/debian/openssl@" + Replace(version, "+", "%2B") + "?arch=" + bin.arch +
                                 "&distro=bookworm&epoch=" + epoch);
    const Comp* libssl = Find(comps, "libssl3");
    ASSERT_NE(libssl, nullptr);
    EXPECT_EQ(libssl->parent, "openssl");
    EXPECT_TRUE(libssl->purl.ends_with("&source=openssl")) << libssl->purl;
  }
  if (bins.count("libc6")) {
    const Comp* libc = Find(comps, "libc6");
    ASSERT_NE(libc, nullptr);
    // The source package has another name than the binary, so the parent must be the source group.
    EXPECT_EQ(libc->parent, "glibc");
  }
}

constexpr const char* kAlpineRelease = "NAME=\"Alpine Linux\"\nID=alpine\nVERSION_ID=3.20.1\n";

// A long line between records must not end the parse.
const std::string kApkInstalled =
    "C:Q1abc=\nP:musl\nV:1.2.5-r0\nA:x86_64\nL:MIT\no:musl\nF:lib\nR:ld-musl-x86_64.so.1\n\n"
    "P:libcrypto3\nV:3.3.1-r0\nA:x86_64\nL:Apache-2.0\no:openssl\nF:usr/lib\nR:libcrypto.so.3\n\n"
    "P:libssl3\nV:3.3.1-r0\nA:x86_64\nL:Apache-2.0\no:openssl\nF:usr/lib\nR:libssl.so.3\n\n"
    "Z:" + std::string(70000, 'x') + "\n\n"
    "P:ca-certificates-bundle\nV:20240705-r0\nA:x86_64\nL:MPL-2.0 AND MIT\no:ca-certificates\n";

TEST_F(VolumeRun, AlpinePackagesAreNestedByOrigin) {
  Write("etc/os-release", kAlpineRelease);
  Write("lib/apk/db/installed", kApkInstalled);
  auto doc = Scan(root_);
  EXPECT_EQ(OS(doc)["name"], "Alpine Linux");
  EXPECT_EQ(OS(doc)["version"], "3.20.1");
  std::vector<std::vector<std::string>> got;
  for (const auto& c : Packages(doc)) got.push_back({c.parent, c.name, c.purl});
  const std::string q = "?arch=x86_64&distro=3.20.1";
  // The order counts in this comparison. musl is its own origin and stays a single top-level
  // entry, while openssl and ca-certificates have no record of their own and are expected as
  // groups with the version of their members. The last pair stands behind the 70000-character line
  // and shows that the parse went on.
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"", "musl", "pkg:apk/alpine/musl@1.2.5-r0" + q},
                     {"", "openssl", "pkg:apk/alpine/openssl@3.3.1-r0" + q},
                     {"openssl", "libcrypto3", "pkg:apk/alpine/libcrypto3@3.3.1-r0" + q + "&source=openssl"},
                     {"openssl", "libssl3", "pkg:apk/alpine/libssl3@3.3.1-r0" + q + "&source=openssl"},
                     {"", "ca-certificates", "pkg:apk/alpine/ca-certificates@20240705-r0" + q},
                     {"ca-certificates", "ca-certificates-bundle",
                      "pkg:apk/alpine/ca-certificates-bundle@20240705-r0" + q + "&source=ca-certificates"},
                 }));
}

constexpr const char* kUbuntuRelease =
    "PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n"
    "VERSION=\"22.04.4 LTS (Jammy Jellyfish)\"\nVERSION_CODENAME=jammy\nID=ubuntu\nID_LIKE=debian\n";

constexpr const char* kSmallStatus =
    "Package: libssl3\nStatus: install ok installed\nArchitecture: amd64\nSource: openssl\n"
    "Version: 3.0.2-0ubuntu1.15\nDescription: Secure Sockets Layer toolkit\n continued\n\n"
    "Package: openssl\nStatus: install ok installed\nArchitecture: amd64\nVersion: 3.0.2-0ubuntu1.15\n\n"
    "Package: bash\nStatus: install ok installed\nArchitecture: amd64\nVersion: 5.1-6ubuntu1.1\n";

TEST_F(VolumeRun, UbuntuProSubscriptionOnTheOperatingSystem) {
  Write("etc/os-release", kUbuntuRelease);
  Write("var/lib/dpkg/status", kSmallStatus);
  Write("var/lib/ubuntu-advantage/status.json",
        R"({"_schema_version":"0.1","version":"31","attached":true,"services":[)"
        R"({"name":"esm-apps","status":"enabled","entitled":"yes"},)"
        R"({"name":"esm-infra","status":"enabled","entitled":"yes"}]})");
  auto doc = Scan(root_);
  const auto& os = OS(doc);
  EXPECT_EQ(os["name"], "Ubuntu");
  ASSERT_TRUE(os.contains("properties")) << os.dump();
  // Values are gathered in a list for each name, so a property written twice shows up as two
  // values and fails the comparison.
  std::map<std::string, std::vector<std::string>> props;
  for (const auto& p : os["properties"]) props[p["name"]].push_back(p["value"]);
  EXPECT_EQ(props, (std::map<std::string, std::vector<std::string>>{
                       {kPrefix + "subscription:enabled", {"true"}},
                       {kPrefix + "subscription:name", {"Pro"}},
                   }));
  auto comps = Packages(doc);
  // Three records give three components: the openssl binary serves as the group that libssl3 is
  // nested in, so no extra group is added.
  ASSERT_EQ(comps.size(), 3u);
  for (const auto& c : comps) {
    EXPECT_TRUE(c.purl.starts_with("pkg:deb/ubuntu/")) << c.purl;
    // The distro is the VERSION_CODENAME of the release file, not its number 22.04.
    EXPECT_THAT(c.purl, HasSubstr("&distro=jammy"));
  }
  EXPECT_EQ(Find(comps, "openssl")->purl, "pkg:deb/ubuntu/openssl@3.0.2-0ubuntu1.15?arch=amd64&distro=jammy&epoch=0");
  EXPECT_EQ(Find(comps, "libssl3")->parent, "openssl");
}

TEST_F(VolumeRun, CorruptStatusFileWarnsOnceAndOtherPackagesRemain) {
  Write("etc/os-release", kAlpineRelease);
  Write("lib/apk/db/installed", kApkInstalled);
  // The explicit length keeps the NUL byte, at which a plain C string would end. The literal is
  // split before ELF because the E would otherwise be read as a further hex digit of \x7f.
  Write("var/lib/dpkg/status", std::string("Package: x\0\x7f" "ELF\x01\x02", 13) + "\nVersion: 1\n");
  ASSERT_EQ(Run("volume --path " + ShellQuote(root_) + " -o v.json"), 0) << Logs();
  int warnings = 0;
  for (const auto& line : Lines(Logs())) {
    if (line.find("level=warn") != std::string::npos && line.find("/var/lib/dpkg/status") != std::string::npos) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1) << Logs();
  auto doc = Scan(root_);
  auto comps = Packages(doc);
  // Four Alpine records and the two groups openssl and ca-certificates make six; the corrupt file
  // adds none.
  EXPECT_EQ(comps.size(), 6u);
  for (const auto& c : comps) EXPECT_TRUE(c.purl.starts_with("pkg:apk/")) << c.purl;
}

// Without --max-read-file-size a status line past the default read cap (a
// sparse run of zeros) is not held: one warning, the other packages stay.
TEST_F(VolumeRun, AStatusLinePastTheDefaultReadCapIsNotHeld) {
  Write("etc/os-release", kDebianRelease);
  Write("var/lib/dpkg/status", std::string(kSmallStatus) + "\nPackage: big\nVersion: 1\nDescription: ");
  const fs::path status = root_ / "var/lib/dpkg/status";
  // Growing the file fills it with zeros, which take no disk space where sparse files are
  // supported. The extra 4096 bytes exceed all the text before the Description value, so that one
  // line alone is longer than 64 MiB.
  fs::resize_file(status, (std::uintmax_t{64} << 20) + 4096);
  // Appends behind the zeros, and the temporary stream is closed at the end of the statement,
  // before the scan starts.
  std::ofstream(status, std::ios::app) << "\n\nPackage: after\nStatus: install ok installed\nVersion: 2\n";
  ASSERT_EQ(Run("volume --path " + ShellQuote(root_) + " -o v.json"), 0) << Logs();
  int warnings = 0;
  for (const auto& line : Lines(Logs())) {
    if (line.find("level=warn") != std::string::npos &&
        line.find("/var/lib/dpkg/status at line 21: the line passes the read cap (67108864 bytes)") != std::string::npos) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1) << Logs();
  std::set<std::string> names;
  for (const auto& c : Packages(nlohmann::json::parse(Slurp(dir_ / "v.json")))) names.insert(c.name);
  // "after" shows that reading went on behind the long line, and "big", the record that holds it,
  // must not be listed.
  EXPECT_EQ(names, (std::set<std::string>{"openssl", "libssl3", "bash", "after"}));
}

}  // namespace
