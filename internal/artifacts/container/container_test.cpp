#include "internal/artifacts/container/container.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "internal/artifacts/container/engine.h"
#include "internal/artifacts/container/errors.h"
#include "internal/artifacts/container/reference.h"
#include "internal/stagingdir/stagingdir.h"
#include "internal/testutil/env.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"
#include "internal/artifacts/container/loader.h"
#include "internal/artifacts/container/decompress.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"
#include "internal/packageurl/packageurl.h"
#include "internal/testutil/logcapture.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::artifacts::container {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::pair<std::string, std::string> TypeAndText(const Error& e) {
  auto* k = e.As<sbomclient::KestrixError>();
  if (k == nullptr) return {"(untyped)", e.Message()};
  return {k->ErrorType, k->ErrorMsg};
}

TEST(ErrorMapping, KnownMessagesRegistryCodesAndDefaults) {
  struct Case {
    Error err;
    std::string type;
  } cases[] = {
      {Error::New("error verifying sha256 checksum after reading 10 bytes; got \"sha256:ab\", want \"sha256:cd\""),
       "ImageValidationFailure"},
      {Error::New("error verifying size; got 1, want 2"), "ImageValidationFailure"},
      {Error::New("GET x: Content-Length header 12 does not match expected size 13"), "ImageValidationFailure"},
      {Error::New("found non-hex character in hash: zz"), "ImageValidationFailure"},
      {Error::New("archive/tar: invalid tar header"), "InvalidImageFormat"},
      {Errorf("reading layer: %w", ErrGzipChecksum()), "InvalidImageFormat"},
      {Error::New("unexpected EOF"), "InvalidImageFormat"},
      {Error::New("json: cannot unmarshal number into field ConfigFile.os of type string"), "InvalidImageFormat"},
      {Error::New("invalid character 'x' looking for beginning of value"), "InvalidImageFormat"},
      {Error::New("unsupported MediaType: \"application/x\""), "ErrUnsupportedMediaType"},
      {Error::New("write /x: no space left on device"), "NoStorageSpaceLeft"},
      {Error::New("MANIFEST_INACCESSIBLE: The requested image is in an inaccessible state"),
       "ImageManifestInaccessible"},
      {Error::New("something else"), "DefaultType"},
      // Only a whole verification message counts.
      {Error::New("error verifying size; got 1, want 2 and more"), "DefaultType"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Message());
    auto [type, text] = TypeAndText(convertToKestrixError(c.err, "DefaultType", "default text"));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(text, c.type == "DefaultType" ? "default text" : c.err.Message());
  }
}

TEST(ErrorMapping, TypedErrorsPassAndRegistryDiagnosticsDecide) {
  Error typed = sbomclient::NewKestrixError("UnsupportedImageFormat", "counts differ");
  EXPECT_EQ(convertToKestrixError(Errorf("walk: %w", typed), "ArtifactTraversalFailed", "x"), typed);

  Error reg = Error::Make<RegistryResponseError>(
      "GET https://registry/v2/x: TOOMANYREQUESTS; DENIED: access",
      std::vector<RegistryDiagnostic>{{"TOOMANYREQUESTS", "slow down"}, {"DENIED", "access"}});
  auto [type, text] = TypeAndText(convertToKestrixError(reg, "ImageDownloadFailed", "d"));
  EXPECT_EQ(type, "ImageRegistryAccessDenied");
  EXPECT_EQ(text, "failed to load image from a container registry: GET https://registry/v2/x: TOOMANYREQUESTS; "
                  "DENIED: access");
  Error unknown = Error::Make<RegistryResponseError>("x", std::vector<RegistryDiagnostic>{{"TOOMANYREQUESTS", ""}});
  EXPECT_EQ(TypeAndText(convertToKestrixError(unknown, "ImageDownloadFailed", "d")).first, "ImageDownloadFailed");
}

