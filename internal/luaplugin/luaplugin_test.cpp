#include "internal/luaplugin/luaplugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/logger/logger.h"
#include "internal/testutil/logcapture.h"

namespace kestrix::luaplugin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using captureLogger = testutil::LogCapture;

class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<captureLogger>();
    logger::SetLogger(log_);
  }
  void TearDown() override { logger::SetLogger(nullptr); }
  std::shared_ptr<captureLogger> log_;
};

TEST_F(Plugins, BuiltInTreeWithoutPluginsWarns) {
  PluginManager m;
  ASSERT_FALSE(m.Load(true, ""));
  EXPECT_EQ(m.loaders.size(), 1u);
  EXPECT_TRUE(m.scanners.empty());
  EXPECT_THAT(log_->Warnings(), ElementsAre("embedded Lua plugins were enabled, but none were found in the kestrix binary"));
}

TEST_F(Plugins, UnreadableCustomTreeIsReturnedUnchanged) {
  PluginManager m;
  Error err = m.Load(false, "/nonexistent/kx-plugins");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open /nonexistent/kx-plugins: no such file or directory");
  auto r = SetupPlugins(false, "/nonexistent/kx-plugins", false, *std::make_shared<analyzers::MockAnalyzerRegistry>());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), err.Message());
}

TEST_F(Plugins, SetupRegistersAndCounts) {
  analyzers::MockAnalyzerRegistry reg;
  auto r = SetupPlugins(false, "/tmp", true, reg);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->loaders.size(), 1u);
  EXPECT_THAT(log_->Infos(), ElementsAre("loaded 0 Lua discovery plugins and 0 collection plugins"));
  (*r)->Close();
}

}  // namespace
}  // namespace kestrix::luaplugin
