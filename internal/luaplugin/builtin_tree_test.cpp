// The Lua tests of the built-in tree run with the program's own test harness,
// so a plug-in that breaks its fixtures fails the suite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/testutil/programrun.h"

namespace kestrix::luaplugin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class BuiltInTree : public testutil::ProgramRun {
 protected:
  BuiltInTree() : ProgramRun("kx-builtin-tree-") {}
};

TEST_F(BuiltInTree, LuaTestsOfBothPhasesPass) {
  if (IsSkipped()) return;
  for (const std::string phase : {"discovery", "collection"}) {
    EXPECT_EQ(Run("plugin test -q --path " + std::string(KX_SOURCE_DIR) + "/" + phase), 0) << phase << "\n" << Logs();
    EXPECT_THAT(last_.out, HasSubstr("tests passed")) << phase;
    EXPECT_THAT(last_.out, Not(HasSubstr("FAIL"))) << phase;
  }
}

}  // namespace
}  // namespace kestrix::luaplugin
