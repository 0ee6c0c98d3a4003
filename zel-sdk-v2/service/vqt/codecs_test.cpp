// The wire codecs on their own: request bodies, input checks, endpoint
// rules, reply and error readers.
#include <gtest/gtest.h>

#include "wexby/errors.h"
#include "wexby/io/reader.h"
#include "wexby/validation.h"
#include "zel-sdk-v2/service/vqt/deserializers.h"
#include "zel-sdk-v2/service/vqt/endpoints.h"
#include "zel-sdk-v2/service/vqt/serializers.h"
#include "zel-sdk-v2/service/vqt/types/errors.h"
#include "zel-sdk-v2/service/vqt/validators.h"
#include "zel-sdk-v2/zel/middleware/middleware.h"

namespace zel::service::vqt {
namespace {

namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;
using kestrix::Context;
using kestrix::ContextPtr;
using kestrix::Error;

// Turns a lambda into the "next" handler of a middleware step. A test can then play the rest of
// the stack: look at what the step under test passes down, or hand it a made-up reply to read on
// the way back.
template <class In, class Out>
struct Handler : wm::StepHandler<In, Out> {
  std::function<wm::StepResult<Out>(const ContextPtr&, In)> fn;
  explicit Handler(std::function<wm::StepResult<Out>(const ContextPtr&, In)> f) : fn(std::move(f)) {}
  wm::StepResult<Out> Handle(const ContextPtr& ctx, In in) override { return fn(ctx, std::move(in)); }
};
using SerializeNext = Handler<wm::SerializeInput, wm::SerializeOutput>;
using DeserializeNext = Handler<wm::DeserializeInput, wm::DeserializeOutput>;

// ---- request writer -----------------------------------------------------------

struct Written {
  // Stays null when the serializer fails before calling the next handler, so tests look at err
  // before using req.
  wh::RequestPtr req;
  std::string body;
  Error err;
};

// Runs the serializer for In alone, without a client, and captures the request as the next step
// would see it. path and rawQuery stand for what an endpoint has already put on the URL.
template <class In>
Written write(const In& in, const std::string& path = "", const std::string& rawQuery = "") {
  auto req = std::make_shared<wh::Request>();
  req->url.Path = path;
  req->url.RawQuery = rawQuery;
  // Preset so the tests can tell the cases apart: Content-Type must be replaced by the serializer,
  // X-Keep must survive it.
  req->header.Set("Content-Type", "text/plain");
  req->header.Set("X-Keep", "yes");
  Written w;
  SerializeNext next([&](const ContextPtr&, wm::SerializeInput si) {
    w.req = wh::AsRequest(si.Request);
    // The body exists only as a stream on the request, so it is read here, at the point where the
    // serializer hands the request on.
    auto all = wexby::io::ReadAll(*w.req->GetStream());
    if (all) w.body = *all;
    return wm::StepResult<wm::SerializeOutput>{};
  });
  // Both the input and the request travel as std::any, which is why the serializer has to check
  // their types at run time. w is captured by reference and must outlive this call.
  auto r = newSerializer<In>()->Handle(Context::Background(), wm::SerializeInput{in, std::any(req)}, next);
  w.err = r.err;
  return w;
}

TEST(QueryWriter, WorkedExampleBodyIsByteOrdered) {
  AssumeRoleInput in;
  in.RoleQrn = "qrn:zel:iam::123456789012:role/scanner";
  in.RoleSessionName = "nightly scan";
  in.DurationSeconds = 900;
  // The braces fill Key, Value and the marker member in that order. List numbering on the wire
  // starts at 1, so this first tag becomes Tags.member.1.Key and Tags.member.1.Value.
  in.Tags = std::vector<types::Tag>{{"team", "sec ops", {}}};
  in.TransitiveTagKeys = std::vector<std::string>{"team"};
  in.PolicyQrns = std::vector<types::PolicyDescriptorType>{};
  auto w = write(in);
  ASSERT_FALSE(w.err) << w.err.Message();
  EXPECT_EQ(w.body,
            "Action=AssumeRole&DurationSeconds=900&PolicyQrns=&RoleQrn=qrn%3Azel%3Aiam%3A%3A123456789012%3Arole%2Fscanner"
            "&RoleSessionName=nightly+scan&Tags.member.1.Key=team&Tags.member.1.Value=sec+ops&TransitiveTagKeys.member.1=team"
            "&Version=2011-06-15");
  EXPECT_EQ(w.req->Method, "POST");
  EXPECT_EQ(w.req->url.Path, "/");
  // Values returns all the entries of the header, so a form type added next to text/plain instead
  // of replacing it would fail here.
  EXPECT_EQ(w.req->header.Values("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
  EXPECT_EQ(w.req->header.Get("X-Keep"), "yes");
}

TEST(QueryWriter, BodiesOfOtherOperations) {
  AssumeRoleWithWebIdentityInput web;
  web.RoleQrn = "r";
  web.RoleSessionName = "s";
  web.WebIdentityToken = "tok";
  // Version sorts before WebIdentityToken, which shows that Action and Version are sorted along
  // with the parameters and not fixed at the two ends.
  EXPECT_EQ(write(web).body, "Action=AssumeRoleWithWebIdentity&RoleQrn=r&RoleSessionName=s&Version=2011-06-15&WebIdentityToken=tok");
  EXPECT_EQ(write(GetCallerIdentityInput{}).body, "Action=GetCallerIdentity&Version=2011-06-15");

  AssumeRootInput root;
  // The wire name of the nested field is the lower case "qrn", unlike the capitalised names around
  // it.
  root.TaskPolicyQrn = types::PolicyDescriptorType{"qrn:p", {}};
  EXPECT_EQ(write(root).body, "Action=AssumeRoot&TaskPolicyQrn.qrn=qrn%3Ap&Version=2011-06-15");

  // The writer does not check required fields: RoleQrn is missing and is simply left out.
  // ExternalId, set but empty, still writes "ExternalId=".
  AssumeRoleInput odd;
  odd.ExternalId = "";
  odd.DurationSeconds = -5;
  odd.RoleSessionName = "a+b&c=d é";
  odd.PolicyQrns = std::vector<types::PolicyDescriptorType>{{}};  // a member without its field writes nothing
  // A space becomes "+", so a real plus must become %2B. The letter é is two bytes in UTF-8, C3
  // and A9, and each is escaped separately.
  EXPECT_EQ(write(odd).body, "Action=AssumeRole&DurationSeconds=-5&ExternalId=&RoleSessionName=a%2Bb%26c%3Dd+%C3%A9&Version=2011-06-15");

  AssumeRoleInput many;
  std::vector<types::Tag> tags;
  // Eleven members are the fewest that give both 10 and 11, where byte order departs from number
  // order.
  for (int i = 1; i <= 11; ++i) tags.push_back({"k" + std::to_string(i), "v", {}});
  many.Tags = tags;
  std::string body = write(many).body;
  // Keys are compared as bytes: after "Tags.member.1" the dot (0x2E) sorts before the digit 0
  // (0x30), so all of member 1 precedes member 10. In the same way 11 precedes 2. Sorting by index
  // would give another body.
  EXPECT_LT(body.find("Tags.member.1.Value"), body.find("Tags.member.10.Key"));
  EXPECT_LT(body.find("Tags.member.11.Value"), body.find("Tags.member.2.Key"));
}

TEST(QueryWriter, PathsQueriesAndWrongValues) {
  struct Case {
    std::string in, want;
  } paths[] = {{"", "/"}, {"/", "/"}, {"/base", "/base/"}, {"/base/", "/base/"}, {"/a//b/./c/../d", "/a/b/d/"}};
  // The result is cleaned and ends in one slash: doubled slashes and "." collapse, and ".."
  // removes the segment before it, so "/a//b/./c/../d" goes through /a/b/c and back to "/a/b/d/".
  for (const auto& c : paths) EXPECT_EQ(queryPath(c.in), c.want) << c.in;

  auto w = write(GetCallerIdentityInput{}, "/base", "b=2&a=1");
  ASSERT_FALSE(w.err);
  // The endpoint's query is parsed and written again sorted by key, so "b=2&a=1" comes out as
  // "a=1&b=2". It stays on the URL and is not mixed into the form body.
  EXPECT_EQ(w.req->url.RawQuery, "a=1&b=2");
  EXPECT_EQ(w.req->url.Path, "/base/");

  // Because the query is parsed, a broken escape such as %zz is an error of the serializer and not
  // something passed on.
  auto bad = write(GetCallerIdentityInput{}, "", "a=%zz");
  ASSERT_TRUE(bad.err);
  EXPECT_NE(bad.err.As<wexby::SerializationError>(), nullptr);

  Written none;
  // Shared by the two calls below; a serializer that can't do its work must stop the chain, so
  // reaching this handler is itself a failure.
  SerializeNext next([&](const ContextPtr&, wm::SerializeInput) {
    ADD_FAILURE() << "next handler called";
    return wm::StepResult<wm::SerializeOutput>{};
  });
  // Both values have the wrong type here, and the transport error wins because the request is
  // checked first. The next call supplies a real request so that the check of the input type is
  // reached.
  auto r = newSerializer<AssumeRoleInput>()->Handle(Context::Background(), wm::SerializeInput{std::string("x"), std::string("y")}, next);
  ASSERT_TRUE(r.err);
  // rfind with position 0 tests only whether the message starts with the text; what follows, such
  // as a type name, is left open.
  EXPECT_EQ(r.err.Message().rfind("serialization failed: unknown transport type", 0), 0u) << r.err.Message();
  r = newSerializer<AssumeRoleInput>()->Handle(Context::Background(), wm::SerializeInput{std::string("x"), std::any(std::make_shared<wh::Request>())},
                                                        next);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message().rfind("serialization failed: unknown input parameters type", 0), 0u) << r.err.Message();
}

// ---- input checks ---------------------------------------------------------------

TEST(Validation, MissingMembersAreListedByPath) {
  struct Case {
    std::string name;
    Error err;
    std::string want;
  } cases[] = {
      {"empty AssumeRole", validateOpAssumeRoleInput(std::make_unique<AssumeRoleInput>().get()),
       "2 validation error(s) found.\n- missing required field, AssumeRoleInput.RoleQrn.\n- missing required field, AssumeRoleInput.RoleSessionName.\n"},
      {"tag without key", [] {
         // The empty RoleSessionName counts as present and is not listed. RoleQrn gives one error,
         // the tag without a key one, and the wholly empty tag two: four in all, with list
         // positions counted from 0, unlike the wire numbering.
         AssumeRoleInput in;
         in.RoleSessionName = "";
         in.Tags = std::vector<types::Tag>{{{}, "v", {}}, {}};
         return validateOpAssumeRoleInput(&in);
       }(),
       "4 validation error(s) found.\n- missing required field, AssumeRoleInput.RoleQrn.\n- missing required field, AssumeRoleInput.Tags[0].Key.\n"
       "- missing required field, AssumeRoleInput.Tags[1].Key.\n- missing required field, AssumeRoleInput.Tags[1].Value.\n"},
      {"web identity", validateOpAssumeRoleWithWebIdentityInput(std::make_unique<AssumeRoleWithWebIdentityInput>().get()),
       "3 validation error(s) found.\n- missing required field, AssumeRoleWithWebIdentityInput.RoleQrn.\n"
       "- missing required field, AssumeRoleWithWebIdentityInput.RoleSessionName.\n"
       "- missing required field, AssumeRoleWithWebIdentityInput.WebIdentityToken.\n"},
      {"audience absent", [] {
         // Audience is left unset while SigningAlgorithm is given, so exactly one field is
         // reported.
         GetWebIdentityTokenInput in;
         in.SigningAlgorithm = "RS256";
         return validateOpGetWebIdentityTokenInput(&in);
       }(),
       "1 validation error(s) found.\n- missing required field, GetWebIdentityTokenInput.Audience.\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.err) << c.name;
    EXPECT_EQ(c.err.Message(), c.want) << c.name;
    // Callers can pick this error out by its type without comparing texts.
    EXPECT_NE(c.err.As<wexby::InvalidParamsError>(), nullptr) << c.name;
  }
  // The other side of the rule: values that are present but empty pass, be it a list or a string.
  GetWebIdentityTokenInput audience;
  audience.Audience = std::vector<std::string>{};
  audience.SigningAlgorithm = "";
  EXPECT_FALSE(validateOpGetWebIdentityTokenInput(&audience));
  AssumeRootInput root;
  root.TargetPrincipal = "p";
  // A nested record without its own field passes, as the check asks only whether TaskPolicyQrn is
  // there.
  root.TaskPolicyQrn = types::PolicyDescriptorType{};
  EXPECT_FALSE(validateOpAssumeRootInput(&root));
  AssumeRoleInput emptyTags;
  emptyTags.RoleQrn = emptyTags.RoleSessionName = "";
  // An empty tag list has no members to look into, so it adds no errors.
  emptyTags.Tags = std::vector<types::Tag>{};
  EXPECT_FALSE(validateOpAssumeRoleInput(&emptyTags));
}

// ---- endpoint rules --------------------------------------------------------------

TEST(EndpointRules, FlagCombinations) {
  // The five values of p are the region, the dual-stack flag, the FIPS flag, a custom endpoint and
  // the global-endpoint flag. An empty signingRegion means the endpoint carries no signing options
  // of its own. The global flag sends eu-west-2 to the shared host signed for us-east-1, but
  // eu-south-1 keeps its regional host, and FIPS or dual-stack overrides the flag. With a custom
  // endpoint and both flags set, the FIPS error comes first.
  struct Case {
    EndpointParameters p;
    std::string want, signingRegion;
  } cases[] = {
      {{"us-east-1", {}, {}, {}, {}}, "https://vqt.us-east-1.zelcloud.com", ""},
      {{"zel-global", {}, {}, {}, false}, "https://vqt.zelcloud.com", "us-east-1"},
      {{"eu-west-2", {}, {}, {}, true}, "https://vqt.zelcloud.com", "us-east-1"},
      {{"eu-south-1", {}, {}, {}, true}, "https://vqt.eu-south-1.zelcloud.com", "eu-south-1"},
      {{"eu-west-2", false, true, {}, true}, "https://vqt-fips.eu-west-2.zelcloud.com", ""},
      {{"eu-west-2", true, false, {}, true}, "https://vqt.eu-west-2.api.zel", ""},
      {{"zel-global", false, true, {}, {}}, "https://vqt-fips.zel-global.zelcloud.com", ""},
      {{"us-gov-west-1", false, true, {}, {}}, "https://vqt.us-gov-west-1.zelcloud.com", ""},
      {{"us-east-1", true, true, {}, {}}, "https://vqt-fips.us-east-1.api.zel", ""},
      {{{}, {}, {}, "http://127.0.0.1:9/base", {}}, "http://127.0.0.1:9/base", ""},
      {{"us-east-1", true, true, "http://x", {}}, "error: endpoint rule error, Invalid Configuration: FIPS and custom endpoint are not supported", ""},
      {{"us-east-1", true, false, "http://x", {}}, "error: endpoint rule error, Invalid Configuration: Dualstack and custom endpoint are not supported", ""},
      {{{}, {}, {}, {}, {}}, "error: endpoint rule error, Invalid Configuration: Missing Region", ""},
  };
  resolver r;
  for (const auto& c : cases) {
    auto e = r.ResolveEndpoint(Context::Background(), c.p);
    // Failures are folded into the same string with an "error: " prefix, so one column of the
    // table serves both outcomes.
    std::string got = e ? e->URI.String() : "error: " + e.error().Message();
    EXPECT_EQ(got, c.want) << c.p.Region.value_or("(no region)");
    // A failed lookup has no endpoint whose properties could be read.
    if (!e) continue;
    auto opts = wexby::auth::GetAuthOptions(e->Properties);
    if (c.signingRegion.empty()) {
      // No options and an empty list mean the same here: the endpoint leaves region and name to
      // the client's own settings.
      EXPECT_TRUE(!opts || opts->empty()) << c.want;
    } else {
      ASSERT_TRUE(opts && opts->size() == 1) << c.want;
      // The short name "sigv4", not the full "zel.auth#sigv4" that the client's auth schemes use.
      EXPECT_EQ((*opts)[0].SchemeID, "sigv4");
      EXPECT_EQ(wh::GetSigV4SigningRegion((*opts)[0].SignerProperties).value_or(""), c.signingRegion);
      EXPECT_EQ(wh::GetSigV4SigningName((*opts)[0].SignerProperties).value_or(""), "vqt");
    }
  }
  // Pins the size of the rule table, so a node lost or added while editing it is noticed even if
  // the rows above still pass.
  EXPECT_EQ(endpointRuleNodes().size(), 93u);
  // The resolver accepts unset flags, as the first row shows, but ValidateRequired called directly
  // on such a record reports them. Code that calls it has to fill in the defaults first.
  EXPECT_EQ(ValidateRequired(EndpointParameters{}).Message(), "parameter UseDualStack is required");
}

// ---- reply readers ------------------------------------------------------------------

struct Read {
  // The result stays a std::any because the reader's step is not typed; tests cast it back to the
  // output record they asked for.
  std::any result;
  wm::Metadata md;
  Error err;
};

// Runs the reply reader for Out with the next handler playing the service: it returns a raw
// response with the given status and body, and the reader decodes it on the way back up.
template <class Out>
Read read(int status, const std::string& body) {
  DeserializeNext next([&](const ContextPtr&, wm::DeserializeInput) {
    auto resp = std::make_shared<wh::Response>();
    resp->StatusCode = status;
    resp->Body = std::make_shared<wexby::io::BytesReader>(body);
    wm::StepResult<wm::DeserializeOutput> r;
    r.out.RawResponse = resp;
    return r;
  });
  auto r = newDeserializer<Out>()->Handle(Context::Background(), wm::DeserializeInput{}, next);
  return {r.out.Result, r.metadata, r.err};
}

// Gathers the reader's special cases in one answer: an empty element, an unknown nested element to
// skip, tags in unusual case, a time with an offset, and a number too big for 32 bits.
const char* kAnswer = R"(<?xml version="1.0"?>
<AssumeRoleResponse xmlns="https://vqt.zelcloud.com/doc/2011-06-15/">
  <AssumeRoleResult>
    <SourceIdentity></SourceIdentity>
    <Unknown><Nested>x</Nested></Unknown>
    <AssumedRoleUser><Qrn>qrn:zel:vqt::123456789012:assumed-role/scanner/s</Qrn><AssumedRoleId>ARO:s</AssumedRoleId></AssumedRoleUser>
    <credentials>
      <ACCESSKEYID>ASIATEST</ACCESSKEYID>
      <SecretAccessKey>secret</SecretAccessKey>
      <SessionToken>token</SessionToken>
      <Expiration>2024-05-01T14:00:00+02:00</Expiration>
    </credentials>
    <PackedPolicySize>4294967303</PackedPolicySize>
  </AssumeRoleResult>
  <ResponseMetadata><RequestId>rid-1</RequestId></ResponseMetadata>
</AssumeRoleResponse>)";

TEST(ReplyReader, AssumeRoleAnswer) {
  auto r = read<AssumeRoleOutput>(200, kAnswer);
  ASSERT_FALSE(r.err) << r.err.Message();
  auto out = std::any_cast<AssumeRoleOutput>(r.result);
  ASSERT_TRUE(out.Credentials);
  EXPECT_EQ(out.Credentials->AccessKeyId, "ASIATEST");
  EXPECT_EQ(out.Credentials->SecretAccessKey, "secret");
  EXPECT_EQ(out.Credentials->SessionToken, "token");
  ASSERT_TRUE(out.Credentials->Expiration);
  // 14:00 at +02:00 is 12:00 UTC, which is 1714564800. The offset is kept beside the instant,
  // hence the 120 minutes checked next.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(out.Credentials->Expiration->At), 1714564800);
  EXPECT_EQ(out.Credentials->Expiration->Offset, std::chrono::minutes(120));
  // 4294967303 is 2^32 + 7; only the low 32 bits are kept, which leaves 7 and no error.
  EXPECT_EQ(out.PackedPolicySize, 7);
  // An element that is there but empty gives an empty string, not an unset field.
  EXPECT_EQ(out.SourceIdentity, "");
  ASSERT_TRUE(out.AssumedRoleUser);
  EXPECT_EQ(out.AssumedRoleUser->AssumedRoleId, "ARO:s");
}

TEST(ReplyReader, EmptyOddAndBrokenBodies) {
  // An empty wantErr means the body must be read without error. A body with no element at all
  // counts as an empty answer, but once there is a root, the result element must be its direct
  // child: one level deeper is "not found". Numbers are not trimmed, so " 7" is refused.
  struct Case {
    std::string name;
    int status;
    std::string body, wantErr;
  } cases[] = {
      {"empty body", 200, "", ""},
      {"declaration and comment", 204, "<?xml version=\"1.0\"?><!-- nothing -->", ""},
      {"empty result", 200, "<R><assumeroleresult/></R>", ""},
      {"no result", 200, "<ErrorResponse><Error><Code>X</Code></Error></ErrorResponse>",
       "deserialization failed, failed to decode response body, AssumeRoleResult node not found"},
      {"nested result", 200, "<R><X><AssumeRoleResult/></X></R>", "deserialization failed, failed to decode response body, AssumeRoleResult node not found"},
      {"bad number", 200, "<R><AssumeRoleResult><PackedPolicySize> 7</PackedPolicySize></AssumeRoleResult></R>",
       "deserialization failed, failed to decode response body, strconv.ParseInt: parsing \" 7\": invalid syntax"},
      {"bad time", 200, "<R><AssumeRoleResult><Credentials><Expiration>2024-05-01 12:00:00Z</Expiration></Credentials></AssumeRoleResult></R>",
       "deserialization failed, failed to decode response body, unable to parse time string"},
      {"cut off", 200, "<R><AssumeRoleResult><SourceIdentity>a</SourceIdentity><Credentials>", "deserialization failed, failed to decode response body, "},
  };
  for (const auto& c : cases) {
    auto r = read<AssumeRoleOutput>(c.status, c.body);
    if (c.wantErr.empty()) {
      EXPECT_FALSE(r.err) << c.name << ": " << r.err.Message();
    } else {
      ASSERT_TRUE(r.err) << c.name;
      // Compares just the start of the message, since the parser's own wording may follow, as in
      // the cut off case.
      EXPECT_EQ(r.err.Message().substr(0, c.wantErr.size()), c.wantErr) << c.name;
      auto d = r.err.As<wexby::DeserializationError>();
      ASSERT_NE(d, nullptr) << c.name;
      // These bodies are short enough to be kept whole in the error, which lets a reader of the
      // error see what the service sent.
      EXPECT_EQ(d->Snapshot, c.body) << c.name;
    }
    // Holds for the failed cases too: the result is an AssumeRoleOutput even beside an error, so
    // code further up can cast it without checking err first.
    EXPECT_NE(std::any_cast<AssumeRoleOutput>(&r.result), nullptr) << c.name;
  }
  // The 2000 spaces put the bad number well past the first 1024 bytes, the most a snapshot keeps,
  // so the error still comes but its copy of the body is cut.
  std::string longBody = "<R>" + std::string(2000, ' ') + "<AssumeRoleResult><PackedPolicySize>x</PackedPolicySize></AssumeRoleResult></R>";
  auto r = read<AssumeRoleOutput>(200, longBody);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.As<wexby::DeserializationError>()->Snapshot.size(), 1024u);
}

// ---- error replies ----------------------------------------------------------------------

std::string errorDoc(const std::string& code, const std::string& message) {
  // The request id sits beside Error, not in it. code and message are pasted in unescaped, so
  // callers must pass text without markup characters.
  return "<ErrorResponse><Error><Type>Sender</Type><Code>" + code + "</Code><Message>" + message +
         "</Message></Error><RequestId>rid-err</RequestId></ErrorResponse>";
}

TEST(ErrorReplies, CodesPickTypedOrGenericErrors) {
  // Codes match without regard to case, but spaces are not trimmed, and which codes become typed
  // depends on the operation: IDPRejectedClaim stays generic for AssumeRole. The Error element
  // must sit inside a wrapper, else the code is UnknownError. The fault of a typed error comes
  // from its type and not from the status, so the lower case row expects Client although its
  // status is 500.
  struct Case {
    std::string name;
    std::string op;
    int status;
    std::string body, wantText, wantCode;
    wexby::ErrorFault fault;
  } cases[] = {
      {"modelled", "AssumeRole", 400, errorDoc("ExpiredTokenException", "The token has expired"), "ExpiredTokenException: The token has expired",
       "ExpiredTokenException", wexby::ErrorFault::Client},
      {"lower case code", "AssumeRole", 500, errorDoc("expiredtokenexception", "late"), "ExpiredTokenException: late", "ExpiredTokenException",
       wexby::ErrorFault::Client},
      {"code without Exception", "AssumeRoleWithWebIdentity", 400, errorDoc("InvalidIdentityToken", "bad jwt"), "InvalidIdentityToken: bad jwt",
       "InvalidIdentityToken", wexby::ErrorFault::Client},
      {"other operation's code", "AssumeRole", 400, errorDoc("IDPRejectedClaim", "no"), "api error IDPRejectedClaim: no", "IDPRejectedClaim",
       wexby::ErrorFault::Unknown},
      {"unknown code", "AssumeRole", 400, errorDoc("Throttling", "slow down"), "api error Throttling: slow down", "Throttling", wexby::ErrorFault::Unknown},
      {"spaces kept", "AssumeRole", 400, errorDoc(" ExpiredTokenException", "m"), "api error  ExpiredTokenException: m", " ExpiredTokenException",
       wexby::ErrorFault::Unknown},
      {"empty body", "AssumeRole", 403, "", "api error UnknownError: UnknownError", "UnknownError", wexby::ErrorFault::Unknown},
      {"unwrapped document", "AssumeRole", 400, "<Error><Code>ExpiredTokenException</Code><Message>m</Message></Error>",
       "api error UnknownError: UnknownError", "UnknownError", wexby::ErrorFault::Unknown},
      {"no message", "AssumeRole", 400, "<E><Error><Code>RegionDisabledException</Code></Error></E>", "RegionDisabledException: ", "RegionDisabledException",
       wexby::ErrorFault::Client},
      {"caller identity never typed", "GetCallerIdentity", 400, errorDoc("ExpiredTokenException", "m"), "api error ExpiredTokenException: m",
       "ExpiredTokenException", wexby::ErrorFault::Unknown},
  };
  for (const auto& c : cases) {
    // Built anew for each row because reading the error consumes the body stream.
    wh::Response resp;
    resp.StatusCode = c.status;
    resp.Body = std::make_shared<wexby::io::BytesReader>(c.body);
    wm::Metadata md;
    Error e = deserializeOpError(c.op, resp, md);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.Message(), c.wantText) << c.name;
    // One cast is enough here: called directly, the reader returns the API error itself, without
    // the operation wrapper that the client adds.
    auto api = dynamic_cast<const wexby::APIError*>(e.get());
    ASSERT_NE(api, nullptr) << c.name;
    EXPECT_EQ(api->ErrorCode(), c.wantCode) << c.name;
    EXPECT_EQ(api->GetErrorFault(), c.fault) << c.name;
    // Only documents made by errorDoc carry this id. The reader puts it into md even when the code
    // stays generic.
    if (c.body.find("rid-err") != std::string::npos) {
      EXPECT_EQ(zel::middleware::GetRequestIDMetadata(md), "rid-err") << c.name;
    }
  }
  wh::Response resp;
  resp.StatusCode = 400;
  resp.Body = std::make_shared<wexby::io::BytesReader>(errorDoc("ExpiredTokenException", "m"));
  wm::Metadata md;
  // The table sees typed errors only through the common APIError face; this confirms that the
  // concrete exception type can be recovered as well.
  EXPECT_NE(deserializeOpError("AssumeRole", resp, md).As<types::ExpiredTokenException>(), nullptr);
}

}  // namespace
}  // namespace zel::service::vqt
