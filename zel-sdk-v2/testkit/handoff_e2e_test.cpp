// The program's --scan-sbom hand-off as a user meets it, against loopback
// fakes: credential failures told as such, waits that end, headers that
// cannot be forged, redirects that stay on their host, bounded answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/common/hash.h"
#include "internal/testutil/matchers.h"
#include "internal/testutil/process.h"
#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/testkit/config_home.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using wexby::testkit::FakeServer;
using wexby::testkit::HeaderOf;

// Gives UTC with a "Z" suffix. A negative offset yields a time in the past, which the tests use
// for an expired token; the 20 characters and the terminator fit the buffer.
std::string rfc3339(std::chrono::seconds fromNow) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + fromNow);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Wraps the one response in an array, because the fake's script takes a list of responses for each
// route.
json route(const std::string& method, const std::string& path, json response) {
  return {{"method", method}, {"path", path}, {"responses", json::array({std::move(response)})}};
}

// Tests that expect no scan request serve this too. A request sent by mistake would then succeed
// and show up, rather than fail for want of a route.
json scanOK() {
  return route("POST", "/scan/sbom", {{"status", 200}, {"headers", {{"Content-Type", "application/json"}}}, {"body", R"({"sbom":{"verdict":"clean"}})"}});
}

// The error document of the query protocol. The tests look for its Code and Message in the
// program's error line.
const char* kStsRefusal =
    "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>not allowed to assume the role</Message></Error>"
    "<RequestId>rid-sts</RequestId></ErrorResponse>";

// Profile dev gets its role through the session corp, whose name also decides where the cached
// token is looked up.
const char* kSSOProfile =
    "[profile dev]\nsso_session = corp\nsso_account_id = 123456789012\nsso_role_name = ReadOnly\nregion = us-east-1\n"
    "[sso-session corp]\nsso_region = us-east-1\nsso_start_url = https://start.example/\n";

// The file name is the SHA-1 of the session name in hex. "corp" must match sso_session in
// kSSOProfile, or the program would not find the token a test has put there.
std::string ssoCachePath() { return ".zel/sso/cache/" + kestrix::Hex(kestrix::SHA1("corp")) + ".json"; }


// A test starts the fake with serve, runs the program with scan, then reads the outcome, elapsed
// and the fake's request log. scan and requestsTo use server without a check, hence the
// ASSERT_TRUE(server) after each serve.
class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without python3 or without
    // the built program reports a skip, not a failure.
    if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake services";
    if (::access(kestrix::testutil::ProgramPath().c_str(), X_OK) != 0) GTEST_SKIP() << "program not built";
    fs::create_directories(home.Dir() + "/tree");
    // One pinned requirement gives the directory scan something to find. The temporary stream
    // closes at the end of the statement, before the program starts.
    std::ofstream(home.Dir() + "/tree/requirements.txt") << "requests==2.31.0\n";
  }

  // Merges extra into the top level of the script, so "tls" or "sigv4" lands beside "routes"; a
  // "routes" key in extra would replace the first argument. Returns null after a recorded failure
  // if the fake does not start.
  std::unique_ptr<FakeServer> start(json routes, json extra = json::object()) {
    json script = {{"routes", std::move(routes)}};
    script.update(extra);
    auto s = FakeServer::Start(script);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? std::move(*s) : nullptr;
  }
  // Replaces the fixture's server. Tests that need a second host call start themselves and keep
  // that one separately.
  void serve(json routes, json extra = json::object()) { server = start(std::move(routes), std::move(extra)); }

  // Every service of the cloud part points at the fake; env entries with an
  // empty value are left out.
  kestrix::testutil::Outcome scan(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // Built from scratch rather than copied from the test's own environment, so a developer's
    // credentials or region do not get in.
    std::map<std::string, std::string> all = {{"HOME", home.Dir()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"NO_COLOR", "1"},
                                              {"ZEL_REGION", "us-east-1"},
                                              {"ZEL_KRV_METADATA_SERVICE_ENDPOINT", server->URL()}};
    for (const char* svc : {"SSO", "SSO_OIDC", "VQT", "QUILLAN_SCAN"}) all[std::string("ZEL_ENDPOINT_URL_") + svc] = server->URL();
    // Applied after the defaults, so a test can replace one or remove it: {"ZEL_REGION", ""}
    // overwrites us-east-1 and is then left out of vars.
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> vars;
    for (const auto& [k, v] : all)
      if (!v.empty()) vars.push_back(k + "=" + v);
    std::vector<std::string> argv = {kestrix::testutil::ProgramPath(), "directory", "--path", home.Dir() + "/tree", "--scan-sbom",
                                     "-o", home.Dir() + "/out.json"};
    // The test's own arguments follow the fixed ones.
    argv.insert(argv.end(), args.begin(), args.end());
    // Measures the program's run alone, without the set-up. Each scan overwrites elapsed, so it
    // must be checked before the next run.
    auto t0 = std::chrono::steady_clock::now();
    auto r = kestrix::testutil::RunProcess(argv, home.Dir(), &vars);
    elapsed = std::chrono::steady_clock::now() - t0;
    return r;
  }

  // Searches the whole log of the current server, so counts add up over several runs against it.
  // The path must match exactly, and entries without one are passed over.
  std::vector<json> requestsTo(const std::string& path) const {
    std::vector<json> out;
    for (const auto& r : server->Requests())
      if (r.value("path", "") == path) out.push_back(r);
    return out;
  }

  // Log entries that are not requests, such as connection records, may have no headers and are
  // skipped.
  static void expectNoHeader(const std::vector<json>& reqs, const std::string& name) {
    for (const auto& r : reqs) {
      if (r.contains("headers")) {
        EXPECT_EQ(HeaderOf(r, name), "") << r.dump();
      }
    }
  }

  // Declared before server and so destroyed after it: the certificate files a TLS fake was given
  // stay in place until that fake is gone.
  zel::testkit::ConfigHome home;
  std::unique_ptr<FakeServer> server;
  std::chrono::steady_clock::duration elapsed{};
};

