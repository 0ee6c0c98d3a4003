/*
 * Compares whole lists, so an extra, missing or moved entry fails as well as a wrong one.
 */
#include "internal/exclusions/exclusions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrix::exclusions {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ExclusionsGetFilesToSkip, WindowsDefaultsFollowUserEntries) {
  EXPECT_THAT(GetFilesToSkip({"  ", "/tmp"}, false, "windows"),
              ElementsAre("/tmp", "C:\\pagefile.sys", "C:\\UtilityVM", "C:\\Hives"));
}

TEST(ExclusionsGetFilesToSkip, NoDefaultsWithoutPlatformOrWhenDisabled) {
  EXPECT_THAT(GetFilesToSkip({"  ", "/tmp"}, false, ""), ElementsAre("/tmp"));
  // The same platform as above, so only the flag can keep the three defaults out.
  EXPECT_THAT(GetFilesToSkip({"/tmp"}, true, "windows"), ElementsAre("/tmp"));
  EXPECT_THAT(GetFilesToSkip({}, false, "linux"), IsEmpty());
  EXPECT_THAT(GetFilesToSkip({}, false, "darwin"), IsEmpty());
  EXPECT_THAT(GetFilesToSkip({}, false, "Windows"), IsEmpty());
}

TEST(ExclusionsGetFilesToSkip, EntriesKeptUntrimmedAndTransformAppliesToDefaultsOnly) {
  // The tab-only entry is dropped as blank, while " /a " keeps its spaces. The transform cuts the
  // three characters of "C:\", so "C:\Hives" becomes "/mnt/Hives"; a user entry passed through it
  // would show the "/mnt/" prefix.
  auto got = GetFilesToSkip({" /a ", "\t"}, false, "windows",
                            [](const std::string& p) { return "/mnt/" + p.substr(3); });
  EXPECT_THAT(got, ElementsAre(" /a ", "/mnt/pagefile.sys", "/mnt/UtilityVM", "/mnt/Hives"));
}

}  // namespace
}  // namespace kestrix::exclusions
