/*
 * Pins the exact text of the encoded trace id and of the User-Agent header. The header cases run
 * the middleware on a fresh request with a stub next handler and read the header back. They change
 * ZEL_EXECUTION_ENV for the whole process, and since the constructor reads it, each change is
 * followed by a new instance.
 */
#include <gtest/gtest.h>

#include "zel-sdk-v2/zel/middleware/middleware.h"

using namespace zel::middleware;

TEST(TraceID, PercentEncoding) {
  EXPECT_EQ(PercentEncodeTraceID("Root=1-abc;Parent=x"), "Root=1-abc;Parent=x");
  EXPECT_EQ(PercentEncodeTraceID("a b.c"), "a%20b%2Ec");
  // Escapes work on bytes, so one two-byte character yields two of them.
  EXPECT_EQ(PercentEncodeTraceID("\xc3\xa9/"), "%C3%A9%2F");
}

#include "wexby/transport/http/request.h"
#include "zel-sdk-v2/zel/middleware/user_agent.h"

namespace {
std::string uaOf(RequestUserAgent& ua, const std::string& prior = "") {
  auto req = std::make_shared<wexby::transport::http::Request>();
  if (!prior.empty()) req->header.Set("User-Agent", prior);
  struct Next : wexby::middleware::BuildHandler {
    wexby::middleware::StepResult<wexby::middleware::BuildOutput> Handle(const kestrix::ContextPtr&, wexby::middleware::BuildInput) override { return {}; }
  } next;
  // The returned result is dropped; the header set on the shared request is what gets checked.
  ua.Handle(kestrix::Context::Background(), {req}, next);
  return req->header.Get("User-Agent");
}
}  // namespace

TEST(UserAgent, TokensAndFeatures) {
  unsetenv("ZEL_EXECUTION_ENV");
  auto ua = NewRequestUserAgent();
  EXPECT_EQ(uaOf(*ua).find(" m/"), std::string::npos);
  ua->AddSDKAgentKeyValue(SDKAgentKeyType::API, "quillanscan", "1.13.1");
  // Added out of order, the codes must come out by byte value: digit, capitals, then lower case.
  for (const char* f : {"g", "E", "0", "AD"}) ua->AddUserAgentFeature(f);
  std::string v = uaOf(*ua, "X");
  EXPECT_EQ(v.rfind("zel-sdk-v2/1.42.0 ua/2.1 os/linux lang/cpp#", 0), 0u) << v;
  EXPECT_NE(v.find(" md/CMAKE_SYSTEM_NAME#linux md/CMAKE_SYSTEM_PROCESSOR#amd64 api/quillanscan#1.13.1 m/0,AD,E,g X"), std::string::npos) << v;
  EXPECT_EQ(SanitizeUserAgentToken("my app/1"), "my-app-1");
  EXPECT_EQ(SanitizeUserAgentToken("caf\xc3\xa9#"), "caf-#");
  setenv("ZEL_EXECUTION_ENV", "a b", 1);
  EXPECT_NE(uaOf(*NewRequestUserAgent()).find(" exec-env/a-b"), std::string::npos);
  // A variable that is set but empty counts as unset.
  setenv("ZEL_EXECUTION_ENV", "", 1);
  EXPECT_EQ(uaOf(*NewRequestUserAgent()).find("exec-env"), std::string::npos);
  unsetenv("ZEL_EXECUTION_ENV");
  auto src = NewRequestUserAgent();
  // Sources count from 1, so 5, 7 and 8 pick j, l and m, while 23 lies past the 22 codes and adds
  // nothing.
  for (int s : {5, 7, 8, 23}) src->AddCredentialsSource(s);
  EXPECT_NE(uaOf(*src).find(" m/j,l,m"), std::string::npos);
}
