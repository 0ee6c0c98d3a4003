#include "internal/sbomencoder/sbomencoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>

#include <unistd.h>

namespace kestrix::sbomencoder {
namespace {

TEST(SBOMEncoderFunctionsTest, AppHashMatchesSha256sum) {
  // Hash this test binary with an independent tool.
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string cmd = std::string("sha256sum '") + self + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) GTEST_SKIP() << "sha256sum is not available";
  std::array<char, 65> buf{};
  size_t got = std::fread(buf.data(), 1, 64, p);
  ::pclose(p);
  if (got != 64) GTEST_SKIP() << "sha256sum is not available";
  std::string want(buf.data(), 64);
  auto here = GetAppSHA256();
  ASSERT_TRUE(here.ok()) << here.error().Message();
  EXPECT_EQ(here.value(), want);
  // The sum of the thread started early is the same, however often it is
  // asked for and however often the start is repeated.
  StartAppSHA256();
  StartAppSHA256();
  for (int i = 0; i < 2; ++i) {
    auto early = GetAppSHA256();
    ASSERT_TRUE(early.ok()) << early.error().Message();
    EXPECT_EQ(early.value(), want);
  }
}

TEST(SBOMEncoderFunctionsTest, TimeStampAndSerialNumberForms) {
  EXPECT_TRUE(std::regex_match(GetTimeStamp(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << GetTimeStamp();
  std::string s = CreateSerialNumber();
  EXPECT_TRUE(std::regex_match(s, std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << s;
  EXPECT_NE(s, CreateSerialNumber());
}

}  // namespace
}  // namespace kestrix::sbomencoder
