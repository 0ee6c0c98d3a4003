/*
 * Exercises key derivation, header signing, presigning, path selection, private key caching and
 * adapter errors. Signatures are never compared with stored values, because signing the same
 * request again gives a different one; the checks look at canonical text, headers and query
 * entries instead. Tests that need a credentials source use CountingProvider, whose call count
 * shows whether a derived key was reused. The caching test also replaces the function behind
 * NowFunc(), with ClockGuard putting the old one back.
 */
#include <gtest/gtest.h>

#include "zel-sdk-v2/internal/v4a/v4a.h"

#include <atomic>
#include <thread>

#include "zel-sdk-v2/internal/sdk/sdk.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

using namespace zel::internal::v4a;

TEST(V4A, KeyDerivationIsDeterministic) {
  auto a = DeriveKeyFromAccessKeyPair("AKID", "SECRET"), b = DeriveKeyFromAccessKeyPair("AKID", "SECRET");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ((*a)->D(), (*b)->D());
  EXPECT_EQ((*a)->PublicKeyPEM(), (*b)->PublicKeyPEM());
  // A different access key ID with the same secret must change the private key, so both halves of
  // the pair feed the derivation.
  EXPECT_NE((*DeriveKeyFromAccessKeyPair("AKID2", "SECRET"))->D(), (*a)->D());
  // The first argument is a length in bits while size() counts bytes: 256 gives 32 and 512 gives
  // 64.
  EXPECT_EQ(HMACKeyDerivation(256, "k", "l", "c")->size(), 32u);
  EXPECT_EQ(HMACKeyDerivation(512, "k", "l", "c")->size(), 64u);
  // The result is a three-way order, not a yes or no: 0 for equal, 1 when the first argument is
  // larger, -1 when it is smaller. Inputs of unequal length, here 31 and 32, are an error rather
  // than an order.
  EXPECT_EQ(*ConstantTimeByteCompare("abc", "abc"), 0);
  EXPECT_EQ(*ConstantTimeByteCompare("abd", "abc"), 1);
  EXPECT_EQ(*ConstantTimeByteCompare("abb", "abc"), -1);
  EXPECT_EQ(ConstantTimeByteCompare(std::string(31, 'a'), std::string(32, 'a')).error().Message(), "slice lengths do not match");
}

TEST(V4A, SignaturesDifferAndNameRegions) {
  Credentials c{"AKID", *DeriveKeyFromAccessKeyPair("AKID", "SECRET"), "", false, {}};
  Signer s;
  wexby::transport::http::RawRequest r1, r2;
  r1.url = *wexby::transport::http::URL::Parse("https://h.example/x");
  r2 = r1;
  r2.header.Set("Expect", "100-continue");
  // 1706745599 is 2024-01-31 23:59:59 UTC, the last second of that day. A date taken in a zone
  // ahead of UTC would read 20240201 and fail the scope check below.
  auto t = std::chrono::system_clock::from_time_t(1706745599);
  auto a = s.Sign(c, r1, "", "vqt", {"us-east-1", "us-west-2"}, t, {}, false);
  auto b = s.Sign(c, r2, "", "vqt", {"us-east-1", "us-west-2"}, t, {}, false);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(r1.header.Get("X-Qvx-Region-Set"), "us-east-1,us-west-2");
  // The scope line holds date, service and terminator but no region; the regions travel in the
  // X-Qvx-Region-Set header.
  EXPECT_NE(a->stringToSign.find("\n20240131/vqt/zel4_request\n"), std::string::npos);
  EXPECT_NE(b->canonicalRequest.find("expect:100-continue"), std::string::npos);
  // r3 starts as the already signed r1 and is signed with the same key, time and regions, yet the
  // signature must differ.
  wexby::transport::http::RawRequest r3 = r1;
  auto again = s.Sign(c, r3, "", "vqt", {"us-east-1", "us-west-2"}, t, {}, false);
  EXPECT_NE(again->signatureHex, a->signatureHex);
}

