/*
 * Checks which hive files a registry accessor picks for a platform and resource type, and what its
 * keys then return. Hives built in memory go into a MemFS, an accessor is created over it, and a
 * key is opened and its value or error compared. Two points of failure are kept apart: a missing
 * hive makes the creation of the accessor fail, while an unsupported platform or kind lets
 * creation succeed and fails in OpenKey.
 */
#include "internal/windows/registry/registy.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "internal/windows/windowstest/hivedsl.h"
#include "internal/windows/windowstest/memfs.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::windows::registry {
namespace {

using namespace windowstest;

// The chain starts at Microsoft below the root: the leading SOFTWARE of kVersionKey picks the hive
// and has no key of its own here.
std::string Hive(const std::string& productName) {
  return BuildHive(Spec(K("ROOT", {}, {K("Microsoft", {}, {K("Windows NT", {}, {K("CurrentVersion", {SZ("ProductName", productName)})})})}), 6, 2))
      .bytes;
}

constexpr const char* kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

config::Config WithType(sbomclient::ResourceType t) {
  config::Config c;
  c.ResourceType = t;
  return c;
}

// The volume's hive is present in each round, so the refusal can only come from the platform
// string; "Windows" fails for its capital letter alone.
TEST(RegistryAccessor, PlatformMustBeExactlyWindows) {
  auto fs = std::make_shared<MemFS>();
  fs->Add(kVolumeSoftwareHive, Hive("x"));
  for (const char* platform : {"Windows", "linux", ""}) {
    auto r = NewRegistryAccessor(fs, WithType(sbomclient::kVolume), platform);
    ASSERT_TRUE(r.ok()) << platform;
    auto k = (*r)->OpenKey(kVersionKey);
    ASSERT_FALSE(k.ok());
    EXPECT_TRUE(k.error().Is(ErrRegistryNotSupported()));
    EXPECT_EQ(k.error().Message(), "registry is not supported on this platform");
  }
  auto r = NewRegistryAccessor(fs, WithType(sbomclient::kVolume), "windows");
  ASSERT_THAT(r, IsOk());
  auto k = (*r)->OpenKey(kVersionKey);
  ASSERT_TRUE(k.ok()) << k.error().Message();
  EXPECT_EQ((*k)->GetStringValue("ProductName")->Value, "x");
}

TEST(RegistryAccessor, LiveRegistryIsUnavailableHere) {
  auto k = NewWindowsAPIRegistryAccessor()->OpenKey(kVersionKey);
  ASSERT_FALSE(k.ok());
  EXPECT_TRUE(k.error().Is(ErrRegistryNotSupported()));
}

// The highest index comes first and the base last, whatever order the files were added in. The
// SYSTEM delta, the lower-case software_BASE and notes.txt must drop out. The files are empty
// because only their names matter.
TEST(RegistryAccessor, StagedLayerOrder) {
  MemFS fs;
  for (const char* n : {"0_SOFTWARE_DELTA", "1_SOFTWARE_DELTA", "2_SOFTWARE_DELTA", "SOFTWARE_BASE", "1_SYSTEM_DELTA",
                        "software_BASE", "notes.txt"}) {
    fs.Add(std::string("/Hives/") + n, "");
  }
  auto files = getLayeredHiveFiles(fs, "SOFTWARE");
  ASSERT_THAT(files, IsOk());
  EXPECT_EQ(*files, (std::vector<std::string>{"/Hives/2_SOFTWARE_DELTA", "/Hives/1_SOFTWARE_DELTA",
                                               "/Hives/0_SOFTWARE_DELTA", "/Hives/SOFTWARE_BASE"}));
}

// The indexes are zero-padded, so 09 stays below 10 in text order as well as by number; twelve
// deltas and the base make 13 files.
TEST(RegistryAccessor, TwoDigitLayerIndexes) {
  MemFS fs;
  for (int i = 0; i < 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/Hives/%02d_SOFTWARE_DELTA", i);
    fs.Add(name, "");
  }
  fs.Add("/Hives/SOFTWARE_BASE", "");
  auto files = getLayeredHiveFiles(fs, "SOFTWARE");
  ASSERT_THAT(files, IsOk());
  ASSERT_EQ(files->size(), 13u);
  EXPECT_EQ((*files)[0], "/Hives/11_SOFTWARE_DELTA");
  EXPECT_EQ((*files)[1], "/Hives/10_SOFTWARE_DELTA");
  EXPECT_EQ((*files)[2], "/Hives/09_SOFTWARE_DELTA");
  EXPECT_EQ(files->back(), "/Hives/SOFTWARE_BASE");
}

TEST(RegistryAccessor, ContainerImageReadsStagedLayers) {
  auto fs = std::make_shared<MemFS>();
  fs->Add("/Hives/SOFTWARE_BASE", Hive("base"));
  fs->Add("/Hives/0_SOFTWARE_DELTA", Hive("layer0"));
  fs->Add("/Hives/1_SOFTWARE_DELTA", Hive("layer1"));
  fs->Add("/Hives/1_SYSTEM_DELTA", "ignored, not a hive");
  auto r = NewFileBaseRegistryAccessor(fs, sbomclient::kContainerImage);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  {
    auto k = (*r)->OpenKey(kVersionKey);
    ASSERT_THAT(k, IsOk());
    EXPECT_EQ((*k)->GetStringValue("ProductName")->Value, "layer1");
    // The base and both SOFTWARE deltas are open; the SYSTEM delta is not.
    EXPECT_EQ(fs->OpenFiles(), 3);
  }
  // Dropping the key closes its files.
  EXPECT_EQ(fs->OpenFiles(), 0);
}

TEST(RegistryAccessor, StagedDeltasWithoutBaseFail) {
  auto fs = std::make_shared<MemFS>();
  fs->Add("/Hives/0_SOFTWARE_DELTA", Hive("layer0"));
  auto r = NewFileBaseRegistryAccessor(fs, sbomclient::kContainerImage);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "open : no such file or directory");
  // An empty MemFS fails both Open and ReadDir with ENOENT, and the caller must still see that as
  // ErrNotExist.
  auto none = NewFileBaseRegistryAccessor(std::make_shared<MemFS>(), sbomclient::kContainerImage);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Is(ErrNotExist()));
}

TEST(RegistryAccessor, VolumeReadsItsSoftwareHive) {
  auto missing = NewFileBaseRegistryAccessor(std::make_shared<MemFS>(), sbomclient::kVolume);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open /Windows/System32/config/SOFTWARE: no such file or directory");
}

// The MemFS is empty, yet creation succeeds; the error names the full key path and differs from
// that of an unsupported platform.
TEST(RegistryAccessor, OtherKindsFindNoKey) {
  auto r = NewRegistryAccessor(std::make_shared<MemFS>(), WithType(sbomclient::kDirectory), "windows");
  ASSERT_THAT(r, IsOk());
  auto k = (*r)->OpenKey(kVersionKey);
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().Message(), std::string("key: ") + kVersionKey + " not found");
}

}  // namespace
}  // namespace kestrix::windows::registry
