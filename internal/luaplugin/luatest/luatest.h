#pragma once
// The test harness of Lua plug-ins: runs the *_test.lua files beside the
// plug-ins of a tree, each inside its own plug-in's interpreter, with the
// testing table of assertions and scan functions.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/base/baseartifact.h"
#include "internal/common/result.h"

namespace kestrix::luaplugin::luatest {

struct CLIFailure {
  std::string Name;
  std::string Message;
};

struct CLIResult {
  std::int64_t Passed = 0;
  std::int64_t Failed = 0;
  std::vector<CLIFailure> Failures;
};

struct testFileInfo {
  std::string absPath;
  std::string fixtureDir;
  std::string phase, platform, category, ecosystem;
  std::string subtestName;
};

// The state of the running test function.
struct cliTestReporter {
  bool failed = false;
  bool skipped = false;
  std::string failMsg;
  void Fail(const std::string& msg) {
    failed = true;
    failMsg = msg;
  }
};

// Runs the tests under path whose names match pattern (all when empty).
// Each test function may run for timeout at most (zero: no limit). An
// error means that no test ran; failures are counted in the result.
Result<CLIResult> RunCLI(const std::string& path, const std::string& pattern, bool verbose, bool failFast,
                         std::chrono::seconds timeout = std::chrono::seconds(0));

// The directory at or above path that holds a discovery or collection
// directory; path itself when none does.
std::string detectPluginRoot(const std::string& path);
std::vector<testFileInfo> discoverTestFiles(const std::string& path, const std::string& root);

// A host-path target for tests, confined to root: an empty file list
// unless walked, the host's facts and environment.
class rootScopedTestArtifact : public artifacts::base::HostArtifact, public artifacts::RootScoped {
 public:
  rootScopedTestArtifact(std::string root, sbomclient::ResourceType type);
  Error Analyze(const Context&) override { return {}; }
  Result<std::unique_ptr<std::istream>> EncodeFindings() override;
  void Exit() override {}
  Error Init(const Context& ctx, std::shared_ptr<config::Config> cfg) override;
  Error PostProcess(const Context&) override { return {}; }
  Error PreProcess(const Context&) override { return {}; }
  std::vector<artifacts::EnvVars> GetEnvVars() const override { return env_; }
  std::vector<std::string> ScanRoots() const override { return {root_}; }
  // Lists every file below the root.
  Error WalkArtifact();

 private:
  std::string root_;
  sbomclient::ResourceType type_;
  std::vector<artifacts::EnvVars> env_;
};

Result<std::shared_ptr<rootScopedTestArtifact>> newTestArtifact(const std::string& root,
                                                                sbomclient::ResourceType type = 1);

}  // namespace kestrix::luaplugin::luatest
