#include "internal/luaplugin/luatest/luatest.h"

namespace kestrix::luaplugin::luatest {

// The Lua test harness is not part of this build yet.
Result<CLIResult> RunCLI(const std::string&, const std::string&, bool, bool) {
  return Error::New("running Lua plugin tests is not available in this build");
}

}  // namespace kestrix::luaplugin::luatest
