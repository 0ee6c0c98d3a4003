#include "internal/common/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace kestrix {
namespace {

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One test: the pin is process-wide and happens once.
TEST(Environment, PinnedTimeZoneIsHiddenAndAUsersOwnIsKept) {
  const char* had = std::getenv("TZ");
  std::string before = had ? had : "";
  bool wasSet = had != nullptr;

  ::setenv("TZ", "Europe/Paris", 1);
  PinTimeZone();
  EXPECT_STREQ(std::getenv("TZ"), "Europe/Paris");
  EXPECT_TRUE(hasLine(UserEnvironment(), "TZ=Europe/Paris"));

  ::unsetenv("TZ");
  std::time_t t = 1700000000;
  std::tm unpinned{};
  localtime_r(&t, &unpinned);
  PinTimeZone();
  EXPECT_STREQ(std::getenv("TZ"), ":/etc/localtime");
  auto lines = UserEnvironment();
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("TZ=", 0) == 0; }));
  EXPECT_TRUE(hasLine(lines, "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")) ||
              std::getenv("PATH") == nullptr);
  // The same zone as without TZ.
  std::tm pinnedTm{};
  localtime_r(&t, &pinnedTm);
  EXPECT_EQ(pinnedTm.tm_hour, unpinned.tm_hour);
  EXPECT_EQ(pinnedTm.tm_gmtoff, unpinned.tm_gmtoff);

  // A TZ the user sets later is theirs and is shown.
  ::setenv("TZ", "UTC", 1);
  EXPECT_TRUE(hasLine(UserEnvironment(), "TZ=UTC"));

  if (wasSet) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

}  // namespace
}  // namespace kestrix
