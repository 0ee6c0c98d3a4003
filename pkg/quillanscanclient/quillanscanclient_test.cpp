/*
 * Tests the SBOM pre-checks, the service and custom-endpoint roads, the answer formatting and the
 * wrapping of errors. The tests that need an answer build a document with sbomWith, start a
 * scripted local server through fake, point the configuration or the endpoint argument at it and
 * call scanWithConfig. They then compare both the returned text and the requests the server
 * recorded. Those tests are skipped where python3 is absent; the others expect a failure before
 * any answer, or call the functions directly.
 */
#include "pkg/quillanscanclient/quillanscanclient.h"

#include <gtest/gtest.h>

#include "internal/testutil/matchers.h"
#include "wexby/errors.h"
#include "wexby/testkit/fake_server.h"
#include "zel-sdk-v2/zel/retry/standard.h"
#include "zel-sdk-v2/zel/transport/http/client.h"

namespace kestrix::quillanscanclient {
namespace {

using nlohmann::json;

// The extra text is spliced in right after specVersion, so it must start with its own comma, as in
// ,"big":1. With 0 components the array is present but empty.
std::string sbomWith(int components, const std::string& extra = "") {
  std::string s = R"({"bomFormat":"CycloneDX","specVersion":"1.5")" + extra + R"(,"components":[)";
  for (int i = 0; i < components; ++i) s += std::string(i ? "," : "") + R"({"type":"library","name":"c)" + std::to_string(i) + R"("})";
  return s + "]}";
}

// A document that breaks several rules is reported for the first one only: {"specVersion":"1.5"}
// also lacks components, yet bomFormat is named. An absent components member counts as no
// components, while null counts as a wrong type. The array [1] is well-formed JSON but is refused
// as invalid because the top level must be an object.
TEST(ValidateSBOM, ChecksInOrder) {
  struct Case {
    std::string sbom, want;
  } cases[] = {
      {"", "validation failed for sbom: SBOM cannot be empty"},
      {"[1]", "validation failed for sbom: invalid JSON format: "},
      {R"({"specVersion":"1.5"})", "validation failed for bomFormat: SBOM must be in CycloneDX format (value: )"},
      {R"({"bomFormat":"cyclonedx","specVersion":"1.5"})", "validation failed for bomFormat: SBOM must be in CycloneDX format (value: cyclonedx)"},
      {R"({"bomFormat":"CycloneDX"})", "validation failed for specVersion: SBOM must include a valid specVersion (CycloneDX 1.5 required) (value: )"},
      {R"({"bomFormat":"CycloneDX","specVersion":"1.2"})",
       "validation failed for components: No components found to scan. Please review SBOM output and try again."},
      {R"({"bomFormat":"CycloneDX","specVersion":"1.5","components":null})", "validation failed for components: Components field must be an array"},
      {sbomWith(0), "validation failed for components: No components found to scan. Please review SBOM output and try again."},
      {sbomWith(5001), "validation failed for components: exceeds maximum of 5000 components (found: 5001). Reference: "},
  };
  for (const auto& c : cases) {
    Error e = ValidateSBOM(c.sbom);
    ASSERT_TRUE(e) << c.want;
    // Only the start is compared, since some messages go on with parser text or a reference.
    EXPECT_EQ(e.Message().substr(0, c.want.size()), c.want);
    EXPECT_NE(e.As<ValidationError>(), nullptr);
  }
  // The limit is inclusive: 5000 passes, 5001 in the table above fails.
  EXPECT_FALSE(ValidateSBOM(sbomWith(5000)));
}

TEST(ValidateSBOM, GzipSizeCountsHeaderAndTrailer) {
  auto size = getCompressedSize("");
  ASSERT_TRUE(size);
  // Empty input still costs 20 bytes: a 10-byte gzip header, a 2-byte empty deflate block and an
  // 8-byte trailer.
  EXPECT_EQ(*size, 20);
}

// Owns the server, so it must outlive every request made with cfg. The server pointer is null when
// the start failed.
struct Fake {
  std::unique_ptr<wexby::testkit::FakeServer> server;
  zel::Config cfg;
};

Fake fake(json responses, const std::string& path = "/scan/sbom") {
  Fake f;
  json script = {{"routes", json::array({{{"method", "POST"}, {"path", path}, {"responses", responses}}})},
                 {"sigv4", {{"keys", {{"AKIDTEST", "SECRETTEST"}}}}}};
  auto s = wexby::testkit::FakeServer::Start(script);
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is only
  // recorded here and callers must test server before using it.
  if (!s) ADD_FAILURE() << s.error().Message();
  else f.server = std::move(*s);
  f.cfg.Region = "us-east-1";
  // The key pair must equal the one in the script's sigv4 entry, or the server could not confirm
  // the signature.
  f.cfg.Credentials = zel::NewCredentialsCache(std::make_shared<zel::StaticCredentialsProvider>(zel::Credentials{"AKIDTEST", "SECRETTEST", "TOK"}));
  f.cfg.HTTPClient = zel::transport::http::NewBuildableClient();
  // Short backoff keeps the retried 503 case quick; the number of attempts stays at its default.
  f.cfg.Retryer_ = [] { return zel::retry::NewStandard({[](zel::retry::StandardOptions& o) { o.MaxBackoff = std::chrono::milliseconds(5); }}); };
  return f;
}

// The error code is found in different places: a header for 403, the body's __type for 400 with
// its ns# prefix dropped, and the body's code for 404. The 503 has no code at all, so the status
// alone decides. A code without a mapping becomes UnknownError with the text "code: message".
TEST(ServiceRoad, ErrorsMapToScanErrors) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  struct Case {
    json response;
    std::string type;
    std::string textStart;
    size_t requests;
  } cases[] = {
      {{{"status", 403}, {"headers", {{"X-Qvxn-ErrorType", "AccessDeniedException"}, {"X-Qvxn-RequestId", "rid-403"}}}, {"body", R"({"message":"no"})"}},
       kAccessDenied,
       "[AccessDenied] Access denied. Verify your ZEL credentials have the required 'quillan-scan:ScanSbom' permission and that your DUV role is "
       "properly configured. (RequestID: rid-403)",
       1},
      {{{"status", 400}, {"body", R"({"__type":"ns#ValidationException","message":"bad sbom"})"}},
       kValidationError,
       "[ValidationError] Invalid request: ValidationException. bad sbom",
       1},
      {{{"status", 503}, {"body", ""}},
       kInternalError,
       "[InternalError] Pelnor Quillan service unavailable.",
       3},
      {{{"status", 404}, {"body", R"({"code":"NoSuchThing","message":"gone"})"}}, kUnknownError, "[UnknownError] NoSuchThing: gone", 1},
  };
  for (const auto& c : cases) {
    auto f = fake(json::array({c.response}));
    if (!f.server) return;
    f.cfg.BaseEndpoint = f.server->URL();
    auto r = scanWithConfig(sbomWith(1), f.cfg, "CYCLONE_DX_1_5", "", "", "");
    ASSERT_FALSE(r) << c.type;
    const auto* se = r.error().As<ScanError>();
    ASSERT_NE(se, nullptr) << r.error().Message();
    EXPECT_EQ(se->Type, c.type);
    EXPECT_EQ(r.error().Message().substr(0, c.textStart.size()), c.textStart);
    // Only the 503 is retried, giving 3 requests; repeating the others would not change the
    // answer.
    EXPECT_EQ(f.server->Requests().size(), c.requests) << c.type;
  }
}

TEST(ServiceRoad, AnswerKeepsNumberTextsAndEscapes) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  auto f = fake(json::array({{{"status", 200}, {"body", R"({"other":1,"sbom":{"b":1.50,"a":"x<y&z>"}})"}}}));
  if (!f.server) return;
  f.cfg.BaseEndpoint = f.server->URL() + "/base";
  auto r = scanWithConfig(sbomWith(1, R"(,"big":9007199254740993)"), f.cfg, "QUILLAN", "", "", "");
  // The route is under /base, so the request reached the fake's 404 unless the path was joined.
  ASSERT_FALSE(r);
  // The new Fake replaces the configuration too, so BaseEndpoint has to be set again from the new
  // server's URL.
  f = fake(json::array({{{"status", 200}, {"body", R"({"other":1,"sbom":{"b":1.50,"a":"x<y&z>"}})"}}}), "/base/scan/sbom");
  f.cfg.BaseEndpoint = f.server->URL() + "/base";
  r = scanWithConfig(sbomWith(1, R"(,"big":9007199254740993)"), f.cfg, "QUILLAN", "", "", "");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, "{\n  \"a\": \"x\\u003cy\\u0026z\\u003e\",\n  \"b\": 1.50\n}");
  auto reqs = f.server->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::string body = reqs[0]["body"];
  // In the request, numbers pass through a double: 9007199254740993 is 2^53 + 1 and rounds to
  // 9007199254740992. Keys are sorted here as well, so big precedes bomFormat.
  EXPECT_EQ(body.rfind(R"({"outputFormat":"QUILLAN","sbom":{"big":9007199254740992,"bomFormat":"CycloneDX")", 0), 0u) << body;
  EXPECT_EQ(reqs[0]["signature"], "ok");
}

// No server or credentials are set up, as the format must be refused first. QUILLAN_ALT shows that
// a known prefix is not enough.
TEST(ServiceRoad, FormatIsCheckedBeforeSending) {
  for (const char* fmt : {"QUILLAN_ALT", ""}) {
    zel::Config cfg;
    cfg.Region = "us-east-1";
    auto r = scanWithConfig(sbomWith(1), cfg, fmt, "", "", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), std::string("[UnknownError] Failed to scan SBOM: unsupported format provided: ") + fmt);
  }
}

