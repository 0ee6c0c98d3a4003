#pragma once
// The testing table that test files call.
#include <lua.hpp>

#include "internal/luaplugin/loader/loader.h"
#include "internal/luaplugin/luatest/luatest.h"

namespace kestrix::luaplugin::luatest {

// Installs a fresh global testing table bound to the reporter, the test
// file and the run's loader; pluginRoot bounds what scans may read.
void registerTestingAPIForCLI(lua_State* L, cliTestReporter* reporter, const testFileInfo* file,
                              loader::PluginLoader* loader, const std::string* pluginRoot);

// The names of the testing table, in the order they are set.
const std::vector<std::string>& TestingFunctionNames();

}  // namespace kestrix::luaplugin::luatest
