// The program's --scan-sbom road with single-sign-on and login-session
// profiles, against one loopback fake that plays the portal, the OIDC token
// service, the sign-in service and the scanning service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/common/hash.h"
#include "internal/testutil/process.h"
#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/testkit/config_home.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using wexby::testkit::FakeServer;
using wexby::testkit::HeaderOf;

// Gives a UTC time in whole seconds, ending in a literal Z, which is why the time is split with
// gmtime_r and not as local time. A negative offset gives a past time, and that is how the tests
// below make a cached token expired. The text is 20 characters, well within the buffer.
std::string rfc3339(std::chrono::seconds fromNow) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + fromNow);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The same offset from now as a millisecond count, the form portalRoute puts in "expiration"; the
// token cache files take the rfc3339 text instead.
long long epochMillis(std::chrono::seconds fromNow) {
  return std::chrono::duration_cast<std::chrono::milliseconds>((std::chrono::system_clock::now() + fromNow).time_since_epoch()).count();
}

// Reads in binary so that contents can be compared byte for byte. A file that can't be opened
// gives an empty string, not an error, so a caller must rule out empty text before relying on it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream b;
  b << in.rdbuf();
  return b.str();
}

// Looks only at the directory's own entries, not below it, for names holding ".tmp-". A missing
// directory makes the iterator throw.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

// Paths the fake exempts from its signature check. The calls to them prove themselves in other
// ways: a bearer token header for the portal, the client id and secret in the body for /token, and
// a proof of possession for /v1/token.
const std::vector<std::string> kUnsigned = {"/federation/credentials", "/token", "/v1/token"};

json scanRoute() {
  return {{"method", "POST"},
          {"path", "/scan/sbom"},
          {"responses", {{{"status", 200}, {"headers", {{"Content-Type", "application/json"}}}, {"body", R"({"sbom":{"verdict":"clean"}})"}}}}};
}

// The secret is fixed to the one serve() registers for AKIDTEST, so a scan signed with these
// credentials verifies only when key is "AKIDTEST".
json portalRoute(const std::string& key) {
  json creds = {{"roleCredentials",
                 {{"accessKeyId", key}, {"secretAccessKey", "SECRETTEST"}, {"sessionToken", "ROLETOKEN"}, {"expiration", epochMillis(std::chrono::hours(1))}}}};
  return {{"method", "GET"}, {"path", "/federation/credentials"}, {"responses", {{{"status", 200}, {"body", creds.dump()}}}}};
}

class IdentityEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool skips the test instead of failing it, and a skip in SetUp keeps the test body
    // from running.
    if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake services";
    if (::access(kestrix::testutil::ProgramPath().c_str(), X_OK) != 0) GTEST_SKIP() << "program not built";
    fs::create_directories(home.Dir() + "/tree");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program is started.
    std::ofstream(home.Dir() + "/tree/requirements.txt") << "requests==2.31.0\n";
  }

  // Must come before scan() and requestsTo(), which both go through server. The key pair
  // registered here has to match what the routes hand out.
  void serve(json routes, json extra = json::object()) {
    json script = {{"routes", routes}, {"sigv4", {{"keys", {{"AKIDTEST", "SECRETTEST"}}}, {"skip_paths", kUnsigned}}}};
    // Merges at the top level only: {"dpop": ...} joins "routes" and "sigv4", while an extra
    // "sigv4" would replace the whole block, skip_paths included.
    script.update(extra);
    auto s = FakeServer::Start(script);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    server = std::move(*s);
  }

  kestrix::testutil::Outcome scan(std::map<std::string, std::string> env = {}) {
    // The credential chain builds its clients before the generic endpoint
    // setting is resolved, so each service gets its own.
    std::vector<std::string> vars = {"HOME=" + home.Dir(), "PATH=/usr/bin:/bin", "NO_COLOR=1", "ZEL_PROFILE=dev"};
    // For example, "SSO" becomes ZEL_ENDPOINT_URL_SSO=<server URL>. All four services share one
    // address, so only the request path tells them apart.
    for (const char* svc : {"SSO", "SSO_OIDC", "SIGNIN", "QUILLAN_SCAN"}) vars.push_back(std::string("ZEL_ENDPOINT_URL_") + svc + "=" + server->URL());
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    return kestrix::testutil::RunProcess({kestrix::testutil::ProgramPath(), "directory", "--path", home.Dir() + "/tree", "--scan-sbom"},
                                         home.Dir(), &vars);
  }

  // Matches the path exactly. The query string is a separate field, so a portal call with
  // parameters is still found under its bare path.
  std::vector<json> requestsTo(const std::string& path) const {
    std::vector<json> out;
    for (const auto& r : server->Requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }

  // The fake gives the verdict in "signature". The key id check adds that the credentials came
  // from a service's answer, since AKIDTEST is never placed in the environment, the config or a
  // cache file.
  void expectSignedScan() {
    auto scans = requestsTo("/scan/sbom");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0]["signature"], "ok");
    EXPECT_NE(HeaderOf(scans[0], "Authorization").find("Credential=AKIDTEST/"), std::string::npos);
  }

  zel::testkit::ConfigHome home;
  std::unique_ptr<FakeServer> server;
};