TEST(ServiceRoad, MissingRegionIsARuleError) {
  zel::Config cfg;
  // One attempt is enough, since a missing region cannot be cured by retrying.
  cfg.Retryer_ = [] { return zel::retry::NewStandard({[](zel::retry::StandardOptions& o) { o.MaxAttempts = 1; }}); };
  auto r = scanWithConfig(sbomWith(1), cfg, "CYCLONE_DX_1_5", "", "", "");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("Invalid Configuration: Missing Region"), std::string::npos) << r.error().Message();
}

// Only the first answer, 201, is an error: being a 2xx status does not suffice. It is not retried
// either, so the two calls leave exactly two requests, served from the script in order.
TEST(CustomRoad, SignedPostAndStatusRule) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake service";
  auto f = fake(json::array({{{"status", 201}, {"body", R"({"queued":true})"}}, {{"status", 200}, {"body", R"({"z":1.50,"a":[]})"}}}), "/custom");
  if (!f.server) return;
  std::string ep = f.server->URL() + "/custom";
  auto r = scanWithConfig(sbomWith(1), f.cfg, "json", "", ep, "MyScan");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), R"([UnknownError] Failed to scan SBOM: request failed with status 201: {"queued":true})");
  r = scanWithConfig(sbomWith(1), f.cfg, "json", "", ep, "MyScan");
  ASSERT_TRUE(r) << r.error().Message();
  // Unlike the service road, the whole answer is written and its keys keep their received order, z
  // before a.
  EXPECT_EQ(*r, "{\n  \"z\": 1.50,\n  \"a\": []\n}");
  auto reqs = f.server->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(wexby::testkit::HeaderOf(reqs[1], "X-Qvx-Target"), "MyScan.ScanSbom");
  EXPECT_EQ(reqs[1]["signature"], "ok");
  // The service argument also enters the credential scope of the signature, next to the region.
  EXPECT_NE(wexby::testkit::HeaderOf(reqs[1], "Authorization").find("/us-east-1/MyScan/"), std::string::npos);
  std::string body = reqs[1]["body"];
  // The format is passed on unchecked under output, where the service road sends outputFormat.
  EXPECT_EQ(body.rfind(R"({"output":"json","sbom":{"bomFormat":"CycloneDX")", 0), 0u) << body;
}

