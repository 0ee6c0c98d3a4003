/*
 * Checks the logger at two depths. The formatting tests call formatCaller() and formatRecord()
 * directly with a fixed time and caller, so whole strings can be compared. The CLILogger tests
 * install a real cliLogger through logger::SetLogger(), log through the public functions and
 * inspect what reached standard output and standard error.
 */
#include "internal/cli/logConf.h"

#include <gtest/gtest.h>

#include "internal/logger/logger.h"

namespace kestrix::cli {
namespace {

std::tm at(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return tm;
}

const logiface::Caller kCaller{"/src/internal/core/coreV1/coreV1.cpp", 69};

TEST(FormatCaller, LastPathElement) {
  struct Case {
    const char* file;
    const char* want;
  };
  // Trailing slashes are dropped before the last element is taken, but a lone slash is kept, which
  // is why "///" gives "/". An empty path becomes ".".
  const Case cases[] = {
      {"/src/internal/cli/cli.cpp", "cli.cpp:7:"},
      {"cli.cpp", "cli.cpp:7:"},
      {"/src/internal/cli/", "cli:7:"},
      {"", ".:7:"},
      {"///", "/:7:"},
  };
  for (const auto& tc : cases) EXPECT_EQ(formatCaller({tc.file, 7}), tc.want) << tc.file;
}

TEST(FormatRecord, KeyValueLayout) {
  struct Case {
    Level level;
    std::string msg;
    std::string want;
  };
  // The Warn message holds all the punctuation allowed without quotes. The Error message shows
  // that quotes and line breaks are escaped, keeping the record on one line, and an empty message
  // leaves out the msg key.
  const Case cases[] = {
      {Level::Info, "analyzing artifact",
       "time=\"2024-05-01 10:00:00\" level=info msg=\"analyzing artifact\" file=\"coreV1.cpp:69:\"\n"},
      {Level::Debug, "done", "time=\"2024-05-01 10:00:00\" level=debug msg=done file=\"coreV1.cpp:69:\"\n"},
      {Level::Warn, "a/b-c.d_e@f^g+h",
       "time=\"2024-05-01 10:00:00\" level=warning msg=a/b-c.d_e@f^g+h file=\"coreV1.cpp:69:\"\n"},
      {Level::Error, "say \"hi\"\nnext",
       "time=\"2024-05-01 10:00:00\" level=error msg=\"say \\\"hi\\\"\\nnext\" file=\"coreV1.cpp:69:\"\n"},
      {Level::Info, "", "time=\"2024-05-01 10:00:00\" level=info file=\"coreV1.cpp:69:\"\n"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(formatRecord(tc.level, at(2024, 5, 1, 10, 0, 0), tc.msg, kCaller, false), tc.want) << tc.msg;
  }
}

TEST(FormatRecord, ColouredLayout) {
  // The text has 18 characters, so 26 spaces fill it to 44. The line break passed in the message
  // is removed before counting.
  std::string pad44 = "analyzing artifact" + std::string(44 - 18, ' ');
  EXPECT_EQ(formatRecord(Level::Info, at(2024, 5, 1, 9, 3, 7), "analyzing artifact\n", kCaller, true),
            "\x1b[36mINFO\x1b[0m[2024-05-01 09:03:07]coreV1.cpp:69: " + pad44 + " \n");
  struct Case {
    Level level;
    const char* head;
  };
  for (const auto& tc : {Case{Level::Debug, "\x1b[37mDEBU\x1b[0m"}, Case{Level::Warn, "\x1b[33mWARN\x1b[0m"},
                         Case{Level::Error, "\x1b[31mERRO\x1b[0m"}}) {
    std::string got = formatRecord(tc.level, at(2024, 5, 1, 9, 3, 7), "x", kCaller, true);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(got.rfind(tc.head, 0), 0u) << got;
  }
  // Past 44 characters nothing is padded or cut.
  std::string longMsg(50, 'm');
  EXPECT_EQ(formatRecord(Level::Info, at(2024, 5, 1, 9, 3, 7), longMsg, kCaller, true),
            "\x1b[36mINFO\x1b[0m[2024-05-01 09:03:07]coreV1.cpp:69: " + longMsg + " \n");
}

struct Captured {
  std::string out, err;
};

template <class F>
Captured capture(F&& f) {
  // Capturing redirects the descriptors themselves, so it also catches the logger's direct write()
  // calls, which bypass stdio.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  Captured c;
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

class CLILogger : public ::testing::Test {
 protected:
  // The installed logger is process-wide, so it is removed after each test rather than left for
  // the next one.
  void TearDown() override { logger::SetLogger(nullptr); }
};

TEST_F(CLILogger, LevelsGoToTheirStreams) {
  logger::SetLogger(std::make_shared<cliLogger>(Level::Info, false, false));
  Captured c = capture([] {
    logger::Debug("hidden");
    logger::Info("to stdout");
    logger::Warn("a warning");
    logger::Error("an error");
  });
  EXPECT_EQ(c.out.find("hidden"), std::string::npos);
  EXPECT_NE(c.out.find("level=info msg=\"to stdout\""), std::string::npos) << c.out;
  EXPECT_NE(c.err.find("level=warning msg=\"a warning\""), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("level=error msg=\"an error\""), std::string::npos) << c.err;
  EXPECT_EQ(c.out.find("warning"), std::string::npos);
}

TEST_F(CLILogger, VerboseShowsDebug) {
  logger::SetLogger(std::make_shared<cliLogger>(Level::Debug, false, false));
  Captured c = capture([] { logger::Debugf("walking %s", "/x"); });
  EXPECT_NE(c.out.find("level=debug msg=\"walking /x\""), std::string::npos) << c.out;
}

// Muting silences standard error as well, even for errors at the lowest minimum level.
TEST_F(CLILogger, MutedWritesNothingAtAll) {
  logger::SetLogger(std::make_shared<cliLogger>(Level::Debug, false, true));
  Captured c = capture([] {
    logger::Info("x");
    logger::Warn("y");
    logger::Error("z");
  });
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "");
}

TEST_F(CLILogger, CallerIsTheStatementThatLogged) {
  logger::SetLogger(std::make_shared<cliLogger>(Level::Info, false, false));
  // The logging statement must stay on the very next line, or the expected number no longer
  // matches.
  int line = __LINE__ + 1;
  Captured c = capture([] { logger::Warn("from the test"); });
  EXPECT_NE(c.err.find("file=\"logConf_test.cpp:" + std::to_string(line) + ":\""), std::string::npos) << c.err;
}

TEST_F(CLILogger, MessageOfValues) {
  logger::SetLogger(std::make_shared<cliLogger>(Level::Info, false, false));
  Captured c = capture([] {
    // Values are joined without an added space; the one before 850ms belongs to the first string.
    logger::Info("Elapsed time: ", "850ms");
    logger::Info(std::vector<std::string>{"prog", "directory", "--path", "."});
  });
  EXPECT_NE(c.out.find("msg=\"Elapsed time: 850ms\""), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("msg=\"[prog directory --path .]\""), std::string::npos) << c.out;
}

}  // namespace
}  // namespace kestrix::cli
