#include <gtest/gtest.h>

#include <regex>

#include "internal/testutil/process.h"
#include "wexby/testkit/fake_server.h"

using kestrix::testutil::RunProcess;

namespace {
const char* kRoutes =
    R"({"routes":[{"method":"GET","path":"/ok","responses":[{"status":200,"body":"hello"}]},)"
    R"({"method":"GET","path":"/slow","responses":[{"status":200,"delay_ms":2000}]}]})";
}

TEST(Probe, GetLogsRequestAndResponseBlocks) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto out = RunProcess({KX_PROBE, "get", "--serve", kRoutes, "--path", "/ok", "--log"});
  EXPECT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_NE(out.out.find("ok: hello"), std::string::npos) << out.out;
  std::regex req(R"(SDK \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} DEBUG Request\nGET /ok HTTP/1.1\r\nHost: 127.0.0.1:\d+\r\n)");
  std::regex resp(R"(SDK \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} DEBUG Response\nHTTP/1.1 200 OK\r\n)");
  EXPECT_TRUE(std::regex_search(out.err, req)) << out.err;
  EXPECT_TRUE(std::regex_search(out.err, resp)) << out.err;
  EXPECT_NE(out.out.find("\"method\":\"GET\""), std::string::npos) << out.out;
}

TEST(Probe, ClosedPortAndDeadline) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto closed = RunProcess({KX_PROBE, "get", "--url", "http://127.0.0.1:" + std::to_string(wexby::testkit::ClosedPort()) + "/"});
  EXPECT_EQ(closed.status, 1);
  EXPECT_NE(closed.out.find("request send failed, "), std::string::npos) << closed.out;
  auto late = RunProcess({KX_PROBE, "get", "--serve", kRoutes, "--path", "/slow", "--timeout-ms", "200"});
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.out.find("canceled, context deadline exceeded"), std::string::npos) << late.out;
}
