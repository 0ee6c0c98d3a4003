// Runs the built program on image tarballs the way a user does. The
// tarballs are made at test time by testdata/mkimage.py.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "internal/systeminfo/winhive_test.h"
#include "internal/artifacts/container/docprops_test.h"
#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using kestrix::testutil::ShellQuote;
using kestrix::testutil::Slurp;
using kestrix::artifacts::container::testing::kPrefix;
using kestrix::artifacts::container::testing::Props;
using kestrix::artifacts::container::testing::PropsOf;
using kestrix::artifacts::container::testing::Values;
const std::string kMkImage = std::string(KX_TESTDATA_DIR) + "/mkimage.py";
const std::string kAlterImage = std::string(KX_TESTDATA_DIR) + "/alterimage.py";


class ImageRun : public kestrix::testutil::ProgramRun {
 protected:
  ImageRun() : ProgramRun("kx-image-e2e-") {}
  void SetUp() override {
    ProgramRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!kestrix::testutil::HaveTool("python3")) GTEST_SKIP() << "python3 is needed to make image tarballs";
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
  }
  // A file of a layer folder.
  void Write(const std::string& layer, const std::string& rel, const std::string& content) {
    kestrix::testutil::WriteFile(dir_ / "layers" / layer / rel, content);
  }
  std::string LayerDir(const std::string& layer) { return (dir_ / "layers" / layer).string(); }
  // Runs mkimage.py; args name layers with --layer DIR and so on.
  void MakeImage(const std::string& out, const std::string& args) {
    auto r = kestrix::testutil::RunShell("cd " + ShellQuote(dir_) + " && python3 " + ShellQuote(kMkImage) + " " +
                                         ShellQuote(out) + " " + args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  std::string Env() const {
    return "HOME=" + ShellQuote((dir_ / "home").string()) + " TMPDIR=" + ShellQuote((dir_ / "tmp").string()) + " ";
  }
  int Scan(const std::string& image, const std::string& extra = "") {
    return Run("container --image " + ShellQuote(image) + " " + extra, Env());
  }
  nlohmann::json ScanDoc(const std::string& image, const std::string& extra = "") {
    EXPECT_EQ(Scan(image, "-o c.json " + extra), 0) << Logs();
    auto check = kestrix::testutil::Validate(dir_ / "c.json");
    EXPECT_EQ(check.status, 0) << "schema check\n" << check.err;
    return nlohmann::json::parse(Slurp(dir_ / "c.json"));
  }
  // Nothing of a run may stay behind in the work directory or TMPDIR.
  void ExpectNothingLeft() {
    fs::path work = dir_ / "home" / ".quillan-kestrix";
    if (fs::exists(work)) {
      EXPECT_TRUE(fs::is_empty(work)) << "left in " << work;
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  }
  // The two-layer image of the README example.
  void MakeTwoLayerImage(const std::string& out, const std::string& extra = "") {
    Write("base", "usr/lib/os-release", "ID=debian\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    Write("base", "bin/sh", "#!shell\n");
    Write("base", "usr/lib/x", "hidden by the top layer\n");
    Write("top", "usr/lib/.wh.x", "");
    Write("top", "docker-entrypoint.sh", "#!/bin/sh\nexec \"$@\"\n");
    kestrix::testutil::WriteFile(dir_ / "cfg.json",
                                 R"({"architecture":"amd64","config":{"WorkingDir":"/app",)"
                                 R"("Entrypoint":["/bin/sh","/docker-entrypoint.sh"]}})");
    MakeImage(out, "--layer layers/base --layer layers/top --config cfg.json " + extra);
  }
};

TEST_F(ImageRun, TwoLayerImageGivesItsPropertiesAndOperatingSystem) {
  MakeTwoLayerImage("img.tar");
  if (HasFatalFailure()) return;
  auto doc = ScanDoc("img.tar", "-q");
  const auto& subject = doc["metadata"]["component"];
  EXPECT_EQ(subject["type"], "container");
  EXPECT_EQ(subject["name"], "img.tar");
  auto props = PropsOf(subject);
  std::string configDigest;
  for (const auto& e : fs::directory_iterator(dir_)) {
    auto n = e.path().filename().string();
    if (n.size() == 64 + 5 && n.ends_with(".json")) configDigest = n.substr(0, 64);
  }
  // mkimage names the configuration after its digest; the scan hashes it itself.
  auto manifest = nlohmann::json::parse(
      kestrix::testutil::Capture("cd " + ShellQuote(dir_) + " && tar -xOf img.tar manifest.json"));
  std::string cfgName = manifest[0]["Config"];
  EXPECT_THAT(Values(props, "image_id"), ElementsAre("sha256:" + cfgName.substr(0, 64)));
  EXPECT_THAT(Values(props, "image_arch"), ElementsAre("amd64"));
  auto diffIDs = Values(props, "layer_diff_id");
  ASSERT_EQ(diffIDs.size(), 2u);
  auto cfg = nlohmann::json::parse(
      kestrix::testutil::Capture("cd " + ShellQuote(dir_) + " && tar -xOf img.tar " + ShellQuote(cfgName)));
  EXPECT_EQ(diffIDs[0], cfg["rootfs"]["diff_ids"][0]);  // base first
  EXPECT_EQ(diffIDs[1], cfg["rootfs"]["diff_ids"][1]);
  EXPECT_THAT(Values(props, "image:base_layer"), ElementsAre(diffIDs[0]));
  EXPECT_THAT(Values(props, "image:workdir"), ElementsAre("/app"));
  EXPECT_THAT(Values(props, "image:entrypoint:0"), ElementsAre("/bin"));
  EXPECT_THAT(Values(props, "image:entrypoint:1"), ElementsAre("/"));
  EXPECT_TRUE(Values(props, "image_author").empty());
  EXPECT_TRUE(Values(props, "image_docker_version").empty());

  ASSERT_EQ(doc["components"].size(), 1u);
  const auto& os = doc["components"][0];
  EXPECT_EQ(os["bom-ref"], "comp-2");
  EXPECT_EQ(os["type"], "operating-system");
  EXPECT_EQ(os["name"], "Debian GNU/Linux");
  EXPECT_THAT(doc.dump(), Not(HasSubstr("usr/lib/x")));
  ExpectNothingLeft();
}

TEST_F(ImageRun, PullSizeLimitsRejectTheImageBeforeAnyLayerIsRead) {
  MakeTwoLayerImage("img.tar");
  if (HasFatalFailure()) return;
  struct Case {
    std::string option, type, text;
  } cases[] = {
      {"--layer-max-pull-size 1", "[LayerMaxPullSizeExceeded]",
       "container image layer 1 of 2 (sha256:"},
      {"--image-max-pull-size 1", "[ImageMaxPullSizeExceeded]",
       "container image is 20480 compressed bytes across 2 layers, which exceeds the configured image pull size limit "
       "of 1 bytes; the image was rejected before any layer data was downloaded"},
      // Both exceeded: the layer limit speaks.
      {"--image-max-pull-size 1 --layer-max-pull-size 1", "[LayerMaxPullSizeExceeded]",
       "which exceeds the configured layer pull size limit of 1 bytes; the image was rejected before any layer data "
       "was downloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(Scan("img.tar", c.option + " -o c.json"), 1);
    EXPECT_THAT(last_.err, HasSubstr(c.type + ": "));
    EXPECT_THAT(last_.err, HasSubstr(c.text));
    EXPECT_THAT(Logs(), Not(HasSubstr("Processing layer")));
    EXPECT_FALSE(fs::exists(dir_ / "c.json"));
    ExpectNothingLeft();
  }
  // Limits at the exact sizes pass.
  EXPECT_EQ(Scan("img.tar", "--layer-max-pull-size 10240 --image-max-pull-size 20480 -o c.json"), 0) << Logs();
  EXPECT_THAT(Logs(), HasSubstr("container image pull size is 20480 compressed bytes across 2 layers, within the "
                                "configured limits"));
}

TEST_F(ImageRun, CompressedImageTarballIsRefusedWithTheMimeTypeLine) {
  MakeTwoLayerImage("img.tar");
  if (HasFatalFailure()) return;
  ASSERT_EQ(kestrix::testutil::Sh("gzip -n " + ShellQuote((dir_ / "img.tar").string())), 0);
  EXPECT_EQ(Scan("img.tar.gz", "-o c.json -v"), 1);
  EXPECT_THAT(last_.err, HasSubstr("expected MIME type to be 'application/x-tar' but received 'application/gzip'"));
  // The file named is the answer: neither the engine nor a registry is asked.
  EXPECT_THAT(last_.err, HasSubstr("[InvalidImageFormat]: failed to load image from tarball img.tar.gz: provided "
                                   "file is not a tape archive: img.tar.gz is gzip-compressed; unpack it first"));
  EXPECT_THAT(Logs(), Not(HasSubstr("checking if image exists in the local Docker daemon")));
  EXPECT_THAT(Logs(), Not(HasSubstr("checking if image can be downloaded from a remote registry")));
  ExpectNothingLeft();
}

TEST_F(ImageRun, CompressedLayersAndDigestNamedBlobs) {
  Write("base", "etc/os-release", "ID=alpine\nNAME=\"Alpine Linux\"\nVERSION_ID=3.19.1\n");
  Write("mid", "a/b", "b\n");
  Write("top", "a/c", "c\n");
  if (!kestrix::testutil::HaveTool("zstd")) GTEST_SKIP() << "zstd is needed for the zstd layer";
  MakeImage("img.tar", "--layer-gzip layers/base --layer-zstd layers/mid --layer layers/top --layer-name-digests");
  auto doc = ScanDoc("img.tar", "-q");
  EXPECT_EQ(doc["components"][0]["name"], "Alpine Linux");
  EXPECT_EQ(Values(PropsOf(doc["metadata"]["component"]), "layer_diff_id").size(), 3u);
  ExpectNothingLeft();
}

TEST_F(ImageRun, ScratchImageIsUnknownOrScratchWithItsSignals) {
  Write("only", "app/x", "payload\n");
  MakeImage("img.tar", "--layer layers/only");
  auto plain = ScanDoc("img.tar", "-q");
  ASSERT_EQ(plain["components"].size(), 1u);
  EXPECT_EQ(plain["components"][0]["name"], "unknown");
  auto scratch = ScanDoc("img.tar", "-q --enable-scratch-heuristics");
  const auto& os = scratch["components"][0];
  EXPECT_EQ(os["name"], "scratch");
  std::vector<std::string> names;
  for (const auto& [n, v] : PropsOf(os)) {
    names.push_back(n);
    EXPECT_EQ(v, "true");
  }
  EXPECT_THAT(names, ElementsAre(kPrefix + "scratch:heuristic:missing_lib_dir",
                                 kPrefix + "scratch:heuristic:missing_bin_dir",
                                 kPrefix + "scratch:heuristic:missing_var_dir",
                                 kPrefix + "scratch:heuristic:missing_shell"));
  ExpectNothingLeft();
}

TEST_F(ImageRun, WindowsImageIsIdentifiedFromItsStagedSoftwareHive) {
  Write("base", "Files/Windows/System32/config/SOFTWARE",
        kestrix::systeminfo::testing::VersionHive("20348", "Windows Server 2022 Datacenter"));
  Write("top", "Files/app/readme.txt", "hello\n");
  kestrix::testutil::WriteFile(dir_ / "cfg.json", R"({"os":"windows","os.version":"10.0.20348.2113"})");
  MakeImage("img.tar", "--layer layers/base --layer layers/top --config cfg.json");
  auto doc = ScanDoc("img.tar", "-q");
  const auto& os = doc["components"][0];
  EXPECT_EQ(os["type"], "operating-system");
  EXPECT_EQ(os["name"], "Windows Server 2022 Datacenter");
  EXPECT_EQ(os["version"], "10.0.20348.0");
  ExpectNothingLeft();
}

TEST_F(ImageRun, LayersModeTagsPackagesWithTheirLayer) {
  Write("base", "etc/os-release", "ID=debian\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  Write("base", "var/lib/dpkg/status",
        "Package: hello\nStatus: install ok installed\nVersion: 2.10-3\nArchitecture: amd64\n\n");
  Write("top", "srv/readme", "x\n");
  MakeImage("img.tar", "--layer layers/base --layer layers/top");
  auto layerOf = [](const nlohmann::json& doc) {
    for (const auto& c : doc["components"]) {
      if (c.value("name", "") == "hello") {
        auto v = Values(PropsOf(c), "layer_diff_id");
        return v.empty() ? std::string("none") : v.back();
      }
    }
    return std::string("missing");
  };
  // The squashed pass's layer value is not written to the document.
  auto squashed = ScanDoc("img.tar", "-q");
  EXPECT_EQ(layerOf(squashed), "none");
  auto layered = ScanDoc("img.tar", "-q --layers");
  auto base = Values(PropsOf(layered["metadata"]["component"]), "layer_diff_id");
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(layerOf(layered), base.front());
  ExpectNothingLeft();
}

TEST_F(ImageRun, BrokenImagesFailWithTheirTypes) {
  Write("base", "etc/hostname", "box\n");
  Write("top", "etc/motd", "hi\n");
  struct Case {
    std::string args, want;
  } cases[] = {
      {"--wrong-diff-id 1", "[ImageValidationFailure]: failed to unpack layer sha256:" + std::string(64, '0') +
                                " [1/2] of image tarball bad.tar: error verifying sha256 checksum after reading 10240 "
                                "bytes; got "},
      {"--drop-diff-id",
       "[UnsupportedImageFormat]: the number of layers (2) and diff ids in config file (1) don't match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    MakeImage("bad.tar", "--layer layers/base --layer layers/top " + c.args);
    EXPECT_EQ(Scan("bad.tar", "-o c.json"), 1);
    EXPECT_THAT(last_.err, HasSubstr(c.want));
    EXPECT_FALSE(fs::exists(dir_ / "c.json"));
    ExpectNothingLeft();
  }
  // Tarballs that cannot be read name their own fault; the file name is
  // never taken for an image reference.
  MakeImage("img.tar", "--layer layers/base --layer layers/top --layer-name-digests");
  ASSERT_EQ(kestrix::testutil::Sh("cd " + ShellQuote(dir_) + " && head -c 6000 img.tar > cut.tar && python3 " +
                                  ShellQuote(kAlterImage) + " img.tar two.tar two-images && python3 " +
                                  ShellQuote(kAlterImage) + " img.tar digest.tar config-digest"),
            0);
  struct Broken {
    std::string file, want;
  } broken[] = {
      {"cut.tar", "[InvalidImageFormat]: failed to load image from tarball cut.tar: unexpected EOF"},
      {"two.tar", "[InvalidImageFormat]: failed to load image from tarball two.tar: the image tarball holds 2 "
                  "images; exactly one is needed"},
      {"digest.tar", "[ImageValidationFailure]: failed to load image from tarball digest.tar: error verifying "
                     "sha256 checksum after reading "},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.file);
    EXPECT_EQ(Scan(b.file, "-o c.json -v"), 1);
    EXPECT_THAT(last_.err, HasSubstr(b.want));
    EXPECT_THAT(Logs(), Not(HasSubstr("checking if image exists in the local Docker daemon")));
    EXPECT_THAT(Logs(), Not(HasSubstr("checking if image can be downloaded from a remote registry")));
    ExpectNothingLeft();
  }
}

TEST_F(ImageRun, UserInfoOfAReferenceIsMaskedEverywhere) {
  EXPECT_EQ(Scan("https://alice:S3cr3t@127.0.0.1:9/x:1", "-o c.json -v"), 1);
  EXPECT_THAT(Logs(), Not(HasSubstr("S3cr3t")));
  EXPECT_THAT(last_.err, HasSubstr("alice:xxxxx@127.0.0.1:9/x:1"));
}

TEST_F(ImageRun, PlatformThatTheImageDoesNotHaveIsSaid) {
  MakeTwoLayerImage("img.tar");
  if (HasFatalFailure()) return;
  EXPECT_EQ(Scan("img.tar", "-o c.json --platform linux/arm64"), 0) << Logs();
  EXPECT_THAT(last_.err, HasSubstr("the image img.tar is built for linux/amd64, not for the requested platform "
                                   "linux/arm64; scanning linux/amd64"));
  EXPECT_EQ(Scan("img.tar", "-o c.json --platform linux/amd64"), 0) << Logs();
  EXPECT_THAT(Logs(), Not(HasSubstr("not for the requested platform")));
  // A value that names no platform is said, as on the registry road; the
  // tarball's image is scanned as it is built.
  struct Case {
    std::string value, parseError;
  } malformed[] = {{"a/b/c/d", "failed to parse platform option: too many slashes in platform spec: a/b/c/d"},
                   {"arm64", ""}};
  for (const auto& c : malformed) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Scan("img.tar", "-o c.json --platform " + c.value), 0) << Logs();
    if (!c.parseError.empty()) {
      EXPECT_THAT(last_.err, HasSubstr(c.parseError));
    }
    EXPECT_THAT(last_.err, HasSubstr("Received malformed platform for container image: '" + c.value +
                                     "'; the image img.tar is scanned as it is built, for linux/amd64."));
  }
}

// A path that names an entry of the file system is the user's image: its
// own cause is the answer, and neither the engine nor a registry is asked.
TEST_F(ImageRun, ExistingEntriesThatAreNoImageTarballFailWithTheirOwnCause) {
  fs::create_directories(dir_ / "oci");
  kestrix::testutil::WriteFile(dir_ / "oci/oci-layout", R"({"imageLayoutVersion":"1.0.0"})");
  kestrix::testutil::WriteFile(dir_ / "oci/index.json", R"({"schemaVersion":2,"manifests":[]})");
  kestrix::testutil::WriteFile(dir_ / "saved/manifest.json", "[]");
  fs::create_directories(dir_ / "plain");
  fs::create_symlink("nowhere.tar", dir_ / "dangling");
  ASSERT_EQ(kestrix::testutil::Sh("cd " + ShellQuote(dir_) + " && mkfifo fifo && python3 -c 'import socket; "
                                  "socket.socket(socket.AF_UNIX).bind(\"sock\")'"),
            0);
  struct Case {
    std::string path, want;
  } cases[] = {
      {"oci", "oci is an OCI image layout folder, and image layout folders are not read: copy it into an image "
              "tarball first (skopeo copy oci:DIR docker-archive:IMAGE.tar) and name IMAGE.tar"},
      {"saved", "saved is a directory holding an unpacked image tarball, and image folders are not read: pack it "
                "first (tar -cf IMAGE.tar -C DIR .) and name IMAGE.tar"},
      {"plain", "plain is a directory, not an image tarball: an image layout folder is not read"},
      {"fifo", "fifo is not a regular file: it is a named pipe, and an image tarball must be a regular file"},
      {"sock", "sock is not a regular file: it is a socket, and an image tarball must be a regular file"},
      {"dangling", "dangling is a symbolic link whose target cannot be read: stat dangling: no such file or "
                   "directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Scan(c.path, "-o c.json -v"), 1);
    EXPECT_THAT(last_.err, HasSubstr("failed to load image from tarball " + c.path + ": " + c.want));
    EXPECT_THAT(Logs(), Not(HasSubstr("checking if image exists in the local Docker daemon")));
    EXPECT_THAT(Logs(), Not(HasSubstr("checking if image can be downloaded from a remote registry")));
    EXPECT_FALSE(fs::exists(dir_ / "c.json"));
    ExpectNothingLeft();
  }
}

// A layer that cannot be read fails the run naming the layer, the image
// tarball and the entry it was reading.
TEST_F(ImageRun, ADamagedLayerIsNamedWithItsImage) {
  Write("base", "etc/os-release", "ID=alpine\n");
  // Content that does not compress, so that half the blob ends inside it.
  std::string noise(200000, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  Write("base", "usr/lib/big", noise);
  std::string tarCmd = "cd " + ShellQuote(LayerDir("base")) + " && tar -cf - etc usr | gzip -n > ../base.tar.gz";
  ASSERT_EQ(kestrix::testutil::Sh(tarCmd), 0);
  std::string gz = Slurp(dir_ / "layers/base.tar.gz");
  kestrix::testutil::WriteFile(dir_ / "layers/cut.tar.gz", gz.substr(0, gz.size() / 2));
  MakeImage("img.tar", "--layer-tar layers/cut.tar.gz");
  if (HasFatalFailure()) return;
  EXPECT_EQ(Scan("img.tar", "-o c.json"), 1);
  EXPECT_THAT(last_.err, HasSubstr("[InvalidImageFormat]: failed to unpack layer sha256:"));
  EXPECT_THAT(last_.err, HasSubstr(" [1/1] of image tarball img.tar at entry \"usr/lib/big\": unexpected EOF"));
  EXPECT_FALSE(fs::exists(dir_ / "c.json"));
  ExpectNothingLeft();
}

// The purls of a document, once per component.
std::multiset<std::string> Purls(const nlohmann::json& doc) {
  std::multiset<std::string> out;
  for (const auto& c : doc["components"]) {
    if (c.contains("purl") && c["type"] != "operating-system") out.insert(c["purl"].get<std::string>());
  }
  return out;
}

// Links in a staged image follow the rule of every other target: resolved
// inside the root and never a second entry for their target.
TEST_F(ImageRun, LinksInAnImageGiveWhatAVolumeScanOfTheTreeGives) {
  Write("base", "usr/lib/os-release", "ID=debian\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  Write("base", "etc/os-release", "");
  fs::remove(dir_ / "layers/base/etc/os-release");
  fs::create_symlink("../usr/lib/os-release", dir_ / "layers/base/etc/os-release");
  Write("base", "var/lib/dpkg/status",
        "Package: libcommons-lang3-java\nStatus: install ok installed\nVersion: 3.12.0-2\nArchitecture: all\n\n");
  fs::create_directories(dir_ / "layers/base/usr/share/java");
  ASSERT_EQ(kestrix::testutil::Sh(
                "cd " + ShellQuote((dir_ / "layers/base/usr/share/java").string()) +
                " && python3 -c 'import zipfile; z = zipfile.ZipFile(\"commons-lang3-3.12.0.jar\", \"w\"); "
                "z.writestr(\"META-INF/MANIFEST.MF\", \"Manifest-Version: 1.0\\n\"); "
                "z.writestr(\"META-INF/maven/org.apache.commons/commons-lang3/pom.properties\", "
                "\"groupId=org.apache.commons\\nartifactId=commons-lang3\\nversion=3.12.0\\n\"); z.close()'"
                " && ln -s commons-lang3-3.12.0.jar commons-lang3.jar"),
            0);
  Write("base", "usr/lib/node_modules/lodash/package.json", R"({"name":"lodash","version":"4.17.21"})");
  fs::create_directories(dir_ / "layers/base/usr/lib/node_modules/lodash-es");
  fs::create_symlink("../lodash/package.json", dir_ / "layers/base/usr/lib/node_modules/lodash-es/package.json");
  MakeImage("img.tar", "--layer layers/base");
  if (HasFatalFailure()) return;

  auto image = ScanDoc("img.tar");
  std::string imageLogs = Logs();
  EXPECT_EQ(Run("volume --path " + ShellQuote(LayerDir("base")) + " -o v.json", Env()), 0) << Logs();
  auto volume = nlohmann::json::parse(Slurp(dir_ / "v.json"));
  EXPECT_EQ(Purls(image), Purls(volume));
  EXPECT_EQ(Purls(image).count("pkg:maven/org.apache.commons/commons-lang3@3.12.0"), 1u) << image.dump(1);
  EXPECT_EQ(Purls(image).count("pkg:npm/lodash@4.17.21"), 1u) << image.dump(1);
  EXPECT_THAT(imageLogs, Not(HasSubstr("Malformed")));
  // Identification reads /etc/os-release through its link.
  EXPECT_EQ(image["metadata"]["component"]["name"], "img.tar");
  ExpectNothingLeft();
}

// /var/log/lastlog and database files are often sparse, and GNU tar keeps
// them so: the image gives what a scan of its unpacked root gives.
TEST_F(ImageRun, ASparseFileInALayerCostsNothingElseOfTheLayer) {
  if (!kestrix::testutil::HaveTool("tar")) GTEST_SKIP() << "GNU tar is needed to write sparse layers";
  fs::path root = dir_ / "layers/root";
  Write("root", "etc/os-release", "ID=debian\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  Write("root", "var/lib/dpkg/status",
        "Package: hello\nStatus: install ok installed\nVersion: 2.10-3\nArchitecture: amd64\n\n"
        "Package: tzdata\nStatus: install ok installed\nVersion: 2024a-0+deb12u1\nArchitecture: all\n\n");
  Write("root", "usr/lib/node_modules/lodash/package.json", R"({"name":"lodash","version":"4.17.21"})");
  // 12 runs of data far apart, as lastlog has them with high user ids.
  fs::create_directories(root / "var/log");
  ASSERT_EQ(kestrix::testutil::Sh("python3 -c 'import sys\nf = open(sys.argv[1], \"wb\")\n"
                                  "for i in range(12):\n    f.seek(i * 100000 + 7); f.write(b\"L\" * 292)\n"
                                  "f.truncate(1250000)' " +
                                  ShellQuote((root / "var/log/lastlog").string())),
            0)
      << "making the sparse file";
  auto volumeDoc = [&] {
    EXPECT_EQ(Run("volume --path " + ShellQuote(root.string()) + " -o v.json", Env()), 0) << Logs();
    return nlohmann::json::parse(Slurp(dir_ / "v.json"));
  }();
  ASSERT_EQ(Purls(volumeDoc).size(), 3u) << volumeDoc.dump(1);
  for (const char* format : {"--format=gnu", "--format=posix"}) {
    SCOPED_TRACE(format);
    // The sparse file first, so that every other entry comes after it.
    ASSERT_EQ(kestrix::testutil::Sh("tar -C " + ShellQuote(root.string()) + " " + format +
                                    " --sparse -cf " + ShellQuote((dir_ / "layer.tar").string()) +
                                    " var/log/lastlog etc var/lib usr"),
              0);
    MakeImage("img.tar", "--layer-tar layer.tar");
    if (HasFatalFailure()) return;
    auto image = ScanDoc("img.tar", "-q");
    EXPECT_EQ(Purls(image), Purls(volumeDoc)) << image.dump(1);
    EXPECT_EQ(image["components"][0]["name"], "Debian GNU/Linux");
    ExpectNothingLeft();
  }
}

// The image tarball itself with a layer stored sparse (tar --sparse over an
// unpacked docker save whose layer has long zero runs): refused by name.
TEST_F(ImageRun, ALayerStoredSparseInTheImageTarballIsRefusedByName) {
  if (!kestrix::testutil::HaveTool("tar")) GTEST_SKIP() << "GNU tar is needed to write sparse archives";
  Write("base", "etc/hostname", "box\n");
  Write("base", "zeros", std::string(1 << 20, '\0'));
  MakeImage("img.tar", "--layer layers/base");
  if (HasFatalFailure()) return;
  ASSERT_EQ(kestrix::testutil::Sh("cd " + ShellQuote(dir_) + " && mkdir saved && tar -C saved -xf img.tar && "
                                  "for f in saved/*/layer.tar; do cp --sparse=always $f $f.s && mv $f.s $f; done && "
                                  "tar --sparse -C saved -cf sparse.tar ."),
            0);
  EXPECT_EQ(Scan("sparse.tar", "-o c.json"), 1);
  EXPECT_THAT(last_.err, HasSubstr("failed to load image from tarball sparse.tar: file "));
  EXPECT_THAT(last_.err, HasSubstr("/layer.tar in the image tarball is stored as a sparse file, which is not read; "
                                   "pack the image tarball without tar's --sparse option"));
  ExpectNothingLeft();
}

// Interrupting a scan of a large image removes its staging directory.
TEST_F(ImageRun, SignalsEndTheScanAndRemoveTheStagingDirectory) {
  Write("base", "etc/hostname", "box\n");
  // 4 GiB of zeros in a small tarball keep the scan busy for seconds.
  MakeImage("big.tar", "--layer layers/base --zero-layer 4294967296");
  if (HasFatalFailure()) return;
  for (const auto& [sig, word] : {std::pair<std::string, std::string>{"INT", "interrupt"}, {"TERM", "terminated"}}) {
    SCOPED_TRACE(sig);
    // The program itself runs in the background, not a subshell around it.
    std::string script = "cd " + ShellQuote(dir_) + " || exit 9; " + Env() + ShellQuote(kestrix::testutil::ProgramPath()) +
                         " container --image big.tar -o c.json > run.log 2>&1 & pid=$!; "
                         "for i in $(seq 1 400); do grep -q 'Processing layer' run.log && break; sleep 0.025; done; "
                         "kill -" + sig + " $pid; wait $pid; echo status=$?";
    auto r = kestrix::testutil::RunShell(script);
    std::string log = Slurp(dir_ / "run.log");
    EXPECT_THAT(r.out, HasSubstr("status=1")) << log;
    EXPECT_THAT(log, HasSubstr("process has been terminated with the following status: " + word));
    EXPECT_FALSE(fs::exists(dir_ / "c.json"));
    ExpectNothingLeft();
  }
  // The time limit ends the run in the middle of the unpacking, and the staging directory goes too.
  EXPECT_EQ(Scan("big.tar", "-t 1 -o c.json"), 1);
  EXPECT_THAT(last_.err, HasSubstr("TimeLimitExceeded"));
  ExpectNothingLeft();
}

}  // namespace