Manifest WithSizes(std::vector<std::int64_t> sizes) {
  Manifest m;
  for (auto s : sizes) m.Layers.push_back({kDockerLayerMediaType, s, {"sha256", std::string(64, 'a')}});
  return m;
}

TEST(PullSizeLimits, Table) {
  struct Case {
    std::int64_t image, layer;
    std::vector<std::int64_t> sizes;
    std::string type;  // empty: passes
    std::string text;
  } cases[] = {
      {0, 0, {-1}, "", ""},  // no limit: not even looked at
      {0, 10, {10, 10}, "", ""},
      {0, 10, {10, 11}, "LayerMaxPullSizeExceeded",
       "container image layer 2 of 2 (sha256:" + std::string(64, 'a') +
           ") is 11 compressed bytes, which exceeds the configured layer pull size limit of 10 bytes; the image was "
           "rejected before any layer data was downloaded"},
      {20, 0, {10, 10}, "", ""},
      {19, 0, {10, 10}, "ImageMaxPullSizeExceeded",
       "container image is 20 compressed bytes across 2 layers, which exceeds the configured image pull size limit "
       "of 19 bytes; the image was rejected before any layer data was downloaded"},
      {1, 1, {5}, "LayerMaxPullSizeExceeded", ""},
      {0, 100, {5, -3}, "InvalidImageFormat",
       "container image manifest declares a negative size (-3 bytes) for layer 2 of 2"},
      {100, 0, {INT64_MAX, 1}, "InvalidImageFormat",
       "container image manifest declares layer sizes that overflow a 64-bit total at layer 2 of 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.image << "/" << c.layer);
    auto m = WithSizes(c.sizes);
    Error e = pullSizeLimits{c.image, c.layer}.enforce(&m);
    if (c.type.empty()) {
      EXPECT_FALSE(e) << e.Message();
      continue;
    }
    auto [type, text] = TypeAndText(e);
    EXPECT_EQ(type, c.type);
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
  }
  EXPECT_FALSE((pullSizeLimits{1, 1}.enforce(nullptr)));
}

TEST(MediaTypes, AcceptedOnes) {
  EXPECT_TRUE(isAcceptedConfigMediaType("application/vnd.oci.image.config.v1+json"));
  EXPECT_FALSE(isAcceptedConfigMediaType("application/vnd.docker.distribution.manifest.v2+json"));
  EXPECT_TRUE(isAcceptedLayerMediaType("application/vnd.docker.image.rootfs.foreign.diff.tar.gzip"));
  EXPECT_TRUE(isAcceptedLayerMediaType(kOCIZstdLayerMediaType));
  EXPECT_FALSE(isAcceptedLayerMediaType("application/vnd.oci.image.layer.nondistributable.v1.tar+zstd"));
}

TEST(Paths, ContainerAndWindowsForms) {
  struct Case {
    std::string in, want;
  } container[] = {{"C:\\Windows\\Temp", "/Files/Windows/Temp"}, {"c:/x", "/Files/x"}, {"d:/data", "/data"},
                   {"E:\\x", "/x"},  {"/usr/lib", "/usr/lib"},  {"x", "x"}};
  for (const auto& c : container) EXPECT_EQ(normalizePathForContainer(c.in), c.want) << c.in;
  EXPECT_EQ(normalizePathForWindows("/Files/Windows/System32/x.dll"), "C:\\Windows\\System32\\x.dll");
  EXPECT_EQ(normalizePathForWindows("/Hives/SOFTWARE_BASE"), "\\Hives\\SOFTWARE_BASE");
}

TEST(Properties, MetadataAndEntrypointInOrder) {
  imageMetadata m{"sha256:c", "arm64", "", "", "sha256:1", {"sha256:1", "sha256:2", "sha256:3"}};
  std::vector<std::string> names;
  for (const auto& p : convertImageMetadataToArtifactProperties(m)) names.push_back(p.Name + "=" + p.Value);
  const std::string P = "pelnor:quillan:sbom_generator:";
  EXPECT_THAT(names, ElementsAre(P + "image_id=sha256:c", P + "image_arch=arm64", P + "layer_diff_id=sha256:1",
                                 P + "layer_diff_id=sha256:2", P + "layer_diff_id=sha256:3",
                                 P + "image:base_layer=sha256:1"));
  names.clear();
  for (const auto& p : convertImageEntrypointMetadataToArtifactProperties("", {"/bin", "", "/"}, {"/usr"})) {
    names.push_back(p.Name + "=" + p.Value);
  }
  // An empty directory uses up no number.
  EXPECT_THAT(names, ElementsAre(P + "image:entrypoint:0=/bin", P + "image:entrypoint:1=/", P + "image:cmd:0=/usr"));
}

findings::PackageFindingPtr Pkg(const std::string& name, const std::string& layer) {
  auto f = findingFactory::NewPackageFinding(name, "library");
  f->SetPURL(packageurl::NewPackageURL("deb", "debian", name, "1"));
  if (!layer.empty()) f->AppendComponentProperty({{"pelnor:quillan:sbom_generator:layer_diff_id", layer}});
  return f;
}

TEST(Prune, KeepsLayeredFindingsThatAreStillInstalled) {
  auto rec = std::make_shared<testutil::LogCapture>();
  logger::SetLogger(rec);
  auto squashed = Pkg("a", "squashed_layer");
  auto layeredA = Pkg("a", "sha256:1");
  auto layeredB = Pkg("b", "sha256:2");
  auto none = Pkg("c", "");
  auto mixed = PruneUninstalledPackages({squashed, layeredA, layeredB, none});
  EXPECT_THAT(mixed, ElementsAre(layeredA));
  // One kind alone leaves the list as it is; a finding without a layer is only reported.
  auto alone = PruneUninstalledPackages({squashed, none});
  EXPECT_THAT(alone, ElementsAre(squashed, none));
  int warned = 0;
  for (const auto& l : rec->Lines()) warned += l.starts_with("W:received component without layer ID property: ");
  EXPECT_EQ(warned, 2);
  logger::SetLogger(nullptr);
}

TEST(Redaction, UserInfoIsMaskedAndDigestsStay) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://alice:S3cr3t@host/x:1", "https://alice:xxxxx@host/x:1"},
      {"stat https://alice:S3cr3t@host/x:1: no such file or directory",
       "stat https://alice:xxxxx@host/x:1: no such file or directory"},
      {"could not parse reference: alice:S3cr3t@host/x:1: bad", "could not parse reference: alice:xxxxx@host/x:1: bad"},
      {"http://token@host/x", "http://xxxxx@host/x"},
      {"https://alice:p@ss@host/x", "https://alice:xxxxxxxxxx@host/x"},
      {"alpine@sha256:" + std::string(64, 'a'), "alpine@sha256:" + std::string(64, 'a')},
      {"registry:5000/team/app:1", "registry:5000/team/app:1"},
      {"no reference here", "no reference here"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUserInfo(c.in), c.want) << c.in;
}

