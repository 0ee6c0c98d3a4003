#pragma once
// A test fixture that runs the built program in a fresh working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/testutil/process.h"

namespace kestrix::testutil {

// SetUp skips the test when the program is not built and makes dir_; a
// derived SetUp calls it first and returns when IsSkipped() or
// HasFatalFailure(). TearDown removes dir_.
class ProgramRun : public ::testing::Test {
 protected:
  explicit ProgramRun(std::string dirPrefix) : dirPrefix_(std::move(dirPrefix)) {}
  void SetUp() override;
  void TearDown() override;

  // Runs the program in dir_ with args (shell words), after env (shell
  // assignments such as "TMPDIR=/x "); gives the exit status.
  int Run(const std::string& args, const std::string& env = "");
  // Both output streams of the last run.
  std::string Logs() const { return last_.out + last_.err; }

  std::filesystem::path dir_;
  Outcome last_;

 private:
  std::string dirPrefix_;
};

}  // namespace kestrix::testutil