// Each case breaks one credential source. The run must fail with the message about credentials,
// name the cause, and send no scan request.
TEST_F(HandOff, CredentialFailuresAreToldAsSuchNeverAsTheScanServicesVerdict) {
  struct Case {
    const char* name;
    json routes;
    std::string config;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::vector<std::string> want;  // pieces of the error line
  };
  // The metadata service is first asked for a token; without this answer the case would not get as
  // far as the role list.
  json imdsToken = route("PUT", "/latest/api/token", {{"status", 200}, {"body", "tok"}, {"headers", {{"X-Zel-Krv-Metadata-Token-Ttl-Seconds", "300"}}}});
  // Profile scan takes its role with the keys of base, so the program has to send an AssumeRole
  // request, which the fake refuses.
  const char* roleProfile =
      "[profile scan]\nrole_qrn = qrn:zel:iam::123456789012:role/scanner\nsource_profile = base\n"
      "[profile base]\nzel_access_key_id = BASEKEY\nzel_secret_access_key = BASESECRET\n";
  // Token service operations are posted to the same path, so the route is told apart by its action
  // as well.
  json stsRefused = {{"method", "POST"}, {"path", "/"}, {"action", "AssumeRole"}, {"responses", {{{"status", 403}, {"body", kStsRefusal}}}}};
  const Case cases[] = {
      {"metadata role list 403",
       {imdsToken, route("GET", "/latest/meta-data/duv/security-credentials/", {{"status", 403}, {"body", "forbidden"}})},
       "",
       {},
       {},
       {"KRV IMDS", "403"}},
      {"refused AssumeRole of a profile", {stsRefused}, roleProfile, {{"ZEL_PROFILE", "scan"}}, {}, {"AccessDenied", "not allowed to assume the role"}},
      {"refused DUV role",
       {stsRefused},
       "",
       {{"ZEL_ACCESS_KEY_ID", "BASEKEY"}, {"ZEL_SECRET_ACCESS_KEY", "BASESECRET"}},
       {"--zel-duv-role-qrn", "qrn:zel:iam::123456789012:role/duv"},
       {"AccessDenied", "not allowed to assume the role"}},
      {"expired single-sign-on session",
       {route("POST", "/token",
              {{"status", 400},
               {"headers", {{"Content-Type", "application/json"}}},
               {"body", R"({"__type":"InvalidGrantException","error":"invalid_grant","error_description":"Invalid refresh token provided"})"}})},
       kSSOProfile,
       {{"ZEL_PROFILE", "dev"}},
       {},
       {"InvalidGrantException", "refresh cached SSO token failed"}},
      {"portal refuses the role",
       {route("GET", "/federation/credentials",
              {{"status", 403}, {"headers", {{"X-Qvxn-ErrorType", "ForbiddenException"}}}, {"body", R"({"message":"no access to the role"})"}})},
       kSSOProfile,
       {{"ZEL_PROFILE", "dev"}, {"SSO_CACHE", "valid"}},
       {},
       {"403", "no access to the role"}},
      {"container endpoint 302",
       {route("GET", "/creds", {{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}})},
       "",
       {{"ZEL_CONTAINER_CREDENTIALS_FULL_URI", "URL/creds"}},
       {},
       {"status 302 from the container credentials endpoint http://127.0.0.1:", "/creds"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json routes = c.routes;
    routes.push_back(scanOK());
    // A new fake for each case, so the check for scan requests below sees this case's log alone.
    serve(routes);
    ASSERT_TRUE(server);
    home.WriteConfig(c.config);
    auto env = c.env;
    // SSO_CACHE is a marker for this loop, not a variable of the program, and is erased before the
    // run. It asks for a cached token that is still valid, so the program goes straight to the
    // portal.
    if (env.count("SSO_CACHE")) {
      env.erase("SSO_CACHE");
      home.Write(ssoCachePath(), json{{"accessToken", "CACHEDACCESS"}, {"expiresAt", rfc3339(std::chrono::hours(1))}}.dump());
    } else if (c.config == kSSOProfile) {
      // An hour past its expiry, but with client data and a refresh token, so the program tries a
      // refresh at /token and is refused there.
      home.Write(ssoCachePath(), json{{"startUrl", "https://start.example/"}, {"accessToken", "OLD"}, {"expiresAt", rfc3339(-std::chrono::hours(1))},
                                      {"clientId", "CID"}, {"clientSecret", "CSECRET"}, {"refreshToken", "OLDREFRESH"}, {"region", "us-east-1"}}
                                     .dump());
    }
    // The fake's port is known only once it runs, so the table holds a placeholder: "URL/creds"
    // becomes the server's address followed by "/creds".
    for (auto& [k, v] : env)
      if (v.rfind("URL", 0) == 0) v = server->URL() + v.substr(3);
    auto r = scan(c.args, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("failed to get the ZEL credentials that sign the scan request: "));
    // This tag would present the failure as an answer of the scan service, which was not asked.
    EXPECT_THAT(r.err, Not(HasSubstr("[QuillanScan")));
    for (const auto& w : c.want) EXPECT_THAT(r.err, HasSubstr(w));
    EXPECT_TRUE(requestsTo("/scan/sbom").empty());
    // Keeps the cached token from reaching the next case. Removing a file that does not exist is
    // no error.
    fs::remove(home.Dir() + "/" + ssoCachePath());
  }
}

TEST_F(HandOff, TheTimeLimitEndsASilentScanEndpointAndASilentCredentialsEndpoint) {
  // The 120 s delay is far beyond both the 5 s limit and the 10 s bound, so an answer cannot be
  // what ends the run in time.
  json silent = {{"status", 200}, {"delay_ms", 120000}, {"body", "{}"}};
  serve({route("POST", "/scan/sbom", silent), route("GET", "/creds", silent)});
  ASSERT_TRUE(server);
  auto r = scan({"-t", "5"}, {{"ZEL_ACCESS_KEY_ID", "AKIDTEST"}, {"ZEL_SECRET_ACCESS_KEY", "SECRETTEST"}});
  EXPECT_EQ(r.status, 1);
  // The 5 s limit plus room for starting the program and scanning the tree.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_THAT(r.err, HasSubstr("time limit exceeded while waiting for the answer of " + server->URL() + "/scan/sbom"));

  // Without keys in the environment the program turns to the container endpoint, which is just as
  // silent, so the limit strikes before there is anything to sign.
  r = scan({"-t", "5"}, {{"ZEL_CONTAINER_CREDENTIALS_FULL_URI", server->URL() + "/creds"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_THAT(r.err, HasSubstr("time limit exceeded while getting the ZEL credentials for the scan request"));
  // Counts both runs: the first sent one request and did not repeat it after the timeout, the
  // second sent none.
  EXPECT_EQ(requestsTo("/scan/sbom").size(), 1u);
}

TEST_F(HandOff, ATimedOutCredentialProcessLeavesNothingRunning) {
  serve({scanOK()});
  ASSERT_TRUE(server);
  // The sleep time doubles as a label: with the process id in its fraction it can be found among
  // the running command lines, and 200 s outlasts every wait in this test.
  std::string mark = "200." + std::to_string(::getpid());
  // A pipeline means several processes, so ending the shell alone would leave sleeps behind.
  home.WriteConfig("[profile dev]\ncredential_process = sleep " + mark + " | sleep " + mark + "\n");
  auto r = scan({"-t", "3"}, {{"ZEL_PROFILE", "dev"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  // Killed processes may take a moment to disappear, so the check polls for up to 10 s before it
  // judges.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!kestrix::testutil::LiveProcessesWith(mark).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(kestrix::testutil::LiveProcessesWith(mark), testing::IsEmpty());
  // The expectation above does not stop the test, so any leftovers are still killed here and do
  // not outlive it.
  for (int pid : kestrix::testutil::LiveProcessesWith(mark)) ::kill(pid, SIGKILL);
}

// Bad settings and header values must be caught locally. The cases share one fake, whose log has
// to be empty at the end.
TEST_F(HandOff, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::string config;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string want;
  };
  const std::map<std::string, std::string> keys = {{"ZEL_ACCESS_KEY_ID", "AKIDTEST"}, {"ZEL_SECRET_ACCESS_KEY", "SECRETTEST"}};
  // Lays the case's values over a valid key pair, so that missing credentials cannot be the reason
  // for the refusal.
  auto with = [&](std::map<std::string, std::string> more) {
    auto m = keys;
    for (auto& [k, v] : more) m[k] = v;
    return m;
  };
  const std::vector<std::string> custom = {"--scan-sbom-endpoint", "URL/custom", "--scan-sbom-service", "svc", "--scan-sbom-output-format", "json"};
  // As 32-bit integers, 2147483648 would become -2147483648 and 99999999999 would become
  // 1215752191, so the messages must quote the number as written.
  const Case cases[] = {
      {"negative attempts in the environment", "", with({{"ZEL_MAX_ATTEMPTS", "-3"}}), {},
       "invalid value ZEL_MAX_ATTEMPTS=-3, the number of attempts must not be negative"},
      {"negative attempts in the profile", "[profile dev]\nmax_attempts = -3\n", with({{"ZEL_PROFILE", "dev"}}), {},
       "failed to load max_attempts from shared config, invalid value max_attempts=-3, expect an integer of 0 or more"},
      // Counts a 32-bit integer would wrap into a negative or a smaller one.
      {"attempts past 32 bits in the environment", "", with({{"ZEL_MAX_ATTEMPTS", "2147483648"}}), {},
       "invalid value ZEL_MAX_ATTEMPTS=2147483648, the number of attempts must be at most 100"},
      {"attempts far past 32 bits in the environment", "", with({{"ZEL_MAX_ATTEMPTS", "99999999999"}}), {},
       "invalid value ZEL_MAX_ATTEMPTS=99999999999, the number of attempts must be at most 100"},
      {"attempts far past 32 bits in the profile", "[profile dev]\nmax_attempts = 99999999999\n", with({{"ZEL_PROFILE", "dev"}}), {},
       "failed to load max_attempts from shared config, invalid value max_attempts=99999999999, expect an integer of at most 100"},
      {"region with CR LF", "", with({{"ZEL_REGION", "us-east-1\r\nX-Injected: 1"}}), {}, "invalid input region \"us-east-1\\r\\nX-Injected: 1\""},
      {"no region, service endpoint", "", with({{"ZEL_REGION", ""}}), {}, "sign request: sigv4 signing region is required"},
      {"no region, custom endpoint", "", with({{"ZEL_REGION", ""}}), custom, "failed to sign request: sigv4 signing region is required"},
      {"session token with CR LF", "", with({{"ZEL_SESSION_TOKEN", "tok\r\nX-Injected: 1"}}), {},
       "invalid value for header \"X-Qvx-Security-Token\": it holds a CR, LF or NUL character"},
      {"service name with CR LF", "", keys,
       {"--scan-sbom-endpoint", "URL/custom", "--scan-sbom-service", "svc\r\nX-Injected: 1", "--scan-sbom-output-format", "json"},
       "failed to build HTTP request: invalid value for header \"X-Qvx-Target\": it holds a CR, LF or NUL character"},
  };
  // Both roads would get a 200, so a value that slipped through would show as success and in the
  // log.
  serve({scanOK(), route("POST", "/custom", {{"status", 200}, {"body", "{}"}})});
  ASSERT_TRUE(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written for each case, even when empty, so that the profile of the case before does not
    // linger.
    home.WriteConfig(c.config);
    std::vector<std::string> args = c.args;
    // Fills in the server's address for the placeholder, here in the arguments rather than the
    // environment.
    for (auto& a : args)
      if (a.rfind("URL", 0) == 0) a = server->URL() + a.substr(3);
    auto r = scan(args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.want));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    // The failure stays on the last line.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
  }
  // Covers all cases at once, and credential requests as well as scan requests.
  EXPECT_THAT(server->Requests(), testing::IsEmpty());
}

TEST_F(HandOff, CredentialAnswersCannotForgeHeaders) {
  // A token from the container endpoint, and one from the metadata service.
  serve({route("GET", "/creds",
               {{"status", 200}, {"body", json{{"AccessKeyId", "AK"}, {"SecretAccessKey", "SK"}, {"Token", "tok\r\nX-Injected: 1"}}.dump()}}),
         route("PUT", "/latest/api/token",
               {{"status", 200}, {"body", "tok\r\nX-Injected: 1"}, {"headers", {{"X-Zel-Krv-Metadata-Token-Ttl-Seconds", "300"}}}}),
         scanOK()});
  ASSERT_TRUE(server);
  // The container's answer is well formed JSON, and its token holds a line break once decoded.
  // Copied into a header unchecked, it would start a header line of its own.
  auto r = scan({}, {{"ZEL_CONTAINER_CREDENTIALS_FULL_URI", server->URL() + "/creds"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("invalid value for header \"X-Qvx-Security-Token\""));
  EXPECT_TRUE(requestsTo("/scan/sbom").empty());

  // With no container address the program falls back to the metadata service, whose token goes
  // into a header of the next metadata request.
  r = scan({});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("failed to get the ZEL credentials that sign the scan request: "));
  EXPECT_THAT(r.err, HasSubstr("invalid value for header \"X-Zel-Krv-Metadata-Token\""));
  // The role list is the first request that would carry the token, so its absence shows the
  // refusal came before sending.
  EXPECT_TRUE(requestsTo("/latest/meta-data/duv/security-credentials/").empty());
  EXPECT_TRUE(requestsTo("/scan/sbom").empty());
  // Looks through the requests of both runs.
  expectNoHeader(server->Requests(), "X-Injected");
}

TEST_F(HandOff, ARedirectToAnotherHostIsNotFollowedOnEitherRoad) {
  // The second host would answer both roads with success and name itself in the body, so a
  // followed redirect could not pass unseen.
  auto other = start({route("POST", "/scan/sbom", {{"status", 200}, {"body", R"({"sbom":{"from":"other"}})"}}),
                      route("POST", "/custom", {{"status", 200}, {"body", R"({"from":"other"})"}})});
  ASSERT_TRUE(other);
  // Status 307 asks for the same method and body again, so following it would hand the signed
  // request and the document to the other host.
  serve({route("POST", "/scan/sbom", {{"status", 307}, {"headers", {{"Location", other->URL() + "/scan/sbom"}}}}),
         route("POST", "/custom", {{"status", 307}, {"headers", {{"Location", other->URL() + "/custom"}}}}),
         route("POST", "/moved", {{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}})});
  ASSERT_TRUE(server);
  std::map<std::string, std::string> keys = {{"ZEL_ACCESS_KEY_ID", "AKIDTEST"}, {"ZEL_SECRET_ACCESS_KEY", "SECRETTEST"}};
  auto r = scan({}, keys);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("unexpected answer with HTTP status 307"));
  EXPECT_THAT(r.err, HasSubstr("(redirect to " + other->URL() + "/scan/sbom not followed)"));
  // An answer without an error code of its own must not be told as this doubled placeholder.
  EXPECT_THAT(r.err, Not(HasSubstr("UnknownError: UnknownError")));

  // The custom endpoint takes another road through the program and has its own wording, but must
  // refuse the redirect as well.
  r = scan({"--scan-sbom-endpoint", server->URL() + "/custom", "--scan-sbom-service", "svc", "--scan-sbom-output-format", "json"}, keys);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("request failed with status 307: "));
  EXPECT_THAT(r.err, HasSubstr("(redirect to " + other->URL() + "/custom not followed)"));
  // Neither refused run may leave an output file.
  EXPECT_FALSE(fs::exists(home.Dir() + "/out.json"));
  EXPECT_THAT(other->Requests(), testing::IsEmpty());

  // A redirect the service road does not follow names its status.
  keys["ZEL_ENDPOINT_URL_QUILLAN_SCAN"] = server->URL() + "/moved";
  r = scan({}, keys);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, Not(HasSubstr("UnknownError: UnknownError")));
}

TEST_F(HandOff, TheSigningSourceIsToldAndAPassedOverProfileIsWarnedOf) {
  // With -o the log lines go to standard output.
  serve({scanOK()}, {{"sigv4", {{"keys", {{"AKIDTEST", "SECRETTEST"}, {"PROFILEKEY", "PROFILESECRET"}}}}}});
  ASSERT_TRUE(server);
  home.WriteConfig("[profile dev]\nzel_access_key_id = PROFILEKEY\nzel_secret_access_key = PROFILESECRET\n");
  std::map<std::string, std::string> keys = {{"ZEL_ACCESS_KEY_ID", "AKIDTEST"}, {"ZEL_SECRET_ACCESS_KEY", "SECRETTEST"}};
  // The line about the signing source needs -v; the warning in the next run has to appear without
  // it.
  auto r = scan({"-v"}, keys);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("the scan request is signed with credentials from EnvConfigCredentials"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("does not sign the scan request")));

  // The keys in the environment win over the named profile, so the user is warned that the profile
  // does not sign. The log format escapes the quotes inside the message.
  r = scan({"--zel-profile", "dev"}, keys);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("level=warning msg=\"the ZEL profile \\\"dev\\\" does not sign the scan request"));

  // With no keys in the environment the profile does sign, so its source is named and the warning
  // must be gone.
  r = scan({"-v", "--zel-profile", "dev"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("the scan request is signed with credentials from SharedConfigCredentials: "));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("does not sign the scan request")));
  // Spans all three runs. The fake was given both key pairs, so it can verify the signature
  // whichever pair signed.
  for (const auto& s : requestsTo("/scan/sbom")) EXPECT_EQ(s["signature"], "ok");
  // Both secrets, SECRETTEST and PROFILESECRET, contain this text, so one search of the last run's
  // output covers them.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("SECRET")));
}

// nested(3) is "[[[]]]": valid JSON of 2 * depth bytes.
std::string nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

TEST_F(HandOff, ADeeplyNestedAnswerIsRefusedAndNoAnswerGrowsPastAHundredfold) {
  // The two depths lie on either side of the limit of 1000 levels: 9999 must be refused and 900
  // accepted.
  serve({route("POST", "/deep", {{"status", 200}, {"body", nested(9999)}}), route("POST", "/nested", {{"status", 200}, {"body", nested(900)}})});
  ASSERT_TRUE(server);
  std::map<std::string, std::string> keys = {{"ZEL_ACCESS_KEY_ID", "AKIDTEST"}, {"ZEL_SECRET_ACCESS_KEY", "SECRETTEST"}};
  auto custom = [&](const std::string& path) {
    return std::vector<std::string>{"--scan-sbom-endpoint", server->URL() + path, "--scan-sbom-service", "svc", "--scan-sbom-output-format", "json"};
  };
  auto r = scan(custom("/deep"), keys);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("the answer of " + server->URL() + "/deep is refused: it is nested deeper than 1000 levels"));
  EXPECT_FALSE(fs::exists(home.Dir() + "/out.json"));

  r = scan(custom("/nested"), keys);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("is written without indentation"));
  // Indentation grows with the square of the depth: even one space per level would add about 900 *
  // 900 = 810,000 bytes to an answer of 1,800. The bound here is 180,000.
  EXPECT_LE(fs::file_size(home.Dir() + "/out.json"), 100u * nested(900).size());
}