namespace {
namespace wh = wexby::transport::http;

// Stands in for a credentials source. The count goes up before the failure check, so failed calls
// count too, and it is atomic because the caching test may reach it from several threads.
class CountingProvider : public zel::CredentialsProvider {
 public:
  kestrix::Result<zel::Credentials> Retrieve(const kestrix::ContextPtr&) override {
    ++calls;
    if (!fail.empty()) return kestrix::Error::New(fail);
    return creds;
  }
  zel::Credentials creds{"AKID", "SECRET", "", "test"};
  std::string fail;
  std::atomic<int> calls{0};
};

// Saves the clock function on construction and restores it on destruction, also when an ASSERT
// leaves the test early. Without it, later tests would call a lambda that refers to a local
// variable of a finished test.
struct ClockGuard {
  std::function<std::chrono::system_clock::time_point()> saved = zel::internal::sdk::NowFunc();
  ~ClockGuard() { zel::internal::sdk::NowFunc() = saved; }
};
}  // namespace

TEST(V4A, PresignPutsEverythingInTheQuery) {
  Credentials c{"AKID", *DeriveKeyFromAccessKeyPair("AKID", "SECRET"), "TOK", false, {}};
  wh::RawRequest r;
  r.Method = "GET";
  r.url = *wh::URL::Parse("https://h.example/x?a=1");
  // Of these headers only X-Qvx-Custom must move into the query. The X-Qvx-Meta- header and Expect
  // stay as headers and are therefore named in X-Qvx-SignedHeaders.
  r.header.Set("X-Qvx-Custom", "hoisted");
  r.header.Set("X-Qvx-Meta-Kept", "m");
  r.header.Set("Expect", "100-continue");
  auto t = std::chrono::system_clock::from_time_t(1706745599);
  auto p = Signer().PresignHTTP(kestrix::Context::Background(), c, r, "UNSIGNED-PAYLOAD", "vqt", {"us-west-2", "us-east-1"}, t);
  ASSERT_TRUE(p.ok()) << p.error().Message();
  auto q = *wh::ParseQuery(r.url.RawQuery);
  // The region list keeps the caller's order; it is not sorted.
  EXPECT_EQ(q["X-Qvx-Region-Set"], std::vector<std::string>{"us-west-2,us-east-1"});
  EXPECT_EQ(q["X-Qvx-Algorithm"], std::vector<std::string>{"ZEL4-ECDSA-P256-SHA256"});
  EXPECT_EQ(q["X-Qvx-Credential"], std::vector<std::string>{"AKID/20240131/vqt/zel4_request"});
  EXPECT_EQ(q["X-Qvx-Security-Token"], std::vector<std::string>{"TOK"});
  EXPECT_EQ(q["X-Qvx-Custom"], std::vector<std::string>{"hoisted"});
  EXPECT_EQ(q["X-Qvx-SignedHeaders"], std::vector<std::string>{"expect;host;x-qvx-meta-kept"});
  EXPECT_EQ(q["a"], std::vector<std::string>{"1"});
  EXPECT_FALSE(q["X-Qvx-Signature"].empty());
  // A presigned request carries its signature in the query alone, so no Authorization header may
  // appear.
  EXPECT_EQ(r.header.Get("Authorization"), "");
  EXPECT_EQ(p->URL, r.url.String());
  EXPECT_EQ(p->SignedHeaders.Get("X-Qvx-Meta-Kept"), "m");
  EXPECT_EQ(p->SignedHeaders.Get("X-Qvx-Custom"), "");
  EXPECT_EQ(p->SignedHeaders.Get("Host"), "h.example");
}

TEST(V4A, OpaquePath) {
  // For an opaque value, the path is what follows the host after the leading slashes, so
  // "//host/a/b" gives "/a/b". With nothing to take, the result is "/", and only an empty opaque
  // value falls back to the parsed path "/p".
  struct Case {
    std::string opaque, want;
  } cases[] = {{"//host/a/b", "/a/b"}, {"//host", "/"}, {"//host/a?b", "/a?b"}, {"x", "/"}, {"", "/p"}};
  for (const auto& c : cases) {
    wh::URL u = *wh::URL::Parse("https://h/p");
    u.Opaque = c.opaque;
    EXPECT_EQ(GetURIPath(u), c.want) << c.opaque;
  }
}

