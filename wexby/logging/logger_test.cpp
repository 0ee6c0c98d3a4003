/*
 * Checks the exact line layout and the three outcomes of WithContext: a Nop, the bound logger, or
 * the same logger.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "wexby/logging/logger.h"

using namespace wexby::logging;

TEST(Logger, StandardLine) {
  std::ostringstream out;
  auto l = NewStandardLogger(out);
  l->Log(Debug, "retrying request %s/%s, attempt %d", "Quillan Scan", "ScanSbom", 2);
  // An empty classification must leave neither a word nor an extra space before the message.
  l->Log("", "plain");
  std::regex want(R"(SDK \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} DEBUG retrying request Quillan Scan/ScanSbom, attempt 2\n)"
                  R"(SDK \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} plain\n)");
  EXPECT_TRUE(std::regex_match(out.str(), want)) << out.str();
}

namespace {
// Implements both interfaces and records the context, which shows that WithContext reached it.
struct Bound : Logger, ContextLogger {
  kestrix::ContextPtr seen;
  void Logf(const Classification&, const std::string&, const kestrix::FmtArgs&) override {}
  LoggerPtr WithContext(const kestrix::ContextPtr& ctx) override {
    seen = ctx;
    return std::make_shared<Nop>();
  }
};
}  // namespace

TEST(Logger, WithContext) {
  auto ctx = kestrix::Context::Background();
  EXPECT_NE(dynamic_cast<Nop*>(WithContext(ctx, nullptr).get()), nullptr);
  auto b = std::make_shared<Bound>();
  WithContext(ctx, b);
  EXPECT_EQ(b->seen, ctx);
  std::ostringstream out;
  LoggerPtr plain = NewStandardLogger(out);
  // A logger without context support comes back as the same object, not a wrapper.
  EXPECT_EQ(WithContext(ctx, plain), plain);
}
