/*
 * Checks the signature chain against fixed digests, then the reading of a seed, first from a table
 * of good and malformed requests and then from a request that the real Signer has signed.
 */
#include "zel-sdk-v2/zel/signer/v4/stream.h"

#include <gtest/gtest.h>

#include "internal/common/hash.h"

namespace zel::signer::v4 {
namespace {

namespace wh = wexby::transport::http;

TEST(StreamSigner, ChainsFromTheSeed) {
  // Expected values computed apart from this code, with Python's hmac/hashlib.
  Credentials creds{"AKID", "SECRET", "", "test"};
  // The seed is 32 raw bytes, the length of an HMAC-SHA256 result.
  auto s = NewStreamSigner(creds, "vqt", "us-east-1", std::string(32, '\xab'));
  // One second before midnight UTC, so a slip into a time zone east of it would change the day in
  // the scope and both digests.
  auto t = std::chrono::system_clock::from_time_t(1706745599);
  auto first = s->GetSignature(kestrix::Context::Background(), "hdr", "payload", t);
  // Same arguments as the first call; only the stored seed differs, so a different digest shows
  // that the chain advanced.
  auto second = s->GetSignature(kestrix::Context::Background(), "hdr", "payload", t);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(kestrix::Hex(*first), "1d9d639f23908d260bd76a61492e2be49d8881fa6d9916623f438cdb426c40d1");
  EXPECT_EQ(kestrix::Hex(*second), "929856cddd3f436ae24ebeb1fde3cfde110540030a28ff3a33c88b1b3735919a");
}

TEST(StreamSigner, SeedFromSignedRequest) {
  // want holds either the hex of the decoded bytes or "error: " and the message, so a single
  // comparison covers both outcomes.
  struct Case {
    std::string authorization, query, want;
  } cases[] = {
      {"ZEL4-HMAC-SHA256 Credential=AKID/20240131/r/s/zel4_request, SignedHeaders=host, Signature=00ff10", "", "00ff10"},
      {"ZEL4-HMAC-SHA256 Credential=x, SignedHeaders=host, Signature=", "", "error: invalid request signature authorization header"},
      {"ZEL4-HMAC-SHA256 Credential=x, Signature=zz", "", "error: encoding/hex: invalid byte: U+007A 'z'"},
      {"ZEL4-HMAC-SHA256 Credential=x, Signature=abc", "", "error: encoding/hex: odd length hex string"},
      {"", "a=1&X-Qvx-Signature=0a0b", "0a0b"},
      {"Bearer token", "X-Qvx-Signature=0c", "0c"},
      {"", "a=1", "error: request not signed"},
  };
  for (const auto& c : cases) {
    wh::RawRequest r;
    r.url = *wh::URL::Parse("https://h.example/?" + c.query);
    if (!c.authorization.empty()) r.header.Set("Authorization", c.authorization);
    auto got = GetSignedRequestSignature(r);
    EXPECT_EQ(got.ok() ? kestrix::Hex(*got) : "error: " + got.error().Message(), c.want) << c.authorization << " " << c.query;
  }
}

TEST(StreamSigner, SeedOfARealSignature) {
  wh::RawRequest r;
  r.Method = "GET";
  r.url = *wh::URL::Parse("https://h.example/");
  Credentials creds{"AKID", "SECRET", "", "test"};
  // Sign writes the Authorization header into r itself, and b.signature holds the same signature
  // in hex for the check below.
  auto b = NewSigner()->Sign(creds, r, SHA256Hex(""), "vqt", "us-east-1", std::chrono::system_clock::from_time_t(1706745599), {}, false);
  auto seed = GetSignedRequestSignature(r);
  ASSERT_TRUE(seed.ok());
  EXPECT_EQ(kestrix::Hex(*seed), b.signature);
}

}  // namespace
}  // namespace zel::signer::v4
