/*
 * Checks mode lookup and the automatic choice, including names that have no configuration.
 */
#include <gtest/gtest.h>

#include "zel-sdk-v2/zel/defaults/defaults.h"

using namespace zel::defaults;

TEST(Defaults, Modes) {
  auto c = GetModeConfiguration("IN-REGION");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->RetryMode_, "standard");
  EXPECT_EQ(c->GetConnectTimeout().first, std::chrono::milliseconds(1100));
  EXPECT_EQ(c->GetTLSNegotiationTimeout().first, std::chrono::milliseconds(1100));
  EXPECT_EQ(GetModeConfiguration("mobile")->ConnectTimeout, std::chrono::milliseconds(30000));
  // Rejected for different reasons: legacy and auto are known names without a configuration, empty
  // text turns into legacy, and fast is unknown.
  for (const char* bad : {"legacy", "", "auto", "fast"}) {
    auto r = GetModeConfiguration(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message(), std::string("unsupported defaults mode: ") + bad);
  }
}

TEST(Defaults, Auto) {
  EXPECT_EQ(ResolveDefaultsModeAuto("us-west-2", {"env", "US-WEST-2", ""}), "in-region");
  // There is no environment identifier, so us-west-2 is ignored and us-east-1 is compared.
  EXPECT_EQ(ResolveDefaultsModeAuto("us-west-2", {"", "us-west-2", "us-east-1"}), "cross-region");
  EXPECT_EQ(ResolveDefaultsModeAuto("", {"env", "us-west-2", "us-west-2"}), "standard");
  OSFunc() = [] { return std::string("ios"); };
  EXPECT_EQ(ResolveDefaultsModeAuto("x", {}), "mobile");
  // Puts the shared function back for later tests in this process.
  OSFunc() = [] { return std::string("linux"); };
}