// A certificate for 127.0.0.1 made for the test; empty when openssl is missing.
std::string makeCertificate(const std::string& dir) {
  // The address has to be in subjectAltName, where TLS clients look for it, and -nodes leaves the
  // key without a passphrase so that the fake can load it.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                    kestrix::testutil::ShellQuote(dir + "/key.pem") + " -out " + kestrix::testutil::ShellQuote(dir + "/cert.pem") + " >/dev/null 2>&1";
  if (kestrix::testutil::Sh(cmd) != 0) return "";
  return dir + "/cert.pem";
}

TEST_F(HandOff, ACertificateBundleServesBothRoadsAndARefusedCertificateIsNotRetried) {
  if (!kestrix::testutil::HaveTool("openssl")) GTEST_SKIP() << "openssl is needed to make a certificate";
  std::string cert = makeCertificate(home.Dir());
  ASSERT_FALSE(cert.empty());
  // The "tls" entry makes the fake speak TLS with this certificate and key.
  serve({scanOK(), route("POST", "/custom", {{"status", 200}, {"body", R"({"ok":true})"}})},
        {{"tls", {{"cert", cert}, {"key", home.Dir() + "/key.pem"}}}});
  ASSERT_TRUE(server);
  // Uses the literal address the certificate was made for; another name for the same host would
  // fail verification.
  std::string https = "https://127.0.0.1:" + std::to_string(server->Port());
  std::map<std::string, std::string> env = {
      {"ZEL_ACCESS_KEY_ID", "AKIDTEST"}, {"ZEL_SECRET_ACCESS_KEY", "SECRETTEST"}, {"ZEL_ENDPOINT_URL_QUILLAN_SCAN", https}};
  // Counts connection records, not requests, because a refused handshake leaves no request behind.
  // The bool from contains adds 1 or 0.
  auto connections = [&] {
    size_t n = 0;
    for (const auto& r : server->Requests()) n += r.contains("connection");
    return n;
  };

  // Without the bundle the certificate is refused, once.
  auto r = scan({}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("tls: failed to verify certificate"));
  // One connection means the failed verification was not tried again.
  EXPECT_EQ(connections(), 1u);

  // The process-wide bundle is honoured as the platform's TLS libraries do.
  env["SSL_CERT_FILE"] = cert;
  r = scan({}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  // Removed so that the runs below succeed through ZEL_CA_BUNDLE alone.
  env.erase("SSL_CERT_FILE");

  env["ZEL_CA_BUNDLE"] = cert;
  r = scan({}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  // The same bundle has to work on the custom road, which takes its endpoint from the arguments.
  r = scan({"--scan-sbom-endpoint", https + "/custom", "--scan-sbom-service", "svc", "--scan-sbom-output-format", "json"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(requestsTo("/custom").size(), 1u);
}

TEST_F(HandOff, ARedirectOfACredentialRequestToAnotherHostIsNeverFollowed) {
  // The second host would hand out keys of its own, and the scan would be
  // signed with them.
  json otherKeys = {{"AccessKeyId", "OTHERKEY"}, {"SecretAccessKey", "OTHERSECRET"}, {"Token", "OTHERTOKEN"},
                    {"Expiration", rfc3339(std::chrono::hours(1))}, {"Code", "Success"}};
  json otherRole = {{"roleCredentials", {{"accessKeyId", "OTHERKEY"}, {"secretAccessKey", "OTHERSECRET"}, {"sessionToken", "OTHERTOKEN"},
                                         {"expiration", 4102444800000}}}};
  // Offers complete, unexpired keys in each source's format, so nothing but the refusal to follow
  // can keep them from being used.
  auto other = start({route("GET", "/federation/credentials", {{"status", 200}, {"body", otherRole.dump()}}),
                      route("GET", "/creds", {{"status", 200}, {"body", otherKeys.dump()}}),
                      route("GET", "/latest/meta-data/duv/security-credentials/", {{"status", 200}, {"body", "role"}}),
                      route("GET", "/latest/meta-data/duv/security-credentials/role", {{"status", 200}, {"body", otherKeys.dump()}})});
  ASSERT_TRUE(other);
  // Points to the same path on the second host, which has a matching answer for each of them.
  auto moved = [&](const std::string& path) { return json{{"status", 307}, {"headers", {{"Location", other->URL() + path}}}}; };
  json imdsToken = route("PUT", "/latest/api/token", {{"status", 200}, {"body", "tok"}, {"headers", {{"X-Zel-Krv-Metadata-Token-Ttl-Seconds", "300"}}}});
  // The token comes from the first host without a redirect, so the metadata case gets as far as
  // the role list, the request that is moved.
  serve({route("GET", "/federation/credentials", moved("/federation/credentials")), route("GET", "/creds", moved("/creds")), imdsToken,
         route("GET", "/latest/meta-data/duv/security-credentials/", moved("/latest/meta-data/duv/security-credentials/")), scanOK()});
  ASSERT_TRUE(server);
  struct Case {
    const char* name;
    std::string config;
    std::map<std::string, std::string> env;
    std::string path;
  } cases[] = {
      {"single sign-on portal", kSSOProfile, {{"ZEL_PROFILE", "dev"}}, "/federation/credentials"},
      {"container endpoint", "", {{"ZEL_CONTAINER_CREDENTIALS_FULL_URI", server->URL() + "/creds"}}, "/creds"},
      {"metadata role list", "", {}, "/latest/meta-data/duv/security-credentials/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.WriteConfig(c.config);
    // Only the sign-on case has a configuration. Its cached token is still valid, so the portal is
    // asked at once, without a refresh.
    if (!c.config.empty()) home.Write(ssoCachePath(), json{{"accessToken", "CACHEDACCESS"}, {"expiresAt", rfc3339(std::chrono::hours(1))}}.dump());
    auto r = scan({}, c.env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("failed to get the ZEL credentials that sign the scan request: "));
    EXPECT_THAT(r.err, HasSubstr("(redirect to " + other->URL() + c.path + " not followed)"));
    fs::remove(home.Dir() + "/" + ssoCachePath());
  }
  // The second host runs through all cases, so an empty log clears each of them.
  EXPECT_THAT(other->Requests(), testing::IsEmpty());
  EXPECT_TRUE(requestsTo("/scan/sbom").empty());
}

TEST_F(HandOff, AStalledMetadataAnswerEndsWithinFiveSecondsWhateverTheRunsLimit) {
  json imdsToken = route("PUT", "/latest/api/token", {{"status", 200}, {"body", "tok"}, {"headers", {{"X-Zel-Krv-Metadata-Token-Ttl-Seconds", "300"}}}});
  serve({imdsToken, route("GET", "/latest/meta-data/duv/security-credentials/", {{"status", 200}, {"body", "role"}, {"stall_ms", 120000}}), scanOK()});
  ASSERT_TRUE(server);
  // The run's limit of 600 s and the stall of 120 s both lie far beyond the bound below, so a
  // shorter limit on the metadata request itself has to end the run: 3 * 5 s = 15 s, plus
  // back-off, stays under 30 s.
  auto r = scan({"-t", "600"});
  EXPECT_EQ(r.status, 1);
  // Three attempts of at most 5 s each, and the back-off between them.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_THAT(r.err, HasSubstr("failed to get the ZEL credentials that sign the scan request: "));
  EXPECT_TRUE(requestsTo("/scan/sbom").empty());
}

TEST_F(HandOff, EveryFileTheConfigurationNamesIsRefusedWhenItIsNoRegularFile) {
  serve({scanOK(), route("GET", "/creds", {{"status", 200}, {"body", "{}"}})});
  ASSERT_TRUE(server);
  std::string fifo = home.Dir() + "/fifo";
  // Opening a named pipe for reading blocks until a writer comes, and /dev/zero has no end, so a
  // program that simply read the file would hang or keep filling memory.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string loginDir = home.Dir() + "/logins";
  fs::create_directories(loginDir);
  // The login cache is named by the SHA-256 of the session name in hex, which must match
  // login_session in the last case.
  const std::string loginCache = loginDir + "/" + kestrix::Hex(kestrix::SHA256("me@corp.example")) + ".json";
  const std::map<std::string, std::string> keys = {{"ZEL_ACCESS_KEY_ID", "AKIDTEST"}, {"ZEL_SECRET_ACCESS_KEY", "SECRETTEST"}};
  struct Case {
    const char* name;
    std::string config;
    // FILE stands for the file under test.
    std::map<std::string, std::string> env;
    // The file under test is made here when it is not named by env.
    std::string place;
  } cases[] = {
      {"web-identity token", "", {{"ZEL_WEB_IDENTITY_TOKEN_FILE", "FILE"}, {"ZEL_ROLE_QRN", "qrn:zel:iam::1:role/r"}}, ""},
      {"container authorization token", "",
       {{"ZEL_CONTAINER_CREDENTIALS_FULL_URI", "URL/creds"}, {"ZEL_CONTAINER_AUTHORIZATION_TOKEN_FILE", "FILE"}}, ""},
      {"certificate bundle", "", {{"ZEL_CA_BUNDLE", "FILE"}, {"ZEL_ACCESS_KEY_ID", "AKIDTEST"}, {"ZEL_SECRET_ACCESS_KEY", "SECRETTEST"}}, ""},
      {"configuration file", "", {{"ZEL_CONFIG_FILE", "FILE"}, {"ZEL_ACCESS_KEY_ID", "AKIDTEST"}, {"ZEL_SECRET_ACCESS_KEY", "SECRETTEST"}}, ""},
      {"credentials file", "", {{"ZEL_SHARED_CREDENTIALS_FILE", "FILE"}, {"ZEL_PROFILE", "dev"}}, ""},
      {"single sign-on cache", kSSOProfile, {{"ZEL_PROFILE", "dev"}}, home.Dir() + "/" + ssoCachePath()},
      {"login cache", "[profile dev]\nlogin_session = me@corp.example\nregion = us-east-1\n",
       {{"ZEL_PROFILE", "dev"}, {"ZEL_LOGIN_CACHE_DIRECTORY", loginDir}}, loginCache},
  };
  // symlink does not create parent directories, unlike ConfigHome::Write.
  fs::create_directories(home.Dir() + "/.zel/sso/cache");
  for (const auto& c : cases) {
    // The name of the kind also forms part of the expected message.
    for (const std::string kind : {"named pipe", "character device"}) {
      SCOPED_TRACE(std::string(c.name) + " as a " + kind);
      home.WriteConfig(c.config);
      std::string file = kind == "named pipe" ? fifo : "/dev/zero";
      if (!c.place.empty()) {
        // symlink fails on an existing path. The link is followed to the pipe or device, and the
        // message must name the link's path, the one the program was looking for, so file is set
        // to it.
        fs::remove(c.place);
        ASSERT_EQ(::symlink(file.c_str(), c.place.c_str()), 0);
        file = c.place;
      }
      auto env = c.env;
      for (auto& [k, v] : env) {
        // "FILE" is replaced as a whole value, "URL" as a prefix.
        if (v == "FILE") v = file;
        else if (v.rfind("URL", 0) == 0) v = server->URL() + v.substr(3);
      }
      auto r = scan({"-t", "5"}, env);
      EXPECT_EQ(r.status, 1) << r.err;
      // Shows that the file was refused rather than waited for until something else ended the run.
      EXPECT_LT(elapsed, std::chrono::seconds(10));
      EXPECT_THAT(r.err, HasSubstr(file + " is a " + kind + ", not a regular file"));
      // Removes the link, not the pipe or device behind it.
      if (!c.place.empty()) fs::remove(c.place);
    }
  }
  EXPECT_TRUE(requestsTo("/scan/sbom").empty());
}

TEST_F(HandOff, ACredentialProcessThatClosesItsOutputEndsWithTheRun) {
  serve({scanOK()});
  ASSERT_TRUE(server);
  // The leading number differs from the other process tests, which share this process id, so one
  // test does not find another's sleeps.
  std::string mark = "202." + std::to_string(::getpid());
  // The command prints a complete answer and closes its output, but goes on running. End of output
  // is thus not the end of the process, and the run must still fail at its limit and clean up.
  home.WriteConfig("[profile dev]\ncredential_process = printf '{\"Version\":1,\"AccessKeyId\":\"AK\",\"SecretAccessKey\":\"SK\"}'; exec >&-; sleep " +
                   mark + "\n");
  auto r = scan({"-t", "5"}, {{"ZEL_PROFILE", "dev"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!kestrix::testutil::LiveProcessesWith(mark).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(kestrix::testutil::LiveProcessesWith(mark), testing::IsEmpty());
  for (int pid : kestrix::testutil::LiveProcessesWith(mark)) ::kill(pid, SIGKILL);
}

TEST_F(HandOff, AnInterruptEndsTheCredentialProcessGroup) {
  serve({scanOK()});
  ASSERT_TRUE(server);
  std::string mark = "203." + std::to_string(::getpid());
  std::string started = home.Dir() + "/started";
  // Creating the file tells the waiting shell that the command has really begun, so the interrupt
  // does not come too early.
  home.WriteConfig("[profile dev]\ncredential_process = touch " + started + "; sleep " + mark + " | sleep " + mark + "\n");
  // The program runs in the background of a shell that interrupts it once
  // the command is running.
  std::string envs = "HOME=" + home.Dir() + " PATH=/usr/bin:/bin NO_COLOR=1 ZEL_REGION=us-east-1 ZEL_PROFILE=dev ZEL_ENDPOINT_URL_QUILLAN_SCAN=" +
                     server->URL() + " ZEL_KRV_METADATA_DISABLED=true";
  // Waits up to 600 * 0.05 s = 30 s for the marker file, then 0.2 s more for the sleeps to start.
  // wait collects the program's own exit status, which is echoed for the check below.
  std::string cmd = "env -i " + envs + " " + kestrix::testutil::ShellQuote(kestrix::testutil::ProgramPath()) + " directory --path " +
                    kestrix::testutil::ShellQuote(home.Dir() + "/tree") + " --scan-sbom -o " + kestrix::testutil::ShellQuote(home.Dir() + "/out.json") +
                    " >/dev/null 2>&1 & pid=$!; i=0; while [ $i -lt 600 ] && [ ! -e " + kestrix::testutil::ShellQuote(started) +
                    " ]; do sleep 0.05; i=$((i+1)); done; sleep 0.2; kill -INT $pid; wait $pid; echo status=$?";
  auto r = kestrix::testutil::RunShell(cmd);
  // Without this the test could pass although the credential process had not run at all.
  EXPECT_TRUE(fs::exists(started));
  // A shell reports 128 + 2 = 130 for a process killed by the interrupt, so 1 means that the
  // program handled the signal and exited by itself.
  EXPECT_THAT(r.out, HasSubstr("status=1"));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!kestrix::testutil::LiveProcessesWith(mark).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(kestrix::testutil::LiveProcessesWith(mark), testing::IsEmpty());
  for (int pid : kestrix::testutil::LiveProcessesWith(mark)) ::kill(pid, SIGKILL);
}

TEST_F(HandOff, AnEndpointIsSignedAsItIsSentAndNoControlCharacterReachesIt) {
  serve({route("POST", "/sc%C3%A4n", {{"status", 200}, {"body", R"({"ok":true})"}}), scanOK()},
        {{"sigv4", {{"keys", {{"AKIDTEST", "SECRETTEST"}}}}}});
  ASSERT_TRUE(server);
  std::map<std::string, std::string> keys = {{"ZEL_ACCESS_KEY_ID", "AKIDTEST"}, {"ZEL_SECRET_ACCESS_KEY", "SECRETTEST"}};
  // The argument holds the raw UTF-8 bytes c3 a4, which must go out as %C3%A4. The signature fits
  // only if the path that was signed is the encoded one that was sent.
  auto r = scan({"--scan-sbom-endpoint", server->URL() + "/sc\xc3\xa4n", "--scan-sbom-service", "svc", "--scan-sbom-output-format", "json"}, keys);
  ASSERT_EQ(r.status, 0) << r.err;
  auto sent = requestsTo("/sc%C3%A4n");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["signature"], "ok");

  // A NUL in the profile's endpoint would cut the address short on the wire.
  home.WriteConfig(std::string("[profile dev]\nendpoint_url = ") + server->URL() + std::string("/a\0/", 4) + "\n");
  auto env = keys;
  env["ZEL_PROFILE"] = "dev";
  // Drops the default that scan sets for this service, so the endpoint_url of the profile takes
  // effect.
  env["ZEL_ENDPOINT_URL_QUILLAN_SCAN"] = "";
  r = scan({}, env);
  EXPECT_EQ(r.status, 1);
  // The explicit length of 4 keeps the NUL in the profile's text, and the message must show it as
  // \x00 rather than end there.
  EXPECT_THAT(r.err, HasSubstr("Failed to parse uri: \"" + server->URL() + "/a\\x00/\""));
  EXPECT_TRUE(requestsTo("/scan/sbom").empty());
  // The one request is that of the first run.
  EXPECT_EQ(server->Requests().size(), 1u);
}

}  // namespace