// An engine that hands out a fixed export, or fails the way it is told.
class stubEngine final : public EngineClient {
 public:
  stubEngine(Error fail, std::vector<std::string>* asked) : fail_(std::move(fail)), asked_(asked) {}
  Result<ReadFn> ImageSave(const std::vector<std::string>&) override {
    asked_->push_back("local");
    if (fail_) return fail_;
    auto left = std::make_shared<int>(4);
    return ReadFn([left](char* buf, std::size_t n) -> Result<std::size_t> {
      if (*left == 0) return std::size_t{0};
      --*left;
      std::size_t k = std::min<std::size_t>(n, 512);
      std::memset(buf, 'x', k);
      return k;
    });
  }
  Error Close() override { return {}; }

 private:
  Error fail_;
  std::vector<std::string>* asked_;
};

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testutil::MakeTempDir("kx-loader-");
    env_ = std::make_unique<testutil::ScopedEnv>("HOME", home_.c_str());
    ASSERT_FALSE(stagingdir::InitStagingDirectory());
  }
  void TearDown() override {
    (void)stagingdir::DeleteStagingDirectory();
    testutil::RemoveTree(home_);
  }
  // Loads cfg.PathToInputArtifact; asked names the sources that were asked.
  Result<imageLoader::Loaded> Load(const std::string& ref, Error engineFails = {}, bool haveEngine = true) {
    cfg_.PathToInputArtifact = ref;
    ImageBackends b;
    if (haveEngine) {
      b.newEngineClient = [this, engineFails]() -> Result<std::unique_ptr<EngineClient>> {
        return std::unique_ptr<EngineClient>(std::make_unique<stubEngine>(engineFails, &asked_));
      };
    }
    b.fetchRemote = [this](const std::string&, const config::Config&) -> Result<std::shared_ptr<Image>> {
      asked_.push_back("remote");
      return Error::New("GET https://index.docker.io/v2/: Could not resolve host");
    };
    imageLoader l(cfg_, b);
    return l.loadImage();
  }
  config::Config cfg_;
  std::vector<std::string> asked_;
  std::string home_;
  std::unique_ptr<testutil::ScopedEnv> env_;
};

