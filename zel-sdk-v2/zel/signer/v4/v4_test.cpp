/*
 * Checks request signing mostly through the canonical request, the text that gets hashed and
 * signed, since a wrong byte is easier to find there than in a signature. The helpers supply fixed
 * credentials, a fixed time and a bare GET request, so each result depends only on what a test
 * changes. The later tests cover presigned URLs, the middleware that puts the payload hash on the
 * context, and paths taken from an opaque URL.
 */
#include <gtest/gtest.h>

#include "wexby/transport/http/request.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"
#include "zel-sdk-v2/zel/signer/v4/v4.h"

using namespace zel::signer::v4;
namespace wh = wexby::transport::http;

namespace {
zel::Credentials creds(std::string token = "") { return {"AKID", "SECRET", token, "test", false, {}, ""}; }
// One second before midnight UTC: formatting in a local zone east of UTC would already give
// 20240201 and fail the checks.
TimePoint when() { return std::chrono::system_clock::from_time_t(1706745599); }  // 2024-01-31T23:59:59Z
wh::RawRequest get(const std::string& url) {
  wh::RawRequest r;
  r.Method = "GET";
  r.url = *wh::URL::Parse(url);
  return r;
}
}  // namespace

TEST(SignerV4, SignedHeaderLists) {
  auto s = NewSigner();
  auto r = get("https://svc.example.com/");
  auto b = s->Sign(creds(), r, SHA256Hex(""), "svc", "us-east-1", when(), {}, false);
  EXPECT_EQ(b.signedHeaders, "host;x-qvx-date");
  // The lines are method, path, query (empty here), one line per header, a blank line, the signed
  // header names and the payload hash.
  EXPECT_EQ(b.canonicalRequest, "GET\n/\n\nhost:svc.example.com\nx-qvx-date:20240131T235959Z\n\nhost;x-qvx-date\n" + SHA256Hex(""));
  auto r2 = get("https://svc.example.com/");
  r2.ContentLength = 5;
  r2.header.Set("User-Agent", "x");
  // Writing through map() keeps the lower-case spelling as a second entry beside User-Agent; the
  // signed list must still name user-agent once.
  r2.header.map()["user-agent"] = {"y"};
  auto b2 = s->Sign(creds("TOKEN"), r2, "hash", "svc", "us-east-1", when(), {}, false);
  EXPECT_EQ(b2.signedHeaders, "content-length;host;user-agent;x-qvx-date;x-qvx-security-token");
  EXPECT_EQ(r2.header.Get("X-Qvx-Security-Token"), "TOKEN");
  // Searching backwards from position 0 can match only at the start, so this is a prefix check
  // that leaves the signature itself open.
  EXPECT_EQ(r2.header.Get("Authorization").rfind("ZEL4-HMAC-SHA256 Credential=AKID/20240131/us-east-1/svc/zel4_request, SignedHeaders=", 0), 0u);
}

TEST(SignerV4, CanonicalForms) {
  // Pairs are sorted by key and then value, so b=2&a=1&a=0 becomes a=0&a=1&b=2. A plus sign reads
  // as a space and turns into %20, while %2B stays a literal plus, and a bare flag gains an equals
  // sign. Port 443 is dropped for https, but 8443 and 8080 are kept, and IPv6 brackets remain.
  struct Case {
    std::string url, wantQuery, wantPath, wantHost;
  } cases[] = {
      {"https://h.example/?b=2&a=1&a=0", "a=0&a=1&b=2", "/", "h.example"},
      {"https://h.example/?k=a+b", "k=a%20b", "/", "h.example"},
      {"https://h.example/?k=a%20b", "k=a%20b", "/", "h.example"},
      {"https://h.example/?k=a%2Bb", "k=a%2Bb", "/", "h.example"},
      {"https://h.example/?flag", "flag=", "/", "h.example"},
      {"https://h.example/a%20b", "", "/a%2520b", "h.example"},
      {"https://h.example:443/x/", "", "/x/", "h.example"},
      {"https://h.example:8443/", "", "/", "h.example:8443"},
      {"https://[::1]:443/", "", "/", "[::1]"},
      {"http://[::1]:8080/", "", "/", "[::1]:8080"},
  };
  auto s = NewSigner();
  for (const auto& c : cases) {
    auto r = get(c.url);
    auto b = s->Sign(creds(), r, "", "svc", "r", when(), {}, false);
    std::vector<std::string> lines;
    size_t p = 0;
    while (true) {
      auto n = b.canonicalRequest.find('\n', p);
      // On the last round n is npos, so the count is far too large and substr cuts it at the end
      // of the string. That keeps the text after the final newline, even when it is empty.
      lines.push_back(b.canonicalRequest.substr(p, n - p));
      if (n == std::string::npos) break;
      p = n + 1;
    }
    EXPECT_EQ(lines[1], c.wantPath) << c.url;
    EXPECT_EQ(lines[2], c.wantQuery) << c.url;
    EXPECT_EQ(lines[3], "host:" + c.wantHost) << c.url;
    // The URL must carry the same query that was signed, or the receiver would compute a different
    // signature.
    EXPECT_EQ(r.url.RawQuery, c.wantQuery) << c.url;
    EXPECT_EQ(lines.back(), "") << "no payload hash gives an empty last line";
  }
}

