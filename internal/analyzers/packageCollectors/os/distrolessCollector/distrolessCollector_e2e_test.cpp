// A distroless image tarball: the deb packages of its status directory as a
// container scan reports them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::os::distrolessCollector {
namespace {

namespace fs = std::filesystem;
using testutil::ShellQuote;

// The image writer of the container target's tests.
const std::string kMkImage = std::string(KX_SOURCE_DIR) + "/internal/artifacts/container/testdata/mkimage.py";

class DistrolessImageRun : public testutil::ProgramRun {
 protected:
  DistrolessImageRun() : ProgramRun("kx-distroless-") {}
};

// Runs the program on a tarball built here, so that picking the files, reading them and writing
// the report are tested together.
TEST_F(DistrolessImageRun, PackagesOfTheStatusDirectory) {
  if (IsSkipped() || HasFatalFailure()) return;
  // The image script needs python3; GTEST_SKIP leaves the test body at once, before anything is
  // written.
  if (!testutil::HaveTool("python3")) GTEST_SKIP() << "python3 is needed to make image tarballs";
  const fs::path layer = dir_ / "layer";
  // These facts decide the "debian" namespace and the distro=bookworm qualifier of the URLs
  // expected below.
  testutil::WriteFile(layer / "etc/os-release",
                      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                      "VERSION_CODENAME=bookworm\nID=debian\n");
  const fs::path status = layer / "var/lib/dpkg/status.d";
  testutil::WriteFile(status / "base-files", "Package: base-files\nVersion: 12.4+deb12u5\nArchitecture: amd64\n");
  // A checksum list beside the control files must not become a package; the comparison of the
  // whole set fails if it yields a deb component.
  testutil::WriteFile(status / "base-files.md5sums", "0123  etc/debian_version\n");
  // The colon after the epoch stays as it is in the expected URL, whereas the "+" of the other two
  // versions turns into %2B there.
  testutil::WriteFile(status / "libgcc-s1", "Package: libgcc-s1\nVersion: 1:12.2.0-14\nArchitecture: amd64\n");
  testutil::WriteFile(status / "tzdata", "Package: tzdata\nVersion: 2024a-0+deb12u1\nArchitecture: all\n");
  // HOME and TMPDIR of the run point at these two directories, so both have to exist before it
  // starts.
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "tmp");
  auto made = testutil::RunShell("cd " + ShellQuote(dir_.string()) + " && python3 " + ShellQuote(kMkImage) +
                                 " img.tar --layer layer");
  ASSERT_EQ(made.status, 0) << made.out << made.err;

  ASSERT_EQ(Run("container --image img.tar --outfile out.json",
                "HOME=" + ShellQuote((dir_ / "home").string()) + " TMPDIR=" + ShellQuote((dir_ / "tmp").string()) + " "),
            0)
      << Logs();
  std::ifstream in(dir_ / "out.json");
  auto doc = nlohmann::json::parse(in);
  std::set<std::string> got;
  // A report without components gives an empty set, so the test ends in a failed comparison that
  // shows the logs, not in an exception.
  for (const auto& c : doc.value("components", nlohmann::json::array())) {
    // URL and version are joined into one string, so a right URL with a wrong version still fails.
    // Components of other kinds are passed over.
    if (c.value("purl", "").starts_with("pkg:deb/")) got.insert(c.value("purl", "") + " " + c.value("version", ""));
  }
  EXPECT_EQ(got, (std::set<std::string>{
                     "pkg:deb/debian/base-files@12.4%2Bdeb12u5?arch=amd64&distro=bookworm 12.4+deb12u5",
                     "pkg:deb/debian/libgcc-s1@1:12.2.0-14?arch=amd64&distro=bookworm 1:12.2.0-14",
                     "pkg:deb/debian/tzdata@2024a-0%2Bdeb12u1?arch=all&distro=bookworm 2024a-0+deb12u1"}))
      << Logs();
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::distrolessCollector
