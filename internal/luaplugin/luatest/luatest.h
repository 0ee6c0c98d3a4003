#pragma once
// The test harness of Lua plug-ins: runs the *_test.lua files of a tree.
#include <string>
#include <vector>

#include "internal/common/result.h"

namespace kestrix::luaplugin::luatest {

struct CLIFailure {
  std::string Name;
  std::string Message;
};

struct CLIResult {
  int Passed = 0;
  int Failed = 0;
  std::vector<CLIFailure> Failures;
};

// Runs the tests below pluginDir whose names match pattern (all when empty).
// Failures are reported by the harness itself; an error means no result.
Result<CLIResult> RunCLI(const std::string& pluginDir, const std::string& pattern, bool verbose, bool failFast);

}  // namespace kestrix::luaplugin::luatest
