// The library kx_plugins compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "internal/luaplugin/luaplugin.cpp"
#include "internal/luaplugin/adapters.cpp"
#include "internal/luaplugin/luatest/runner.cpp"
#include "internal/luaplugin/luatest/assertions.cpp"