TEST(SignerV4, HeaderValuesAndSkips) {
  auto s = NewSigner();
  auto r = get("https://h/");
  r.header.Set("X-A", "  a   b  ");
  r.header.Set("X-B", "\ta  b");
  r.header.Add("X-C", "1");
  r.header.Add("X-C", "2");
  // A second spelling of the same header name: its value has to join the other two, giving
  // x-c:1,2,3.
  r.header.map()["x-c"] = {"3"};
  for (const char* h : {"Authorization", "Expect", "Transfer-Encoding", "X-Qvxn-Trace-Id"}) r.header.map()[h] = {"v"};
  // The request's ContentLength field is not set, so this header text alone must not bring
  // content-length into the signed list.
  r.header.map()["Content-Length"] = {"99"};
  auto b = s->Sign(creds(), r, "", "svc", "r", when(), {}, false);
  EXPECT_NE(b.canonicalRequest.find("x-a:a b\nx-b:a b\nx-c:1,2,3\n"), std::string::npos) << b.canonicalRequest;
  EXPECT_EQ(b.signedHeaders, "host;x-a;x-b;x-c;x-qvx-date");
}

TEST(SignerV4, KeyCacheAndDeterminism) {
  auto s = NewSigner();
  auto a = get("https://h/"), b = get("https://h/");
  EXPECT_EQ(s->Sign(creds(), a, "", "svc", "r", when(), {}, false).signature, s->Sign(creds(), b, "", "svc", "r", when(), {}, false).signature);
  auto rotated = creds();
  // The key id stays AKID and the signer has already derived a key for it, so a cache that looked
  // at the id alone would return the old key.
  rotated.SecretAccessKey = "OTHER";
  auto c = get("https://h/");
  EXPECT_NE(s->Sign(rotated, c, "", "svc", "r", when(), {}, false).signature, s->Sign(creds(), a, "", "svc", "r", when(), {}, false).signature);
}

TEST(SignerV4, Presign) {
  auto s = NewSigner();
  auto r = get("https://h/p");
  // This header is expected to move into the query, while X-Qvx-Meta-Tag stays a header and is
  // listed as signed.
  r.header.Set("X-Qvx-Foo", "1");
  r.header.Set("X-Qvx-Meta-Tag", "t");
  auto p = s->PresignHTTP(kestrix::Context::Background(), creds(), r, "UNSIGNED", "svc", "r", when());
  ASSERT_TRUE(p.ok());
  EXPECT_NE(p->URL.find("X-Qvx-Foo=1"), std::string::npos) << p->URL;
  // The semicolon between the names is escaped as %3B because the list is a query value.
  EXPECT_NE(p->URL.find("X-Qvx-SignedHeaders=host%3Bx-qvx-meta-tag"), std::string::npos) << p->URL;
  EXPECT_NE(p->URL.find("&X-Qvx-Signature="), std::string::npos);
  EXPECT_TRUE(r.url.RawQuery.empty());
}

TEST(PayloadHash, Middleware) {
  auto mw = ComputePayloadSHA256();
  // Stands in for the rest of the stack and records the hash it finds on the context it is given.
  struct Next : wexby::middleware::FinalizeHandler {
    std::string seen;
    wexby::middleware::StepResult<wexby::middleware::FinalizeOutput> Handle(const kestrix::ContextPtr& ctx, wexby::middleware::FinalizeInput) override {
      seen = GetPayloadHash(ctx);
      return {};
    }
  } next;
  // A request with no stream still gets a hash, that of the empty string.
  auto req = std::make_shared<wh::Request>();
  mw->Handle(kestrix::Context::Background(), {req}, next);
  EXPECT_EQ(next.seen, SHA256Hex(""));
  // Offers Read but no way to seek. Hashing has to start from the beginning of the body, so the
  // step must report an error for it.
  struct Unsized : wexby::io::Reader {
    wexby::io::ReadResult Read(char*, size_t) override { return {0, wexby::io::EOF_()}; }
  };
  auto r2 = *req->SetStream(std::make_shared<Unsized>());
  auto res = mw->Handle(kestrix::Context::Background(), {r2}, next);
  EXPECT_EQ(res.err.Message(), "failed to compute payload hash: failed to seek body to start, request stream is not seekable");
}

TEST(SignerV4, OpaquePath) {
  // An opaque value takes precedence over the parsed path, so /ignored must not appear. The host
  // and the query are cut off, and a value with no path gives a single slash.
  struct Case {
    std::string opaque, want;
  } cases[] = {{"//h.example/a/b?x=1", "/a/b"}, {"//h.example", "/"}, {"h.example/x", "/x"}};
  for (const auto& c : cases) {
    auto u = *wexby::transport::http::URL::Parse("https://h.example/ignored");
    u.Opaque = c.opaque;
    EXPECT_EQ(GetURIPath(u), c.want) << c.opaque;
  }
}