TEST(V4A, AdaptorDerivesOncePerCredentials) {
  ClockGuard clock;
  auto base = std::chrono::system_clock::from_time_t(1706745599);
  zel::internal::sdk::NowFunc() = [&] { return base; };
  auto p = std::make_shared<CountingProvider>();
  auto a = std::make_shared<SymmetricCredentialAdaptor>(p);
  auto ctx = kestrix::Context::Background();
  std::vector<std::thread> ts;
  // Eight threads ask while no key is cached yet; the single provider call checked after the joins
  // shows that they share one derivation.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { EXPECT_THAT(a->RetrievePrivateKey(ctx), IsOk()); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(p->calls, 1);
  auto first = a->RetrievePrivateKey(ctx);
  EXPECT_EQ(first->Context, "AKID");
  EXPECT_EQ(first->Key->D(), (*DeriveKeyFromAccessKeyPair("AKID", "SECRET"))->D());
  EXPECT_EQ(p->calls, 1) << "credentials that cannot expire keep their key";

  // Expiring credentials are derived again once expired.
  auto p2 = std::make_shared<CountingProvider>();
  p2->creds.CanExpire = true;
  p2->creds.Expires = base + std::chrono::minutes(5);
  SymmetricCredentialAdaptor b(p2);
  ASSERT_THAT(b.RetrievePrivateKey(ctx), IsOk());
  ASSERT_THAT(b.RetrievePrivateKey(ctx), IsOk());
  EXPECT_EQ(p2->calls, 1);
  // The clock now stands exactly at Expires, and the key must already count as expired, not only
  // after that moment.
  zel::internal::sdk::NowFunc() = [&] { return base + std::chrono::minutes(5); };
  ASSERT_THAT(b.RetrievePrivateKey(ctx), IsOk());
  EXPECT_EQ(p2->calls, 2);

  // A changed access key seen by the pass-through forgets the derived key.
  p->creds.AccessKeyID = "AKID2";
  // This call is needed: the first credentials cannot expire, so RetrievePrivateKey alone would go
  // on serving the key for AKID. Retrieve sees the new ID and drops the cached key.
  EXPECT_EQ(a->Retrieve(ctx)->AccessKeyID, "AKID2");
  EXPECT_EQ(a->RetrievePrivateKey(ctx)->Context, "AKID2");
}

TEST(V4A, AdapterErrors) {
  auto p = std::make_shared<CountingProvider>();
  p->fail = "no profile";
  CredentialsProviderAdapter resolver(std::make_shared<SymmetricCredentialAdaptor>(p));
  wexby::Properties props;
  auto id = resolver.GetIdentity(kestrix::Context::Background(), props);
  ASSERT_FALSE(id.ok());
  // Each layer puts its own text in front, so the provider's "no profile" ends up last.
  EXPECT_EQ(id.error().Message(), "get credentials: failed to retrieve symmetric credentials: no profile");

  SignerAdapter signer(NewSigner(), nullptr, false);
  wh::Request req;
  req.url = *wh::URL::Parse("https://h.example/");
  auto identity = std::make_shared<CredentialsAdapter>(Credentials{"AKID", *DeriveKeyFromAccessKeyPair("AKID", "SECRET"), "", false, {}});
  // The properties are filled one at a time to fix the order of the checks: signing name first,
  // then regions. SignRequest returns an error object, so the later EXPECT_FALSE means success.
  EXPECT_EQ(signer.SignRequest(kestrix::Context::Background(), req, identity, props).Message(), "sigv4a signing name is required");
  wh::SetSigV4ASigningName(props, "vqt");
  EXPECT_EQ(signer.SignRequest(kestrix::Context::Background(), req, identity, props).Message(), "sigv4a signing region is required");
  wh::SetSigV4ASigningRegions(props, {"*"});
  EXPECT_FALSE(signer.SignRequest(kestrix::Context::Background(), req, identity, props));
  EXPECT_EQ(req.header.Get("X-Qvx-Region-Set"), "*");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(req.header.Get("Authorization").rfind("ZEL4-ECDSA-P256-SHA256 Credential=AKID/", 0), 0u);
}
