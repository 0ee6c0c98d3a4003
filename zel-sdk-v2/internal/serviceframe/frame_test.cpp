/*
 * GoogleTest cases that check, without sending a request, how endpoint rules are evaluated, how
 * auth options are listed and ordered, what New fills in, and which middleware BuildStack puts in
 * each step. The helpers give a minimal service and operation, and a test changes just the part it
 * is about. The construction tests pass Options to New and read the finished values back through
 * options(). The stack checks compare middleware IDs, so renaming or moving an entry in the frame
 * shows up here as a changed list.
 */
#include "zel-sdk-v2/internal/serviceframe/frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "wexby/errors.h"

#include "zel-sdk-v2/zel/retry/standard.h"

namespace zel::internal::serviceframe {
namespace {

namespace wm = wexby::middleware;

// Makes a new object on each call, so no state passes between tests. No default resolver, auth
// override or retry code is set, which leaves those choices to the frame.
std::shared_ptr<const ServiceConstants> constants() {
  auto k = std::make_shared<ServiceConstants>();
  k->ServiceID = "Test Svc";
  k->SigningName = "test-svc";
  k->UserAgentKey = "testsvc";
  k->UserAgentVersion = "0.1.0";
  k->EndpointEnvVar = "ZEL_ENDPOINT_URL_TEST_SVC";
  k->Rules = RegionalRules("test-svc");
  return k;
}

// The three pieces hand their input on unchanged; what counts is their IDs, which the stack lists
// below expect. UnsignedPayload and NoPayloadHash stay false, so the stack gets its payload-hash
// step.
OperationDescriptor op() {
  OperationDescriptor d;
  d.Name = "DoIt";
  d.Serializer = [] {
    return wm::SerializeMiddlewareFunc("OperationSerializer", [](const ContextPtr& c, wm::SerializeInput in, wm::SerializeHandler& n) {
      return n.Handle(c, in);
    });
  };
  d.Deserializer = [] {
    return wm::DeserializeMiddlewareFunc("OperationDeserializer", [](const ContextPtr& c, wm::DeserializeInput in, wm::DeserializeHandler& n) {
      return n.Handle(c, in);
    });
  };
  d.Validator = [] {
    return wm::InitializeMiddlewareFunc("OperationInputValidation", [](const ContextPtr& c, wm::InitializeInput in, wm::InitializeHandler& n) {
      return n.Handle(c, in);
    });
  };
  return d;
}

// Folds success and failure into one text, so a table row can expect either a URL or an error.
std::string host(const EndpointParameters& p) {
  auto e = EvaluateRules(RegionalRules("test-svc"), p);
  return e ? e->URI.String() : "error: " + e.error().Message();
}

TEST(RuleTable, RowsDecideInOrder) {
  // The braces fill Region, UseDualStack, UseFIPS and Endpoint in that order, so {"us-east-1",
  // false, true, {}} asks for FIPS without dual stack. The last row has a custom endpoint but no
  // region and still succeeds, which needs the custom-endpoint rows to come before the region
  // check.
  struct Case {
    EndpointParameters p;
    std::string want;
  } cases[] = {
      {{"us-east-1", {}, {}, {}}, "https://test-svc.us-east-1.amazonaws.com"},
      {{"us-east-1", false, true, {}}, "https://test-svc-fips.us-east-1.amazonaws.com"},
      {{"us-east-1", true, false, {}}, "https://test-svc.us-east-1.api.aws"},
      {{{}, {}, {}, {}}, "error: endpoint rule error, Invalid Configuration: Missing Region"},
      {{"us-east-1", false, true, "http://127.0.0.1:1/p"}, "error: endpoint rule error, Invalid Configuration: FIPS and custom endpoint are not supported"},
      {{"us-east-1", true, false, "http://127.0.0.1:1/p"},
       "error: endpoint rule error, Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {{{}, {}, {}, "http://127.0.0.1:1/p"}, "http://127.0.0.1:1/p"},
  };
  for (const auto& c : cases) {
    std::string got = host(c.p);
    if (c.want.rfind("https://test-svc", 0) == 0) {
      // The DNS suffix belongs to the partition table; only its shape is ours.
      EXPECT_EQ(got.substr(0, c.want.find(".us-east-1.") + 11), c.want.substr(0, c.want.find(".us-east-1.") + 11)) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(RuleTable, RegionBindingChecksLabelsAndMapsFIPS) {
  auto bad = bindRegion("us_east_1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid input region us_east_1");
  for (const char* r : {"fips-us-east-1", "us-east-1-fips", "us-fips-east-1"}) {
    auto ok = bindRegion(r);
    ASSERT_TRUE(ok) << r;
    // The first * opens the Result, the second the optional region inside it.
    EXPECT_EQ(**ok, "us-east-1") << r;
  }
  // An empty region is no error at this point: it comes back as an absent value, and the rule
  // table is what reports a missing region.
  auto none = bindRegion("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(Auth, PreferenceSortsByNameAfterHash) {
  std::vector<wexby::auth::Option> opts{{kSchemeSigV4, {}, {}}, {kSchemeNoAuth, {}, {}}};
  // "noAuth" matches the part of "wexby.api#noAuth" after the hash, which moves that option ahead
  // of sigv4.
  auto sorted = sortAuthOptions(opts, {"noAuth"});
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].SchemeID, kSchemeNoAuth);
  // A preference that matches no option leaves the order as it was.
  EXPECT_EQ(sortAuthOptions(opts, {"nothing"})[0].SchemeID, kSchemeSigV4);
}

TEST(Construction, DefaultsAndAnonymousCredentials) {
  Options o;
  // The anonymous provider sits inside a cache, so New has to recognise it through the wrapper.
  // The credentials are then dropped, which is why sigv4 has no identity resolver below.
  o.Credentials = NewCredentialsCache(std::make_shared<AnonymousCredentials>());
  auto c = New(constants(), o);
  const auto& got = c->options();
  EXPECT_EQ(got.resolvedDefaultsMode, "legacy");
  EXPECT_EQ(got.RetryMode_, "standard");
  EXPECT_NE(dynamic_cast<retry::Standard*>(got.Retryer.get()), nullptr);
  EXPECT_EQ(got.Credentials, nullptr);
  EXPECT_NE(dynamic_cast<WithAnonymous*>(got.AuthSchemeResolver_.get()), nullptr);
  ASSERT_EQ(got.AuthSchemes.size(), 1u);
  EXPECT_EQ(got.AuthSchemes[0]->SchemeID(), kSchemeSigV4);
  EXPECT_EQ(got.GetIdentityResolver(kSchemeSigV4), nullptr);
  auto listed = got.AuthSchemeResolver_->ResolveAuthSchemes(nullptr, {"DoIt", "us-east-1"});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].SchemeID, kSchemeNoAuth);
}

TEST(Construction, MaxAttemptsWrapsAndCallerResolverStaysBare) {
  class Only : public AuthSchemeResolver {
   public:
    kestrix::Result<std::vector<wexby::auth::Option>> ResolveAuthSchemes(const ContextPtr&, const AuthResolverParameters&) override {
      return std::vector<wexby::auth::Option>{};
    }
  };
  Options o;
  o.RetryMaxAttempts = 5;
  auto mine = std::make_shared<Only>();
  o.AuthSchemeResolver_ = mine;
  auto c = New(constants(), o);
  EXPECT_EQ(c->options().Retryer->MaxAttempts(), 5);
  // The limit of 5 is held by a wrapper around the retryer, so this cast fails although it
  // succeeds for a client with default retry options.
  EXPECT_EQ(dynamic_cast<retry::Standard*>(c->options().Retryer.get()), nullptr);
  // A resolver given by the caller is kept as the same object, without WithAnonymous around it, so
  // no-auth is not added to its list.
  EXPECT_EQ(c->options().AuthSchemeResolver_, mine);
}

TEST(Construction, ServiceChoicesOnTheConstants) {
  // The helper returns a pointer to const, so its values are copied before they are changed.
  auto k = std::make_shared<ServiceConstants>(*constants());
  k->SigV4A = true;
  k->RetryableErrorCodes = {"Flaky"};
  auto chosen = std::make_shared<RuleResolver>(RegionalRules("elsewhere"));
  k->DefaultEndpointResolver = [chosen] { return chosen; };
  auto c = New(k, Options{}, {[](Options& o) { o.Retryer = retry::NewStandard(); }});
  ASSERT_EQ(c->options().AuthSchemes.size(), 2u);
  EXPECT_EQ(c->options().AuthSchemes[1]->SchemeID(), kSchemeSigV4A);
  EXPECT_EQ(c->options().EndpointResolverV2_, chosen);
  // The service's codes also cover a retryer installed by an option function.
  EXPECT_TRUE(c->options().Retryer->IsErrorRetryable(Error::Make<wexby::GenericAPIError>("Flaky", "m")));
  auto listed = c->options().AuthSchemeResolver_->ResolveAuthSchemes(kestrix::Context::Background(), {"DoIt", "eu-west-1"});
  ASSERT_TRUE(listed);
  // These are sigv4, sigv4a and the appended no-auth option; the last is there because the
  // resolver is the frame's own, not one the caller supplied.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[1].SchemeID, kSchemeSigV4A);
  EXPECT_EQ(wexby::transport::http::GetSigV4ASigningName((*listed)[1].SignerProperties).value_or(""), "test-svc");

  auto d = op();
  d.NoPayloadHash = true;
  auto stack = c->BuildStack(d, c->options());
  ASSERT_TRUE(stack);
  auto ids = (*stack)->Finalize->List();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "ComputePayloadHash"), ids.end());
}

TEST(Stack, EntriesInSendingOrder) {
  auto c = New(constants(), Options{});
  auto s = c->BuildStack(op(), c->options());
  ASSERT_TRUE(s) << s.error().Message();
  auto& st = **s;
  using V = std::vector<std::string>;
  EXPECT_EQ(st.Initialize->List(), (V{"RegisterServiceMetadata", "legacyEndpointContextSetter", "SetLogger", "OperationInputValidation"}));
  EXPECT_EQ(st.Serialize->List(), (V{"setOperationInput", "ResolveEndpoint", "OperationSerializer"}));
  EXPECT_EQ(st.Build->List(), (V{"ClientRequestID", "ComputeContentLength", "SetCredentialSourceMiddleware", "UserAgent", "AddTimeOffsetMiddleware",
                                 "RecursionDetection"}));
  // Signing stands last because the signature covers the payload hash, which has to be computed
  // before it.
  EXPECT_EQ(st.Finalize->List(), (V{"spanRetryLoop", "InterceptBeforeRetryLoop", "Retry", "InterceptAttempt", "RetryMetricsHeader", "ResolveAuthScheme",
                                    "GetIdentity", "ResolveEndpointV2", "disableHTTPS", "ComputePayloadHash", "setLegacyContextSigningOptions",
                                    "Signing"}));
  // A deserializer calls the next handler before it reads the reply, so entries listed after
  // OperationDeserializer handle the reply before it does.
  EXPECT_EQ(st.Deserialize->List(), (V{"AddRawResponseToMetadata", "ErrorCloseResponseBody", "CloseResponseBody", "ResponseErrorWrapper",
                                       "RequestIDRetriever", "OperationDeserializer", "AddTimeOffsetMiddleware", "RecordResponseTiming",
                                       "RequestResponseLogger"}));
}

}  // namespace
}  // namespace zel::internal::serviceframe