// The section name dev has to match ZEL_PROFILE in scan(). The space in the role name is there to
// exercise query encoding.
const char* kSSOProfile =
    "[profile dev]\nsso_session = corp\nsso_account_id = 123456789012\nsso_role_name = Read Only\nregion = us-east-1\n"
    "[sso-session corp]\nsso_region = us-east-1\nsso_start_url = https://start.example/\n";

// The file name is the SHA-1 of the session name, not of the start URL, so "corp" here must stay
// equal to sso_session in kSSOProfile. The path is relative to the home directory.
std::string ssoCachePath() { return ".zel/sso/cache/" + kestrix::Hex(kestrix::SHA1("corp")) + ".json"; }

TEST_F(IdentityEndToEnd, SingleSignOnWithAValidCachedToken) {
  serve({portalRoute("AKIDTEST"), scanRoute()});
  home.WriteConfig(kSSOProfile);
  // With no refresh token or client registration in the cache, the run can succeed only by using
  // this access token as it stands.
  home.Write(ssoCachePath(), json{{"accessToken", "CACHEDACCESS"}, {"expiresAt", rfc3339(std::chrono::hours(1))}}.dump());

  auto r = scan();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("clean"), std::string::npos) << r.out;
  auto portal = requestsTo("/federation/credentials");
  ASSERT_EQ(portal.size(), 1u);
  EXPECT_EQ(portal[0]["method"], "GET");
  // Form encoding turns the space in "Read Only" into a plus sign.
  EXPECT_EQ(portal[0]["query"], "account_id=123456789012&role_name=Read+Only");
  EXPECT_EQ(HeaderOf(portal[0], "X-Qvx-Sso_bearer_token"), "CACHEDACCESS");
  EXPECT_EQ(HeaderOf(portal[0], "Authorization"), "");
  EXPECT_TRUE(requestsTo("/token").empty());
  expectSignedScan();
  EXPECT_EQ(r.out.find("CACHEDACCESS"), std::string::npos);
  EXPECT_EQ(r.err.find("CACHEDACCESS"), std::string::npos);
}

