/*
 * Runs the built probe as a separate process and checks its exit status, its two output streams
 * and the requests that reached the fake server. The probe prints those requests as JSON lines
 * after the outcome, and requestsOf picks them out again. Most cases take their command line from
 * probe, which adds the key pair that kSig makes the fake accept. Tests that need python3 or
 * openssl are skipped where the tool is missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "internal/testutil/process.h"
#include "wexby/testkit/fake_server.h"
#include <nlohmann/json.hpp>

using kestrix::testutil::RunProcess;

namespace {
// The slow route waits 2000 ms, ten times the 200 ms deadline used against it, so the deadline
// expires first.
const char* kRoutes =
    R"({"routes":[{"method":"GET","path":"/ok","responses":[{"status":200,"body":"hello"}]},)"
    R"({"method":"GET","path":"/slow","responses":[{"status":200,"delay_ms":2000}]}]})";
}

TEST(Probe, GetLogsRequestAndResponseBlocks) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto out = RunProcess({KX_PROBE, "get", "--serve", kRoutes, "--path", "/ok", "--log"});
  EXPECT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_NE(out.out.find("ok: hello"), std::string::npos) << out.out;
  // Log blocks go to stderr while the outcome and the recorded requests go to stdout, which is why
  // the two streams are searched separately.
  std::regex req(R"(SDK \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} DEBUG Request\nGET /ok HTTP/1.1\r\nHost: 127.0.0.1:\d+\r\n)");
  std::regex resp(R"(SDK \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} DEBUG Response\nHTTP/1.1 200 OK\r\n)");
  EXPECT_TRUE(std::regex_search(out.err, req)) << out.err;
  EXPECT_TRUE(std::regex_search(out.err, resp)) << out.err;
  EXPECT_NE(out.out.find("\"method\":\"GET\""), std::string::npos) << out.out;
}

TEST(Probe, ClosedPortAndDeadline) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  // Uses --url, so the probe starts no fake and the connection is refused by a port nobody listens
  // on.
  auto closed = RunProcess({KX_PROBE, "get", "--url", "http://127.0.0.1:" + std::to_string(wexby::testkit::ClosedPort()) + "/"});
  EXPECT_EQ(closed.status, 1);
  EXPECT_NE(closed.out.find("request send failed, "), std::string::npos) << closed.out;
  auto late = RunProcess({KX_PROBE, "get", "--serve", kRoutes, "--path", "/slow", "--timeout-ms", "200"});
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.out.find("canceled, context deadline exceeded"), std::string::npos) << late.out;
}

namespace {
// Keeps only lines that start with a brace. Lines such as "ok: ..." or "attempts: 3" are passed
// over, and so is a JSON reply body, as it follows "ok: " on its line.
std::vector<nlohmann::json> requestsOf(const std::string& out) {
  std::vector<nlohmann::json> v;
  size_t p = 0;
  while (p < out.size()) {
    size_t n = out.find('\n', p);
    // The last line may lack a newline; it is then taken up to the end of the text and the loop
    // stops.
    std::string line = out.substr(p, n == std::string::npos ? std::string::npos : n - p);
    if (!line.empty() && line[0] == '{') v.push_back(nlohmann::json::parse(line));
    if (n == std::string::npos) break;
    p = n + 1;
  }
  return v;
}
// extra is pasted in front of "routes", so it must be complete JSON members ending in a comma, as
// kSig is.
std::string routes(const std::string& responses, const std::string& extra = "") {
  return R"({)" + extra + R"("routes":[{"path":"/x","responses":)" + responses + "}]}";
}
const std::vector<std::string> kKeys = {"--access-key", "AKID", "--secret-key", "SECRET"};
// The keys go at the end, and the probe keeps the last value of a repeated option. A test that
// passes its own --access-key must therefore switch keys off, or append its value afterwards.
std::vector<std::string> probe(std::vector<std::string> args, bool keys = true) {
  std::vector<std::string> out{KX_PROBE};
  out.insert(out.end(), args.begin(), args.end());
  if (keys) out.insert(out.end(), kKeys.begin(), kKeys.end());
  return out;
}
const char* kSig = R"("sigv4":{"keys":{"AKID":"SECRET"}},)";
}  // namespace

// The script holds a single 503 answer, yet three requests are expected, so the test relies on the
// fake repeating its last answer.
TEST(ProbeRetry, ThreeServiceUnavailableAnswers) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  auto out = RunProcess(probe({"get", "--serve", routes(R"([{"status":503}])", kSig), "--path", "/x"}));
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.out.find("exceeded maximum number of attempts, 3"), std::string::npos) << out.out;
  auto reqs = requestsOf(out.out);
  // An assertion and not an expectation, because the lines below index three entries.
  ASSERT_EQ(reqs.size(), 3u);
  std::string id = wexby::testkit::HeaderOf(reqs[0], "Qvx-Sdk-Invocation-Id");
  // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  for (int i = 0; i < 3; ++i) {
    // The attempt number changes from request to request while the invocation ID stays. Each
    // signature is checked as well, so every attempt must have been signed as it was sent.
    EXPECT_EQ(wexby::testkit::HeaderOf(reqs[i], "Qvx-Sdk-Request"), "attempt=" + std::to_string(i + 1) + "; max=3");
    EXPECT_EQ(wexby::testkit::HeaderOf(reqs[i], "Qvx-Sdk-Invocation-Id"), id);
    EXPECT_EQ(reqs[i]["signature"], "ok");
    std::string ua = wexby::testkit::HeaderOf(reqs[i], "User-Agent");
    // The SDK version and the operating system are spelled out, so this line has to follow a
    // version change and holds on Linux only.
    EXPECT_EQ(ua.rfind("zel-sdk-v2/1.42.0 ua/2.1 os/linux ", 0), 0u) << ua;
    EXPECT_NE(ua.find(" md/"), std::string::npos) << ua;
    EXPECT_NE(ua.find(" m/E,e"), std::string::npos) << ua;
  }
}

TEST(ProbeRetry, Outcomes) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  // requests counts what reached the fake, which shows whether a retry took place: a wrong secret
  // stops after one request, while the skewed clock, 600 s off with 300 s allowed, succeeds on the
  // second.
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> extra;
    int status;
    size_t requests;
    std::string want;
  } cases[] = {
      {"500 500 200", routes(R"([{"status":500},{"status":500},{"status":200,"body":"done"}])", kSig), {}, 0, 3, "ok: done"},
      {"signature mismatch", routes(R"([{"status":200}])", kSig), {"--secret-key", "WRONG"}, 1, 1, "SignatureDoesNotMatch"},
      {"clock skew", routes(R"([{"status":200,"body":"late"}])", R"("sigv4":{"keys":{"AKID":"SECRET"},"skew_s":600,"max_skew_s":300},)"),
       {}, 0, 2, "ok: late"},
      // The deadline leaves time for the request to reach the fake on a loaded machine.
      {"canceled", routes(R"([{"status":200,"delay_ms":5000}])", kSig), {"--timeout-ms", "1500"}, 1, 1, "canceled, context deadline exceeded"},
      {"session token", routes(R"([{"status":200,"body":"t"}])", kSig), {"--session-token", "TOK"}, 0, 1, "ok: t"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"get", "--serve", c.script, "--path", "/x"};
    auto argv = probe(args);
    // Appended after the default keys so that they override them: with "--secret-key WRONG" last,
    // SECRET is replaced.
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    auto out = RunProcess(argv);
    EXPECT_EQ(out.status, c.status) << c.name << "\n" << out.out << out.err;
    EXPECT_NE(out.out.find(c.want), std::string::npos) << c.name << "\n" << out.out;
    EXPECT_EQ(requestsOf(out.out).size(), c.requests) << c.name << "\n" << out.out;
  }
  auto post = RunProcess(probe({"post", "--serve", routes(R"([{"status":200,"body":"p"}])", kSig), "--path", "/x", "--body",
                                "Action=Op&Version=1", "--session-token", "TOK"}));
  EXPECT_EQ(post.status, 0) << post.out;
  auto reqs = requestsOf(post.out);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["signature"], "ok");
  // Signed headers are listed in alphabetical order, so these three come first. Finding
  // content-length among them shows that the length was set before signing.
  EXPECT_NE(wexby::testkit::HeaderOf(reqs[0], "Authorization").find("SignedHeaders=content-length;content-type;host;"), std::string::npos);
}

// Needs no fake server and so has no skip. The attempts line is printed for failed calls too,
// which is how the test can see that there was just one.
TEST(ProbeRetry, NameNotFoundIsNotRetried) {
  // An empty label: the resolver refuses the name without asking a name server.
  auto out = RunProcess(probe({"get", "--url", "http://no-such-host..invalid/x", "--log"}));
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.out.find("attempts: 1"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("no such host"), std::string::npos) << out.out;
}

TEST(ProbeSigning, NoCredentialsFailsBeforeSending) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  // The default keys are left out here, since they would replace the empty access key. Its mere
  // presence turns signing on, and the signing step then finds no credentials.
  auto out = RunProcess(probe({"get", "--serve", routes(R"([{"status":200}])", kSig), "--path", "/x", "--access-key", ""}, false));
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.out.find("no credentials"), std::string::npos) << out.out;
  EXPECT_TRUE(requestsOf(out.out).empty()) << out.out;
}

TEST(ProbeSigning, Version4AVerifiesWithOpenSSL) {
  if (!kestrix::testutil::HaveTool("openssl")) GTEST_SKIP() << "openssl is needed to verify the signature";
  // mkdtemp writes the final name over the X characters, so this has to be a writable array, not a
  // pointer to a literal.
  char tmpl[] = "/tmp/kx-v4a-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl;
  auto first = RunProcess({KX_PROBE, "sign4a", "--dir", dir});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  auto verify = RunProcess({"/bin/sh", "-c", "openssl dgst -sha256 -verify " + dir + "/public.pem -signature " + dir + "/signature.der " + dir + "/string-to-sign.txt"});
  EXPECT_NE(verify.out.find("Verified OK"), std::string::npos) << verify.out << verify.err;
  auto second = RunProcess({KX_PROBE, "sign4a", "--dir", dir});
  // Only the first line, which holds the signature, is compared: two runs with the same key must
  // not give the same one.
  EXPECT_NE(first.out.substr(0, first.out.find('\n')), second.out.substr(0, second.out.find('\n')));
  std::filesystem::remove_all(dir);
}

// The first case compares the whole error text, from the operation down to the service message;
// the second only its end, where the code and the OAuth error are printed.
TEST(Probe, IdentityCommands) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake server";
  struct Case {
    std::vector<std::string> args;
    std::string script, want;
  } cases[] = {
      {{"portal-credentials", "--token", "T", "--account", "1", "--role", "Read Only"},
       R"({"routes":[{"method":"GET","path":"/federation/credentials","responses":[{"status":401,"headers":{"X-Qvxn-ErrorType":"UnauthorizedException"},"body":"{\"message\":\"Session token not found or invalid\"}"}]}]})",
       "error: operation error SSO: GetRoleCredentials, http response error StatusCode: 401, RequestID: , UnauthorizedException: Session token not found or invalid\n"},
      {{"oidc-token", "--client-id", "C", "--client-secret", "S", "--grant-type", "refresh_token", "--refresh-token", "R"},
       R"({"routes":[{"method":"POST","path":"/token","responses":[{"status":400,"body":"{\"__type\":\"InvalidGrantException\",\"error\":\"invalid_grant\"}"}]}]})",
       "InvalidGrantException: \ncode: InvalidGrantException\nerror_: invalid_grant\n"},
      {{"signin-token", "--client-id", "C", "--grant-type", "refresh_token", "--refresh-token", "R"},
       R"({"routes":[{"method":"POST","path":"/v1/token","responses":[{"status":200,"body":"{\"expiresIn\":900}"}]}]})", "ok: expires in 900 s\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{KX_PROBE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The empty path leaves the bare server address as the base URL, to which each client adds its
    // own path, such as /token. The probe accepts the empty argument as a value because it does
    // not begin with two dashes.
    for (const std::string& a : {std::string("--serve"), c.script, std::string("--path"), std::string("")}) argv.push_back(a);
    auto out = RunProcess(argv);
    EXPECT_NE(out.out.find(c.want), std::string::npos) << out.out << out.err;
  }
}
