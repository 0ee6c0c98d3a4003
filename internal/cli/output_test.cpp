// The document writer against outputs that make it wait.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "internal/cli/cli.h"
#include "internal/termination/termination.h"
#include "internal/testutil/bounded.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"

namespace kestrix::cli {
namespace {

using namespace std::chrono_literals;

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testutil::MakeTempDir("kx-output-");
    fifo_ = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override { testutil::RemoveTree(dir_); }
  std::string dir_, fifo_;
};

// The stop functions run while the writer waits for a reader of a named
// pipe: they never wait for the writer.
TEST_F(Output, TheStopDoesNotWaitForAWriterWaitingOnANamedPipe) {
  testutil::ScopedLogCapture log;
  // Shared, and the calls on threads the test can abandon: a call that hangs
  // fails the test instead of hanging it.
  auto w = std::make_shared<SBOMWriter>(fifo_, Context::Clock::now() + 600s);
  testutil::BoundedCall opening([w] { return w->Open(); });
  for (int i = 0; i < 12000 && log->Infos().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_THAT(log->Infos(), ::testing::ElementsAre("waiting for a reader of the named pipe " + fifo_));
  testutil::BoundedCall stopping([] { termination::RunAtStop(); });
  const bool stopped = stopping.WaitFor(60s);
  // A reader lets the open through either way.
  int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const bool opened = opening.WaitFor(60s);
  const bool stopEnded = stopping.WaitFor(60s);
  ::close(reader);
  ASSERT_TRUE(opened) << "the open did not return once a reader came";
  ASSERT_TRUE(stopEnded) << "the stop did not return once a reader came";
  Error err = opening.Get();
  EXPECT_TRUE(stopped) << "the stop waited for the writer";
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "the run is ending: the document is not written");
}

// The time limit ends a wait for a reader, and a wait on a reader that
// stopped reading.
TEST_F(Output, TheTimeLimitEndsAWaitOnTheOutput) {
  testutil::ScopedLogCapture log;
  {
    SBOMWriter w(fifo_, Context::Clock::now() + 200ms);
    Error err = w.Open();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "[TimeLimitExceeded]: time limit exceeded while writing the SBOM to " + fifo_);
  }
  int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    SBOMWriter w(fifo_, Context::Clock::now() + 500ms);
    ASSERT_FALSE(w.Open());
    // Far more than the pipe holds, and nobody reads.
    Error err = w.Write(std::string(1 << 20, 'x'));
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "[TimeLimitExceeded]: time limit exceeded while writing the SBOM to " + fifo_);
  }
  ::close(reader);
}

// Once the document has replaced the output, a stop says so.
TEST_F(Output, AWholeDocumentLeavesANoteForAStop) {
  const std::string out = dir_ + "/out.json";
  SBOMWriter w(out);
  ASSERT_FALSE(w.Open());
  ASSERT_FALSE(w.Write("{}\n"));
  ASSERT_FALSE(w.Finish(true));
  EXPECT_EQ(testutil::Slurp(out), "{}\n");
  EXPECT_EQ(termination::OutcomeNote(), "the SBOM document was written to " + out + " before the run was stopped");
  termination::SetOutcomeNote("");
}

}  // namespace
}  // namespace kestrix::cli
