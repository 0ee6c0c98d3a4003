/*
 * Gives each test its own temporary directory, runs the built program there through the shell and
 * keeps the last outcome for later checks.
 */
#include "internal/testutil/programrun.h"

#include "internal/testutil/files.h"

namespace kestrix::testutil {

void ProgramRun::SetUp() {
  if (!IsExecutable(ProgramPath())) GTEST_SKIP() << ProgramPath() << " is not built";
  dir_ = MakeTempDir(dirPrefix_);
  ASSERT_FALSE(dir_.empty());
}

void ProgramRun::TearDown() {
  if (!dir_.empty()) RemoveTree(dir_);
}

int ProgramRun::Run(const std::string& args, const std::string& env) {
  // env is joined straight onto the program path, so a non-empty one must end in a space.
  last_ = RunShell("cd " + ShellQuote(dir_) + " && " + env + ShellQuote(ProgramPath()) + " " + args);
  return last_.status;
}

}  // namespace kestrix::testutil