TEST(CustomRoad, ArgumentRules) {
  zel::Config cfg;
  auto r = scanWithConfig(sbomWith(1), cfg, "json", "", "http://127.0.0.1:1/x", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "custom service is required when using custom endpoint");
  // Both the document and the service name are bad here; the ValidationError shows that the
  // document is checked first.
  r = scanWithConfig(sbomWith(0), cfg, "json", "", "http://127.0.0.1:1/x", "");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().As<ValidationError>(), nullptr);
  // Plain HTTP leaves the machine only over TLS.
  r = scanWithConfig(sbomWith(1), cfg, "json", "", "http://scan.example.com/x", "svc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("failed to build HTTP request: custom endpoint must use https", 0), 0u) << r.error().Message();
}

// Gives depth opening and then depth closing brackets: nested(2) is [[]], 4 bytes.
std::string nested(int depth) { return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']'); }

// Indenting nested(1000) would turn 2000 bytes into 2,000,000, a thousandfold, so it is written
// plain though its depth is allowed. The 150-level case is 311 bytes, capped at 31100, and its
// indentation alone would take over 44000. Plain output drops blanks between tokens but not those
// inside strings.
TEST(FormatAnswer, DeepAnswersAreRefusedAndNoneGrowsPastAHundredfold) {
  struct Case {
    const char* name;
    std::string answer;
    std::string want;     // the written text, when ok
    std::string wantErr;  // else the error
  } cases[] = {
      {"indented", R"( {"a":[1,2],"b":{}} )", "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n} ", ""},
      {"brackets in strings do not nest", R"(["[[[\"]]"])", "[\n  \"[[[\\\"]]\"\n]", ""},
      {"at the limit, written plain", nested(kMaxAnswerDepth), nested(kMaxAnswerDepth), ""},
      {"past the limit", nested(kMaxAnswerDepth + 1), "", "the answer of E is refused: it is nested deeper than 1000 levels"},
      {"far past the limit", nested(60000), "", "the answer of E is refused: it is nested deeper than 1000 levels"},
      {"plain keeps string blanks", std::string(150, '[') + R"(" a b " , 1)" + std::string(150, ']'),
       std::string(150, '[') + R"(" a b ",1)" + std::string(150, ']'), ""},
  };
  for (const auto& c : cases) {
    auto r = formatAnswer(c.answer, "E");
    if (c.wantErr.empty()) {
      ASSERT_THAT(r, testutil::IsOk()) << c.name;
      EXPECT_EQ(*r, c.want) << c.name;
      EXPECT_LE(r->size(), static_cast<size_t>(kMaxAnswerGrowth) * c.answer.size()) << c.name;
    } else {
      EXPECT_THAT(r, testutil::HasMessage(c.wantErr)) << c.name;
    }
  }
}

TEST(WrapScanError, PlainAndOperationErrors) {
  EXPECT_FALSE(WrapScanError(Error()));
  EXPECT_EQ(WrapScanError(Error::New("boom")).Message(), "[UnknownError] Failed to scan SBOM: boom");
  auto op = Error::Make<wexby::OperationError>("Quillan Scan", "ScanSbom", Error::New("dial failed"));
  // The text names the operation but not the service, and the cause follows it.
  EXPECT_EQ(WrapScanError(op).Message(), "[UnknownError] Operation ScanSbom failed: dial failed");
  auto thr = Error::Make<wexby::GenericAPIError>("ThrottlingException", "slow down");
  auto w = WrapScanError(thr);
  EXPECT_EQ(w.As<ScanError>()->Type, kThrottlingError);
  // The type comes from the error code alone; with no HTTP response behind the error, the status
  // stays 0.
  EXPECT_EQ(w.As<ScanError>()->StatusCode, 0);
}

}  // namespace
}  // namespace kestrix::quillanscanclient
