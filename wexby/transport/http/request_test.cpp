/*
 * Checks how requests treat their streams and lengths, and how hosts, URLs, paths and queries are
 * judged or joined. Small fake readers stand for streams that lack a length or cannot seek, so
 * each way of measuring a body is reached. A fake client with a preset result drives the client
 * handler through success, a send error, cancellation and a wrong input type. The remaining tests
 * cover the user agent text and the anonymous signer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/middlewares.h"
#include "wexby/transport/http/request.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

using namespace wexby::transport::http;
using namespace wexby;

// A new request starts at -1, meaning unknown; with no stream attached, Build turns that into 0.
TEST(Request, FreshAndBuilt) {
  auto req = AsRequest(NewStackRequest());
  ASSERT_TRUE(req);
  EXPECT_EQ(req->ContentLength, -1);
  auto built = req->Build(kestrix::Context::Background());
  EXPECT_EQ(built->ContentLength, 0);
  EXPECT_FALSE(built->Body);
}

namespace {
// A reader that can seek but does not report its length.
class SeekOnly : public io::Reader, public io::Seeker {
 public:
  explicit SeekOnly(std::string d) : d_(std::move(d)) {}
  io::ReadResult Read(char* p, size_t n) override {
    if (pos_ >= d_.size()) return {0, io::EOF_()};
    size_t k = std::min(n, d_.size() - pos_);
    std::copy(d_.begin() + pos_, d_.begin() + pos_ + k, p);
    pos_ += k;
    return {k, {}};
  }
  kestrix::Result<std::int64_t> Seek(std::int64_t off, io::Whence w) override {
    pos_ = w == io::SeekStart ? off : w == io::SeekCurrent ? pos_ + off : d_.size() + off;
    return static_cast<std::int64_t>(pos_);
  }
  // Public so that tests can see where the stream stands after a measure or a rewind.
  size_t pos_ = 0;

 private:
  std::string d_;
};
// Neither seeks nor reports a length, so SetStream keeps it although its first read is end of
// stream.
class Unsized : public io::Reader {
 public:
  io::ReadResult Read(char*, size_t) override { return {0, io::EOF_()}; }
};
}  // namespace

// Of 20 bytes the first 10 are skipped before attaching, so the length is 10 and the start offset
// is 10, not 0.
TEST(Request, SeekableStreamStartOffset) {
  auto src = std::make_shared<SeekOnly>("0123456789abcdefghij");
  (void)src->Seek(10, io::SeekStart);
  auto req = std::make_shared<Request>();
  auto withStream = req->SetStream(src);
  ASSERT_THAT(withStream, IsOk());
  auto len = (*withStream)->StreamLength();
  ASSERT_THAT(len, IsOk());
  EXPECT_EQ(len->n, 10);
  // Measuring went to the end at 20 and must have come back to the start offset.
  EXPECT_EQ(src->pos_, 10u);
  char buf[3];
  src->Read(buf, 3);
  // The read moved the position to 13; an Error that tests false means the rewind worked.
  EXPECT_FALSE((*withStream)->RewindStream());
  EXPECT_EQ(src->pos_, 10u);
  EXPECT_FALSE(req->GetStream());  // the receiver is left as it was
}

TEST(Request, StreamsThatAreNotKept) {
  auto req = std::make_shared<Request>();
  EXPECT_FALSE((*req->SetStream(std::make_shared<io::BytesReader>("")))->GetStream() == nullptr);  // seekable: kept
  EXPECT_FALSE((*req->SetStream(io::NewNoBody()))->GetStream());
  auto unsized = *req->SetStream(std::make_shared<Unsized>());
  EXPECT_FALSE(unsized->StreamLength()->known);
  EXPECT_EQ(unsized->RewindStream().Message(), "request stream is not seekable");
  // An explicit length of 0 wins over the attached stream, so no body is built.
  unsized->ContentLength = 0;
  EXPECT_FALSE(unsized->Build(kestrix::Context::Background())->Body);
}

// The stream holds 7 bytes and starts at 2, so the middleware must store 5. It changes the request
// through the shared pointer, which is why req shows the result.
TEST(Request, ContentLengthFromStream) {
  auto src = std::make_shared<SeekOnly>("xx12345");
  (void)src->Seek(2, io::SeekStart);
  auto req = *std::make_shared<Request>()->SetStream(src);
  auto mw = ComputeContentLength();
  middleware::BuildHandler* unused = nullptr;
  (void)unused;
  struct Next : middleware::BuildHandler {
    middleware::StepResult<middleware::BuildOutput> Handle(const kestrix::ContextPtr&, middleware::BuildInput) override { return {}; }
  } next;
  mw->Handle(kestrix::Context::Background(), {req}, next);
  EXPECT_EQ(req->ContentLength, 5);

  auto zero = *std::make_shared<Request>()->SetStream(std::make_shared<io::BytesReader>("abc"));
  // A length set beforehand, even 0, must survive the middleware although the stream has 3 bytes.
  zero->ContentLength = 0;
  mw->Handle(kestrix::Context::Background(), {zero}, next);
  EXPECT_EQ(zero->ContentLength, 0);
  EXPECT_FALSE(zero->Build(kestrix::Context::Background())->Body);
}

// The long valid case has dots at 63, 127 and 191, which makes four labels of 63 characters and
// 255 in all: both limits at once. One more character in the last row breaks the length rule.
TEST(Request, HostValidation) {
  struct Case {
    std::string host;
    std::string wantPiece;  // empty: valid
  } cases[] = {
      {"", ""},
      {"a.b.", ""},
      {"10.0.0.1", ""},
      {std::string(255, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, "."), ""},
      {"a..b", "but found: "},
      {":443", "endpoint host with port must not be empty"},
      {"h:70000", "port number should be in range [0-65535], got 70000"},
      {"h:x", "port number should be in range [0-65535], got x"},
      {"a_b.c", "but found: a_b"},
      {"[::1]:80", "but found: ::1"},
      {std::string(256, 'a'), "endpoint host must be less than 255 characters, but was 256"},
  };
  for (const auto& c : cases) {
    Error e = ValidateEndpointHost(c.host);
    if (c.wantPiece.empty()) {
      EXPECT_FALSE(e) << c.host << ": " << e.Message();
    } else {
      ASSERT_TRUE(e) << c.host;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(e.Message().rfind("invalid endpoint host", 0), 0u);
      EXPECT_NE(e.Message().find(c.wantPiece), std::string::npos) << c.host << ": " << e.Message();
    }
  }
}

TEST(URL, ControlCharactersAreRefusedAndNonASCIIPathsGoEscaped) {
  // The explicit size 12 keeps the text after the embedded NUL; a plain literal would end there.
  for (std::string bad : {std::string("http://h/a\0b", 12), std::string("http://h/a\r\nb"), std::string("http://h\n/a")}) {
    auto u = URL::Parse(bad);
    ASSERT_FALSE(u.ok()) << bad;
    EXPECT_THAT(u.error().Message(), testing::EndsWith(": net/url: invalid control character in URL"));
  }
  // The path as given holds raw UTF-8: it goes on the wire escaped, the
  // form a signature covers; a valid escaping given is kept as it is.
  auto u = URL::Parse("http://h/sc\xc3\xa4n/x y");
  ASSERT_THAT(u, IsOk());
  EXPECT_EQ(u->EscapedPath(), "/sc%C3%A4n/x%20y");
  EXPECT_EQ(u->String(), "http://h/sc%C3%A4n/x%20y");
  auto kept = URL::Parse("http://h/a%2Fb/c");
  ASSERT_THAT(kept, IsOk());
  // Decoding "%2F" would turn one path segment into two, so the given escaping has to survive.
  EXPECT_EQ(kept->EscapedPath(), "/a%2Fb/c");
}

// Exactly one slash must stand at the seam, whether neither side or both bring one.
TEST(Request, Joins) {
  EXPECT_EQ(JoinPath("/p", "x"), "/p/x");
  EXPECT_EQ(JoinPath("/p/", "/x"), "/p/x");
  EXPECT_EQ(JoinPath("", "/x"), "/x");
  EXPECT_EQ(JoinPath("/p", ""), "/p");
  EXPECT_EQ(JoinRawQuery("&a=1&", "&&b=2"), "a=1&b=2");
  EXPECT_EQ(JoinRawQuery("", "&"), "");
}

TEST(Request, UserAgentBuilder) {
  auto b = NewUserAgentBuilder();
  EXPECT_EQ(b.Build(), "");
  b.AddKey("a");
  b.AddKeyValue("b", "1");
  EXPECT_EQ(b.Build(), "a b/1");
}

TEST(ClientHandler, Outcomes) {
  // Returns whatever r holds; at first that is a null response and no error.
  struct Fake : ClientDo {
    DoResult r;
    DoResult Do(const RawRequestPtr&) override { return r; }
  };
  auto fake = std::make_shared<Fake>();
  auto h = NewClientHandler(fake);
  auto ctx = kestrix::Context::Background();
  auto r = h->Handle(ctx, NewStackRequest());
  ASSERT_FALSE(r.err);
  auto resp = AsResponse(r.Result);
  ASSERT_TRUE(resp);
  // With neither response nor error from the client, the handler still supplies an empty Response.
  EXPECT_EQ(resp->StatusCode, 0);
  EXPECT_TRUE(resp->header.empty());

  fake->r.err = Error::New("dial failed");
  r = h->Handle(ctx, NewStackRequest());
  auto send = Find<RequestSendError>(r.err);
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->ConnectionError());
  EXPECT_EQ(r.err.Message(), "request send failed, dial failed");

  auto [cctx, cancel] = kestrix::Context::WithCancel(ctx);
  cancel();
  // The fake still fails with "dial failed", yet the canceled context decides which error comes
  // back.
  r = h->Handle(cctx, NewStackRequest());
  EXPECT_EQ(Find<RequestSendError>(r.err), nullptr);
  EXPECT_NE(Find<CanceledError>(r.err), nullptr);
  EXPECT_EQ(r.err.Message(), "canceled, context canceled");

  // An int is not a request: the handler must report its type, and only the start of the message
  // is fixed here.
  r = h->Handle(ctx, std::any(42));
  EXPECT_EQ(r.err.Message().rfind("expect Wexby http.Request value as input, got unsupported type int", 0), 0u) << r.err.Message();
}

TEST(AuthScheme, AnonymousSignsNothing) {
  auto s = NewAnonymousScheme();
  EXPECT_EQ(s->SchemeID(), "wexby.api#noAuth");
  Request req;
  Properties p;
  // The signer gets a null identity-position argument and must still succeed without touching the
  // headers.
  EXPECT_FALSE(s->GetSigner()->SignRequest(kestrix::Context::Background(), req, nullptr, p));
  EXPECT_TRUE(req.header.empty());
}
