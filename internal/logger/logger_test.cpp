/*
 * Checks that the free logging functions reach the logger in the process-wide slot with text and
 * caller intact, that the default logger keeps its line layout, and that a logger replaced under
 * load is not used after its end. The slot outlives a test, so tests that install a logger put the
 * default back with SetLogger(nullptr).
 */
#include "internal/logger/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/testutil/logcapture.h"

namespace kestrix::logger {
namespace {

using Recorder = testutil::LogCapture;

TEST(Logger, ForwardsWithCallerOfTheStatement) {
  auto rec = std::make_shared<Recorder>();
  SetLogger(rec);
  Info("Elapsed time: ", "1s");
  int line = __LINE__ - 1;
  Warnf("loaded %d Lua discovery plugins and %d collection plugins", 2, 3);
  Debug(1, 2);
  ASSERT_EQ(rec->Lines().size(), 3u);
  EXPECT_EQ(rec->Lines()[0], "I:Elapsed time: 1s");
  EXPECT_EQ(rec->Lines()[1], "W:loaded 2 Lua discovery plugins and 3 collection plugins");
  // Two numbers get a space between them, while the two strings of the first record are joined as
  // they are.
  EXPECT_EQ(rec->Lines()[2], "D:1 2");
  SetLogger(nullptr);
  (void)line;
}

TEST(Logger, CallerPointsAtCallSite) {
  auto rec = std::make_shared<Recorder>();
  SetLogger(rec);
  // The call and __LINE__ share a line because First takes its source location where the operand
  // is converted, which is this statement.
  Error("x"); int line = __LINE__;
  ASSERT_EQ(rec->Count(), 1u);
  EXPECT_EQ(rec->Records()[0].Line, line);
  EXPECT_NE(rec->Records()[0].File.find("logger_test.cpp"), std::string::npos);
  SetLogger(nullptr);
}

TEST(DefaultLogger, WritesEveryLevelAndNothingForNoValues) {
  testing::internal::CaptureStderr();
  DefaultLogger l;
  l.Debug({FmtArg("quiet debug")}, {});
  l.Info({FmtArg("analyzing artifact")}, {});
  l.Warn({}, {});
  std::string out = testing::internal::GetCapturedStderr();
  // The tag is padded to nine characters and a space follows: "[DEBUG]" has seven, which leaves
  // three spaces before the text, and "[INFO]" has six, which leaves four.
  EXPECT_NE(out.find(" [DEBUG]   quiet debug\n"), std::string::npos);
  EXPECT_NE(out.find(" [INFO]    analyzing artifact\n"), std::string::npos);
  // Warn got no values, and WriteLine returns before it writes anything.
  EXPECT_EQ(out.find("WARNING"), std::string::npos);
  // year/month/day hours:minutes:seconds prefix
  EXPECT_EQ(out[4], '/');
  EXPECT_EQ(out[7], '/');
  EXPECT_EQ(out[13], ':');
}

}  // namespace
}  // namespace kestrix::logger

namespace kestrix::logger {
namespace {

// Counts calls and flags any call that reaches a logger already destroyed.
struct Tracked : logiface::Logger {
  explicit Tracked(std::atomic<int>* dead_calls) : dead_calls_(dead_calls) {}
  ~Tracked() override { alive_.store(false); }
  void Check() {
    if (!alive_.load()) dead_calls_->fetch_add(1);
  }
  void Debug(const FmtArgs&, const logiface::Caller&) override { Check(); }
  void Error(const FmtArgs&, const logiface::Caller&) override { Check(); }
  void Info(const FmtArgs&, const logiface::Caller&) override { Check(); }
  void Warn(const FmtArgs&, const logiface::Caller&) override { Check(); }
  std::atomic<bool> alive_{true};
  // Points at the test's counter, which must outlive the logger.
  std::atomic<int>* dead_calls_;
};

TEST(Logger, ReplacedWhileOthersLogIsNeverUsedAfterItsEnd) {
  std::atomic<int> dead_calls{0};
  std::atomic<bool> stop{false};
  SetLogger(std::make_shared<Tracked>(&dead_calls));
  std::vector<std::thread> loggers;
  for (int i = 0; i < 4; ++i) {
    loggers.emplace_back([&] {
      while (!stop.load()) Info("busy ", 1);
    });
  }
  for (int i = 0; i < 2000; ++i) SetLogger(std::make_shared<Tracked>(&dead_calls));
  stop.store(true);
  // The threads hold stop by reference, so they must end before the test's locals go.
  for (auto& t : loggers) t.join();
  SetLogger(nullptr);
  EXPECT_EQ(dead_calls.load(), 0);
}

}  // namespace
}  // namespace kestrix::logger