TEST_F(IdentityEndToEnd, AnExpiredSingleSignOnTokenIsRefreshedAndTheCacheRewritten) {
  // The service answers with a lifetime in seconds, whereas the cache stores a point in time under
  // expiresAt.
  json refreshed = {{"accessToken", "NEWACCESS"}, {"expiresIn", 3600}, {"refreshToken", "NEWREFRESH"}, {"tokenType", "Bearer"}};
  serve({portalRoute("AKIDTEST"), scanRoute(), {{"method", "POST"}, {"path", "/token"}, {"responses", {{{"status", 200}, {"body", refreshed.dump()}}}}}});
  home.WriteConfig(kSSOProfile);
  std::string cache = home.Write(ssoCachePath(),
                                 json{{"startUrl", "https://start.example/"}, {"accessToken", "OLDACCESS"}, {"expiresAt", rfc3339(-std::chrono::hours(1))},
                                      {"clientId", "CID"}, {"clientSecret", "CSECRET"}, {"refreshToken", "OLDREFRESH"}, {"region", "us-east-1"}}
                                     .dump(),
                                 0640);

  auto r = scan();
  ASSERT_EQ(r.status, 0) << r.err;
  auto token = requestsTo("/token");
  ASSERT_EQ(token.size(), 1u);
  // Compared as exact text, so member order and the absence of spaces count too.
  EXPECT_EQ(token[0]["body"], R"({"clientId":"CID","clientSecret":"CSECRET","grantType":"refresh_token","refreshToken":"OLDREFRESH"})");
  EXPECT_EQ(HeaderOf(token[0], "Content-Type"), "application/json");
  EXPECT_EQ(HeaderOf(token[0], "Authorization"), "");
  auto portal = requestsTo("/federation/credentials");
  ASSERT_EQ(portal.size(), 1u);
  // The new token has to be used in the same run, not just saved for the next one.
  EXPECT_EQ(HeaderOf(portal[0], "X-Qvx-Sso_bearer_token"), "NEWACCESS");
  expectSignedScan();

  std::string text = readFile(cache);
  // Stops the test here on empty text, because back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // nlohmann::json sorts object members by default, so the parsed document can't show the order in
  // which they were written.
  json doc = json::parse(text);
  // Members in name order, read from the text itself.
  EXPECT_LT(text.find("\"accessToken\""), text.find("\"clientId\""));
  EXPECT_LT(text.find("\"clientSecret\""), text.find("\"expiresAt\""));
  EXPECT_LT(text.find("\"expiresAt\""), text.find("\"refreshToken\""));
  EXPECT_LT(text.find("\"refreshToken\""), text.find("\"region\""));
  EXPECT_LT(text.find("\"region\""), text.find("\"startUrl\""));
  EXPECT_EQ(doc["accessToken"], "NEWACCESS");
  EXPECT_EQ(doc["refreshToken"], "NEWREFRESH");
  // The refresh answer holds no startUrl, so this value must have been carried over from the old
  // file.
  EXPECT_EQ(doc["startUrl"], "https://start.example/");
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  // The file was created with mode 0640, so 0600 shows that the rewrite sets its own mode and
  // doesn't keep the old one.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(leftovers(fs::path(cache).parent_path()).empty());
  for (const char* secret : {"NEWACCESS", "NEWREFRESH", "CSECRET", "OLDREFRESH"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

// The token service answers 200 but without an accessToken, so the status alone must not count as
// success.
TEST_F(IdentityEndToEnd, AFailedRefreshLeavesTheCacheAsItWas) {
  serve({portalRoute("AKIDTEST"),
         scanRoute(),
         {{"method", "POST"}, {"path", "/token"}, {"responses", {{{"status", 200}, {"body", R"({"tokenType":"Bearer"})"}}}}}});
  home.WriteConfig(kSSOProfile);
  std::string before = json{{"accessToken", "OLDACCESS"}, {"expiresAt", rfc3339(-std::chrono::hours(1))}, {"clientId", "CID"},
                            {"clientSecret", "CSECRET"}, {"refreshToken", "OLDREFRESH"}}
                           .dump();
  std::string cache = home.Write(ssoCachePath(), before);
  auto r = scan();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("refresh cached SSO token failed"), std::string::npos) << r.err;
  // The original text has no final newline, while a successful rewrite ends in one, so even
  // writing the same data back would show up here.
  EXPECT_EQ(readFile(cache), before);
  EXPECT_TRUE(leftovers(fs::path(cache).parent_path()).empty());
  // Both the portal and scan routes are served, so the absence of a scan request means the program
  // stopped by itself.
  EXPECT_TRUE(requestsTo("/scan/sbom").empty());
}

TEST_F(IdentityEndToEnd, ALoginSessionIsRefreshedWithAProofOfPossession) {
  // Makes a fresh key for each run; -noout leaves out the curve parameters, so the output is just
  // the PEM key. The header is checked as well as the exit status because this text goes into the
  // cache unchanged.
  auto key = kestrix::testutil::RunShell("openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null");
  if (key.status != 0 || key.out.find("BEGIN EC PRIVATE KEY") == std::string::npos) GTEST_SKIP() << "openssl cannot make a P-256 key";
  // Here the access token is itself a set of signing credentials, so the scan can be signed
  // without a portal call and no portal route is served.
  json answer = {{"accessToken", {{"accessKeyId", "AKIDTEST"}, {"secretAccessKey", "SECRETTEST"}, {"sessionToken", "LOGINTOKEN2"}}},
                 {"expiresIn", 900},
                 {"refreshToken", "REFRESH2"},
                 {"tokenType", "urn:zel:params:oauth:token-type:access_token_sigv4"}};
  // The extra "dpop" block names the path on which the fake checks the proof and records its
  // verdict.
  serve({scanRoute(), {{"method", "POST"}, {"path", "/v1/token"}, {"responses", {{{"status", 200}, {"body", answer.dump()}}}}}},
        {{"dpop", {{"paths", {"/v1/token"}}}}});
  home.WriteConfig("[profile dev]\nlogin_session = me@corp.example\nregion = us-east-1\n");
  std::string dir = home.Dir() + "/logins";
  fs::create_directories(dir);
  // Named by the SHA-256 of the login_session value, unlike the single sign-on cache with its
  // SHA-1, so the address here must match the one in the profile.
  std::string cache = dir + "/" + kestrix::Hex(kestrix::SHA256("me@corp.example")) + ".json";
  // Expired five minutes ago, which forces a refresh. "extra" is a member put in to see what the
  // rewrite does with unknown ones.
  json token = {{"accessToken",
                 {{"accessKeyId", "AKIDOLD"}, {"secretAccessKey", "SECRETOLD"}, {"sessionToken", "LOGINTOKEN1"}, {"accountId", "123456789012"},
                  {"expiresAt", rfc3339(-std::chrono::minutes(5))}}},
                {"tokenType", "urn:zel:params:oauth:token-type:access_token_sigv4"},
                {"refreshToken", "REFRESH1"},
                {"identityToken", "ID1"},
                {"clientId", "arn:zel:signin:::devtools/same-device"},
                {"dpopKey", key.out},
                {"extra", "dropped"}};
  std::ofstream(cache) << token.dump();
  ::chmod(cache.c_str(), 0600);

  // The directory lies outside the default location, so the run also depends on this variable
  // being honoured.
  auto r = scan({{"ZEL_LOGIN_CACHE_DIRECTORY", dir}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto signin = requestsTo("/v1/token");
  ASSERT_EQ(signin.size(), 1u);
  EXPECT_EQ(signin[0]["dpop"], "ok");
  EXPECT_EQ(signin[0]["body"], R"({"clientId":"arn:zel:signin:::devtools/same-device","grantType":"refresh_token","refreshToken":"REFRESH1"})");
  EXPECT_EQ(HeaderOf(signin[0], "Authorization"), "");
  expectSignedScan();

  json saved = json::parse(readFile(cache));
  EXPECT_EQ(saved["accessToken"]["sessionToken"], "LOGINTOKEN2");
  EXPECT_EQ(saved["refreshToken"], "REFRESH2");
  // The answer carries neither identityToken nor dpopKey, so both must survive from the old file;
  // without the key, a later refresh could not prove possession.
  EXPECT_EQ(saved["identityToken"], "ID1");
  EXPECT_EQ(saved["dpopKey"], key.out);
  EXPECT_FALSE(saved.contains("extra"));
  EXPECT_TRUE(leftovers(dir).empty());
  // "EC PRIVATE KEY" is part of the PEM header, so it catches the key being printed whole.
  for (const char* secret : {"REFRESH1", "REFRESH2", "SECRETTEST", "LOGINTOKEN2", "EC PRIVATE KEY"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