TEST_F(Loader, AnUnreadableTarballNamedByTheUserIsTheAnswer) {
  struct Case {
    std::string content, type;
  } cases[] = {
      // Cut short: the header claims more than the file holds.
      {std::string("manifest.json").append(99, '\0') + "0000644" + std::string(1, '\0'), "InvalidImageFormat"},
      {"not an image at all\n", "InvalidImageFormat"},
  };
  for (const auto& c : cases) {
    std::string path = home_ + "/img.tar";
    testutil::WriteFile(path, c.content);
    asked_.clear();
    auto r = Load(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(FinalSourceOf(r.error()), "tarball") << r.error().Message();
    // Neither the engine nor a registry is asked.
    EXPECT_THAT(asked_, IsEmpty());
    Error typed = convertToKestrixError(r.error(), "InvalidImageFormat", "");
    EXPECT_EQ(TypeAndText(typed).first, c.type) << r.error().Message();
  }
}

TEST_F(Loader, OnlyAMissingImageOrEngineGoesOnToTheRegistry) {
  // The export cannot be written: the disk is full.
  std::string full = stagingdir::GetStagingRoot() + "/image.tar";
  ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
  auto r = Load("team/app:1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FinalSourceOf(r.error()), "local");
  EXPECT_THAT(asked_, ElementsAre("local"));
  EXPECT_EQ(TypeAndText(convertToKestrixError(r.error(), "ImageDownloadFailed", "")).first, "NoStorageSpaceLeft");
  ::unlink(full.c_str());

  struct Case {
    Error fail;
    bool final;
  } cases[] = {
      {Error::Wrap("Error response from daemon: No such image: team/app:1", ErrEngineNoSuchImage()), false},
      {Error::Wrap("Cannot connect to the Docker daemon", ErrEngineUnreachable()), false},
      {Error::New("Error response from daemon: write /var/lib/docker/tmp/x: no space left on device"), true},
  };
  for (const auto& c : cases) {
    asked_.clear();
    auto e = Load("team/app:1", c.fail);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(FinalSourceOf(e.error()).empty(), !c.final) << e.error().Message();
    if (c.final) {
      EXPECT_THAT(asked_, ElementsAre("local"));
    } else {
      EXPECT_THAT(asked_, ElementsAre("local", "remote"));
    }
  }
  asked_.clear();
  EXPECT_THAT(Load("team/app:1", {}, false), ::kestrix::testutil::HasMessage("GET https://index.docker.io/v2/: Could not resolve host"));
  EXPECT_THAT(asked_, ElementsAre("remote"));
}

}  // namespace
}  // namespace kestrix::artifacts::container

