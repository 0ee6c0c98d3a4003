/*
 * Checks which matches become names, using a fake text classifier with preset matches, and then
 * the factory with the real corpus. The fixture's temporary directory acts as the target's root,
 * so its LICENSE file is read as "/LICENSE".
 */
#include "internal/license/classifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/artifacts/artifactstest/hosttree.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::license {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Gives fixed matches whatever the bytes.
class FixedMatches : public LicenseTextClassifier {
 public:
  explicit FixedMatches(std::vector<TextMatch> m) : m_(std::move(m)) {}
  std::vector<TextMatch> Match(std::string_view) const override { return m_; }

 private:
  std::vector<TextMatch> m_;
};

class ClassifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    root_ = std::filesystem::temp_directory_path() / ("kx-classifier-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
    // The file only has to be readable, since FixedMatches ignores its bytes.
    std::ofstream(root_ / "LICENSE") << "whatever";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(ClassifierTest, OnlyFullLicenceMatchesAreNamed) {
  artifacts::artifactstest::HostTreeFS fs(root_.string());
  DefaultClassifier c(fs, std::make_shared<FixedMatches>(std::vector<TextMatch>{
                              {"MIT", "License", 0.9}, {"Apache-2.0", "Header", 0.9}, {"MIT", "License", 0.95}}));
  // The header match between the two is dropped, and the second MIT is kept: names are not made
  // unique here.
  EXPECT_THAT(c.Classify("/LICENSE"), ElementsAre("MIT", "MIT"));
}

TEST_F(ClassifierTest, AHeaderOnlyFileYieldsNoName) {
  artifacts::artifactstest::HostTreeFS fs(root_.string());
  DefaultClassifier c(fs, std::make_shared<FixedMatches>(std::vector<TextMatch>{{"Apache-2.0", "Header", 1}}));
  EXPECT_THAT(c.Classify("/LICENSE"), IsEmpty());
}

TEST_F(ClassifierTest, AnUnreadableFileYieldsNoNameAndOneDebugLine) {
  artifacts::artifactstest::HostTreeFS fs(root_.string());
  DefaultClassifier c(fs, std::make_shared<FixedMatches>(std::vector<TextMatch>{{"MIT", "License", 1}}));
  testutil::ScopedLogCapture log;
  EXPECT_THAT(c.Classify("/missing/LICENSE"), IsEmpty());
  // Exactly one debug line is allowed; the system's own error text after the prefix is left open.
  EXPECT_THAT(log->Debugs(), ElementsAre(HasSubstr("failed to open license file: /missing/LICENSE not found: ")));
}

TEST_F(ClassifierTest, NoopUnlessLicenceCollectionIsOn) {
  // A complete licence text, so the empty result below comes from the setting and not from the
  // file.
  std::ofstream(root_ / "COPYING") << std::ifstream(std::string(KX_SOURCE_DIR) + "/internal/license/data/corpus/GPL-2.0-only.txt").rdbuf();
  artifacts::artifactstest::HostTreeFS fs(root_.string());
  config::Config cfg;
  auto off = NewLicenseClassifier(&cfg, fs);
  ASSERT_THAT(off, IsOk());
  EXPECT_THAT((*off)->Classify("/COPYING"), IsEmpty());
  // The setting is read when a classifier is made, so a second one is needed to see the change.
  cfg.ShouldCollectLicenses = true;
  auto on = NewLicenseClassifier(&cfg, fs);
  ASSERT_THAT(on, IsOk());
  EXPECT_THAT((*on)->Classify("/COPYING"), ElementsAre("GPL-2.0-only"));
}

}  // namespace
}  // namespace kestrix::license
