/*
 * Tests the registry client and its helpers in one process: parsing of references and platforms,
 * the checking layer reader, credential lookup, and the options built from the configuration. For
 * the client, FakeImage turns its fields into JSON routes, FakeRegistry::Start serves them on
 * loopback, and Fetch builds a reference to that port and calls FetchRemoteImage. What the client
 * sent is then read back from the server's list of requests. Layer data is asked for only when
 * ReadLayer runs, so a server has to stay alive until then, and a bad blob shows there and not in
 * Fetch. The layer reader's own tests need no server: closures play the source.
 */
#include "internal/artifacts/container/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "internal/artifacts/container/credentials.h"
#include "internal/artifacts/container/errors.h"
#include "internal/artifacts/container/layerreader.h"
#include "internal/artifacts/container/reference.h"
#include "internal/artifacts/container/remote.h"
#include "internal/testutil/env.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "pkg/sbomclient/types.h"
#include "wexby/testkit/fake_server.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::artifacts::container {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using wexby::testkit::FakeServer;
using wexby::testkit::HeaderOf;

// Passes the error through the program's conversion and gives the type that comes out. The
// conversion has to yield a KestrixError, since the pointer is used unchecked.
std::string TypeOf(const Error& e) {
  Error k = convertToKestrixError(e, "Default", "d");
  return k.As<sbomclient::KestrixError>()->ErrorType;
}

TEST(References, DefaultsAndForms) {
  // A digest wins over a tag: with both written, Tag is empty. "latest" is filled in only when
  // neither is given. "localhost" and names with a port are taken as registries, while the "t" of
  // "t/img" is part of a repository on index.docker.io. "library/" is put before a single name
  // there, but not for "localhost/app".
  struct Case {
    std::string in, registry, repository, tag, digest;
  } cases[] = {
      {"alpine", "index.docker.io", "library/alpine", "latest", ""},
      {"docker.io/team/app:1.2", "index.docker.io", "team/app", "1.2", ""},
      {"127.0.0.1:5000/t/img:1", "127.0.0.1:5000", "t/img", "1", ""},
      {"localhost/app", "localhost", "app", "latest", ""},
      {"reg.example:443/a/b/c", "reg.example:443", "a/b/c", "latest", ""},
      {"t/img@sha256:" + std::string(64, 'a'), "index.docker.io", "t/img", "", "sha256:" + std::string(64, 'a')},
      {"t/img:1@sha256:" + std::string(64, 'b'), "index.docker.io", "t/img", "", "sha256:" + std::string(64, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ParseReference(c.in);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->Registry, c.registry);
    EXPECT_EQ(r->Repository, c.repository);
    EXPECT_EQ(r->Tag, c.tag);
    EXPECT_EQ(r->Digest, c.digest);
  }
  EXPECT_EQ(ParseReference("127.0.0.1:5000/t/img:1")->Name(), "127.0.0.1:5000/t/img:1");
  EXPECT_EQ(ParseReference("alpine")->Name(), "index.docker.io/library/alpine:latest");
  // In order: nothing at all, capitals in the repository, a colon without a tag, a digest that is
  // too short and not hexadecimal, a space, and a leading slash. They share the start of the
  // message.
  for (const char* bad : {"", "UPPER/case", "a/b:", "a@sha256:xyz", "a b", "/abs"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(ParseReference(bad), ::kestrix::testutil::HasMessage(::testing::StartsWith("could not parse reference: ")));
  }
}

TEST(Platforms, ParseAndMatch) {
  // Surrounding spaces are dropped, and what follows the colon is the version of the operating
  // system.
  auto p = ParsePlatform(" windows/amd64:10.0.17763 ");
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(p->OS, "windows");
  EXPECT_EQ(p->Architecture, "amd64");
  EXPECT_EQ(p->OSVersion, "10.0.17763");
  auto arm = ParsePlatform("linux/arm64/v8");
  ASSERT_THAT(arm, IsOk());
  EXPECT_EQ(arm->Variant, "v8");
  // An architecture alone parses as an operating system without one.
  EXPECT_EQ(ParsePlatform("arm64")->Architecture, "");
  EXPECT_THAT(ParsePlatform("a/b/c/d").error().Message(), HasSubstr("too many slashes"));

  // An empty field in the wanted platform matches anything, so linux/arm64 accepts the v8 image; a
  // field that is set must be equal, so v7 does not. The default, linux/amd64, fails on the
  // architecture.
  Platform have{"linux", "arm64", "v8", ""};
  EXPECT_TRUE(PlatformSatisfies(have, Platform{"linux", "arm64", "", ""}));
  EXPECT_TRUE(PlatformSatisfies(have, *arm));
  EXPECT_FALSE(PlatformSatisfies(have, Platform{"linux", "arm64", "v7", ""}));
  EXPECT_FALSE(PlatformSatisfies(have, DefaultPlatform()));
}

TEST(LayerReader, MoreBytesThanDeclaredStopAtOnce) {
  // The counter is shared because the closure is handed over to the reader, and the test still has
  // to see how often it was called.
  auto served = std::make_shared<int>(0);
  ReadFn endless = [served](char* buf, std::size_t n) -> Result<std::size_t> {
    ++*served;
    std::memset(buf, 'x', n);
    return n;
  };
  // The blob is declared as 10 bytes and neither digest is given, so only the size can fail. The
  // source fills the 64 byte buffer in its first call, which is already too much, and must not be
  // asked again.
  auto rd = NewVerifyingLayerReader(endless, 10, Compression::None, std::nullopt, std::nullopt);
  char buf[64];
  auto r = rd->Read(buf, sizeof buf);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "error verifying size; got 64, want 10");
  EXPECT_EQ(*served, 1);
}

// A blob of several read-ahead blocks, served in uneven pieces; with failAt,
// the source fails once that many bytes are out.
ReadFn Serve(std::shared_ptr<const std::string> blob, std::size_t piece = 7777,
             std::size_t failAt = std::string::npos) {
  // The position is shared, so copies of the function go on from the same place instead of
  // starting over.
  auto pos = std::make_shared<std::size_t>(0);
  return [blob, piece, failAt, pos](char* buf, std::size_t n) -> Result<std::size_t> {
    // The default failAt is the largest size there is, so without an explicit value this is not
    // reached.
    if (*pos >= failAt) return Error::New("connection reset");
    // The least of what is asked for, the piece size, what is left, and the distance to the
    // failure. With pieces of 5000 and failAt 600001, 120 full pieces give 600000 bytes, the next
    // call gives 1, and the one after it fails. At the end of the blob the result is 0, which
    // means the end.
    std::size_t k = std::min({n, piece, blob->size() - *pos, failAt - *pos});
    std::memcpy(buf, blob->data() + *pos, k);
    *pos += k;
    return k;
  };
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  // Level 1 is enough, as the size of the result does not matter.
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the largest possible output for this input, so a single call with Z_FINISH
  // reaches the end of the stream and no loop is needed.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  // zlib's input pointer is not const by default, but deflate only reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was made for the worst case; it is cut down to the bytes really written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Reads in pieces of n bytes until the end or an error; gives what came and the error.
std::pair<std::string, Error> Drain(LayerReader& rd, std::size_t n) {
  // A read of 0 bytes is the end, reported as an empty Error, which tests as false. Bytes that
  // came before an error are kept. Verify is left to the caller.
  std::string got;
  std::vector<char> buf(n);
  for (;;) {
    auto r = rd.Read(buf.data(), n);
    if (!r.ok()) return {got, r.error()};
    if (*r == 0) return {got, Error()};
    got.append(buf.data(), *r);
  }
}

TEST(LayerReader, ReadingAheadKeepsTheBytesErrorsAndChecks) {
  // The numbers run 0, 7919, 15838 and so on, so the text differs from place to place and a lost,
  // repeated or swapped block would show. It is a little over 1.3 million bytes long.
  std::string plain;
  for (std::size_t i = 0; plain.size() < 1300000; ++i) plain += std::to_string(i * 7919 % 100003) + ",";
  auto raw = std::make_shared<const std::string>(plain);
  auto gz = std::make_shared<const std::string>(Gzip(plain));
  // The digest of a blob covers the bytes as sent and the diff ID the bytes after decompression.
  // They differ for gzip and are the same for a plain layer, so the plain case below passes one
  // hash for both.
  Hash plainID{"sha256", Sha256Hex(plain)}, gzID{"sha256", Sha256Hex(*gz)}, wrong{"sha256", Sha256Hex("x")};
  auto size = [](const auto& b) { return static_cast<std::int64_t>(b->size()); };
  struct Case {
    std::string name;
    std::unique_ptr<LayerReader> rd;
    std::string wantVerify;  // empty: the checks pass
  };
  // Pieces of 333 bytes cut the gzip stream at arbitrary places, so the decompressor has to carry
  // its state across reads. "short blob" declares 10 bytes more than the source has.
  Case cases[] = {
      {"plain", NewVerifyingLayerReader(Serve(raw), size(raw), Compression::None, plainID, plainID), ""},
      {"gzip", NewVerifyingLayerReader(Serve(gz, 333), size(gz), Compression::Gzip, gzID, plainID), ""},
      {"wrong diff ID", NewVerifyingLayerReader(Serve(gz), size(gz), Compression::Gzip, gzID, wrong),
       "error verifying sha256 checksum after reading " + std::to_string(plain.size()) + " bytes; got \"sha256:" +
           Sha256Hex(plain) + "\""},
      {"short blob", NewVerifyingLayerReader(Serve(raw), size(raw) + 10, Compression::None, std::nullopt, std::nullopt),
       "error verifying size; got " + std::to_string(plain.size()) + ", want " + std::to_string(plain.size() + 10)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The caller's 1000 bytes fit neither the 7777 nor the 333 byte pieces. In every case the data
    // arrives whole and without an error, even with a wrong digest or size: those faults are
    // reported by Verify.
    auto [got, err] = Drain(*c.rd, 1000);
    EXPECT_FALSE(err) << err.Message();
    // Compared inside EXPECT_TRUE so that a failure prints a length and not more than a megabyte
    // of text.
    EXPECT_TRUE(got == plain) << got.size() << " bytes";
    Error v = c.rd->Verify();
    if (c.wantVerify.empty()) {
      EXPECT_FALSE(v) << v.Message();
    } else {
      EXPECT_THAT(v.Message(), HasSubstr(c.wantVerify));
    }
  }
}

TEST(LayerReader, AFailingSourceFailsAfterItsLastByte) {
  // Every 97th byte is changed, so that a shifted or missing stretch cannot pass for the right one
  // in a run of equal letters.
  std::string plain(900000, 'a');
  for (std::size_t i = 0; i < plain.size(); i += 97) plain[i] = static_cast<char>('a' + i % 23);
  auto raw = std::make_shared<const std::string>(plain);
  // The failure at 600001 is off the bounds of both the 5000 byte pieces and the 4096 byte reads,
  // so the last good byte arrives in a piece of its own.
  auto rd = NewVerifyingLayerReader(Serve(raw, 5000, 600001), size_t{900000}, Compression::None, std::nullopt,
                                    std::nullopt);
  // The source may fail well before the caller gets that far. The error has to wait its turn:
  // first all 600001 bytes, then the message.
  auto [got, err] = Drain(*rd, 4096);
  EXPECT_EQ(err.Message(), "connection reset");
  EXPECT_TRUE(got == plain.substr(0, 600001)) << got.size() << " bytes";
  // Left half read: dropping the reader stops its reading at once.
  auto raw2 = std::make_shared<const std::string>(plain);
  // The second read matters: two small reads leave the reader in the middle of a blob of 900000
  // bytes when it is dropped.
  auto half = NewVerifyingLayerReader(Serve(raw2), 900000, Compression::None, std::nullopt, std::nullopt);
  char buf[10];
  ASSERT_THAT(half->Read(buf, sizeof buf), IsOk());
  ASSERT_THAT(half->Read(buf, sizeof buf), IsOk());
  // The check is that this returns without a crash or a hang.
  half.reset();
}

// A registry of one image, "t/img:1", scripted on the fake server.
struct FakeImage {
  // The defaults make an image whose parts agree. A test breaks one thing by changing one field
  // before it calls Routes. The diff ID is the digest of "hello", the same as the blob's digest,
  // because the layer is not compressed.
  std::string config = R"({"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":["sha256:)" +
                       Sha256Hex("hello") + R"("]}})";
  std::string layer = "hello";
  // The size the manifest declares; 5 is the length of "hello". It is apart from layer, so that
  // the declared and the real size can differ.
  std::int64_t layerSize = 5;
  // Goes into the Content-Type header only; the media type inside the manifest's body stays as it
  // is.
  std::string manifestType = kDockerManifestMediaType;

  // Size and digest of the configuration are computed from its text, so they follow a change to
  // it. The layer's digest is fixed to that of "hello", so any other text in layer no longer
  // matches.
  std::string Manifest() const {
    json m = {{"schemaVersion", 2},
              {"mediaType", kDockerManifestMediaType},
              {"config", {{"mediaType", kDockerConfigMediaType}, {"size", config.size()},
                          {"digest", "sha256:" + Sha256Hex(config)}}},
              {"layers", json::array({{{"mediaType", kDockerLayerMediaType}, {"size", layerSize},
                                       {"digest", "sha256:" + Sha256Hex("hello")}}})}};
    return m.dump();
  }
  std::string LayerPath() const { return "/v2/t/img/blobs/sha256:" + Sha256Hex("hello"); }

  // The routes; ping is the answer to /v2/.
  json Routes(const json& ping, const json& layerAnswer = nullptr) const {
    // A null answer stands for the plain case, status 200 with the layer as the body; a test
    // passes its own to redirect the request.
    json blob = layerAnswer.is_null() ? json{{"status", 200}, {"body", layer}} : layerAnswer;
    // The manifest is served under tag 1 only. A test that asks by digest has to add that route
    // itself.
    return json::array({
        {{"path", "/v2/"}, {"responses", json::array({ping})}},
        {{"path", "/v2/t/img/manifests/1"},
         {"responses", json::array({{{"status", 200}, {"headers", {{"Content-Type", manifestType}}},
                                     {"body", Manifest()}}})}},
        {{"path", "/v2/t/img/blobs/sha256:" + Sha256Hex(config)},
         {"responses", json::array({{{"status", 200}, {"body", config}}})}},
        {{"path", LayerPath()}, {"responses", json::array({blob})}},
    });
  }
};

class FakeRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake registry";
  }
  // A failed start is reported here and gives null, since a function that returns a value cannot
  // use ASSERT; callers therefore assert the pointer before using it. The pointer owns the server.
  std::unique_ptr<FakeServer> Start(const json& routes) {
    auto s = FakeServer::Start(json{{"routes", routes}});
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? std::move(*s) : nullptr;
  }
  Result<std::shared_ptr<Image>> Fetch(const FakeServer& s, const std::string& rest, RemoteOptions opts = {}) {
    ASSIGN_OR_RETURN(auto ref, ParseReference("127.0.0.1:" + std::to_string(s.Port()) + "/" + rest));
    return FetchRemoteImage(ref, opts);
  }
  // Reads a layer to its end and checks it.
  static Error ReadLayer(const Image& img) {
    // Nothing is read before Verify, so Verify itself has to take in the rest of the stream, and
    // with it the checks run over the whole layer. A failure to open the layer is returned first.
    ASSIGN_OR_RETURN(auto layers, img.Layers());
    auto rd = layers[0]->Uncompressed();
    RETURN_IF_ERROR(rd);
    return (*rd)->Verify();
  }
};

TEST_F(FakeRegistry, BearerChallengeTradesTheLoginForAToken) {
  // The token service is a server of its own, so its requests can be counted apart from the
  // registry's.
  auto token = Start(json::array({{{"path", "/token"},
                                   {"responses", json::array({{{"status", 200}, {"body", R"({"token":"tok-123"})"}}})}}}));
  ASSERT_TRUE(token);
  FakeImage img;
  // The registry refuses the first request and names in the realm where to get a token and for
  // which service.
  json ping = {{"status", 401},
               {"headers", {{"Www-Authenticate", "Bearer realm=\"" + token->URL() + "/token\",service=\"fake\""}}},
               {"body", R"({"errors":[{"code":"UNAUTHORIZED","message":"authentication required"}]})"}};
  auto reg = Start(img.Routes(ping));
  ASSERT_TRUE(reg);
  RemoteOptions opts;
  opts.auth = BasicAuthenticator("alice", "pw");
  testutil::ScopedLogCapture logs;
  auto image = Fetch(*reg, "t/img:1", opts);
  ASSERT_TRUE(image.ok()) << image.error().Message();
  EXPECT_EQ(ReadLayer(**image), Error());
  EXPECT_EQ((*image)->ConfigFile().value()->Architecture, "amd64");

  auto tokenReqs = token->Requests();
  // One token serves the whole pull; it is not asked for again with each request.
  ASSERT_EQ(tokenReqs.size(), 1u);
  // The scope is repository:t/img:pull, with colons and slashes percent-encoded.
  EXPECT_EQ(tokenReqs[0]["query"], "scope=repository%3At%2Fimg%3Apull&service=fake");
  EXPECT_EQ(HeaderOf(tokenReqs[0], "Authorization"), "Basic YWxpY2U6cHc=");
  auto regReqs = reg->Requests();
  // The version check, the manifest, the configuration and the layer. Asking for ConfigFile after
  // the layer was read did not fetch the configuration again.
  ASSERT_EQ(regReqs.size(), 4u);
  // The version check goes out without a login, since the client cannot know yet which kind is
  // wanted. The requests after it carry the token, not the password.
  EXPECT_EQ(HeaderOf(regReqs[0], "Authorization"), "");
  for (std::size_t i = 1; i < regReqs.size(); ++i) {
    EXPECT_EQ(HeaderOf(regReqs[i], "Authorization"), "Bearer tok-123") << regReqs[i]["path"];
  }
  // The client has to say that it understands an index, or a registry may answer with another form
  // of manifest.
  EXPECT_THAT(HeaderOf(regReqs[1], "Accept"), HasSubstr(kOCIIndexMediaType));
  // Neither the token nor the encoded login may reach the log. The second is searched for without
  // its padding, so a cut-off form is found too.
  for (const auto& line : logs->Lines()) {
    EXPECT_THAT(line, Not(HasSubstr("tok-123")));
    EXPECT_THAT(line, Not(HasSubstr("YWxpY2U6cHc")));
  }
}

TEST_F(FakeRegistry, BasicChallengeSendsAnEmptyPasswordToo) {
  FakeImage img;
  // The header is spelled differently here than in the bearer test; header names do not depend on
  // case.
  auto reg = Start(img.Routes({{"status", 401}, {"headers", {{"WWW-Authenticate", "Basic realm=\"r\""}}}}));
  ASSERT_TRUE(reg);
  RemoteOptions opts;
  opts.auth = BasicAuthenticator("alice", "");
  auto image = Fetch(*reg, "t/img:1", opts);
  ASSERT_TRUE(image.ok()) << image.error().Message();
  // Request 1 is the one after the version check. The value encodes "alice:", so the colon stays
  // although the password is empty, and an empty password is not taken for a missing login.
  EXPECT_EQ(HeaderOf(reg->Requests()[1], "Authorization"), "Basic YWxpY2U6");
}

TEST_F(FakeRegistry, CredentialsNeverGoOverPlainHTTPToAnotherHost) {
  FakeImage img;
  // The token service is named by a host that is not loopback: nothing is sent to it.
  json ping = {{"status", 401},
               {"headers", {{"Www-Authenticate", "Bearer realm=\"http://registry.example/token\",service=\"x\""}}}};
  // Plain HTTP is accepted for this registry because it is on loopback; the realm it names is not.
  auto reg = Start(img.Routes(ping));
  ASSERT_TRUE(reg);
  RemoteOptions opts;
  opts.auth = BasicAuthenticator("alice", "pw");
  auto image = Fetch(*reg, "t/img:1", opts);
  ASSERT_FALSE(image.ok());
  // The text matters: a failed name lookup would end the fetch as well, but only after the client
  // had tried to reach that host.
  EXPECT_THAT(image.error().Message(), HasSubstr("refusing to send credentials over plain HTTP"));
}

TEST_F(FakeRegistry, RedirectToAnotherHostDropsTheAuthorization) {
  FakeImage img;
  auto store = Start(json::array({{{"path", "/blob"}, {"responses", json::array({{{"status", 200}, {"body", "hello"}}})}}}));
  ASSERT_TRUE(store);
  // "localhost" is another origin than "127.0.0.1", though both reach the store.
  json redirect = {{"status", 307},
                   {"headers", {{"Location", "http://localhost:" + std::to_string(store->Port()) + "/blob?sig=s"}}}};
  // The registry wants a login, and answers the request for the layer with the redirect.
  auto reg = Start(img.Routes({{"status", 401}, {"headers", {{"WWW-Authenticate", "Basic realm=\"r\""}}}}, redirect));
  ASSERT_TRUE(reg);
  RemoteOptions opts;
  opts.auth = BasicAuthenticator("alice", "pw");
  auto image = Fetch(*reg, "t/img:1", opts);
  ASSERT_TRUE(image.ok()) << image.error().Message();
  EXPECT_EQ(ReadLayer(**image), Error());
  auto got = store->Requests();
  // The store sees the blob request alone, without the login but with its query intact, as links
  // to storage often carry their permission there.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(HeaderOf(got[0], "Authorization"), "");
  EXPECT_EQ(got[0]["query"], "sig=s");
  // The registry's last request is the one for the blob, and it did carry the login, so the header
  // was dropped at the redirect and not left out from the start.
  EXPECT_EQ(HeaderOf(reg->Requests().back(), "Authorization"), "Basic YWxpY2U6cHc=");
}

TEST_F(FakeRegistry, SilentRegistryTimesOut) {
  FakeImage img;
  // The answer comes after 3000 ms, ten times the limit set below.
  auto reg = Start(img.Routes({{"status", 200}, {"delay_ms", 3000}}));
  ASSERT_TRUE(reg);
  RemoteOptions opts;
  opts.timeouts.stall = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto image = Fetch(*reg, "t/img:1", opts);
  ASSERT_FALSE(image.ok());
  EXPECT_THAT(image.error().Message(), HasSubstr("/v2/: no data received for 300ms"));
  // Less than the server's delay, so the client gave up by itself and did not wait for the answer;
  // the room above 300 ms is for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST_F(FakeRegistry, AnswersAndBlobsThatFailTheirChecks) {
  const json ok = {{"status", 200}};
  FakeImage wrongBytes;
  // Of the same length as "hello", so the size check passes and only the checksum can tell.
  wrongBytes.layer = "hellO";
  FakeImage wrongSize;
  // The manifest says 4 and the server sends 5, which the Content-Length header already gives
  // away.
  wrongSize.layerSize = 4;
  FakeImage schema1;
  schema1.manifestType = "application/vnd.docker.distribution.manifest.v1+prettyjws";
  // atLayer tells where the failure has to appear: false for faults in the manifest, which Fetch
  // reads, and true for those in the blob, where Fetch has to succeed first.
  struct Case {
    std::string name;
    json routes;
    std::string ref, type, text;
    bool atLayer;
  } cases[] = {
      {"name unknown",
       json::array({{{"path", "/v2/"}, {"responses", json::array({ok})}},
                    {{"path", "/v2/t/img/manifests/1"},
                     {"responses", json::array({{{"status", 404},
                                                 {"body", R"({"errors":[{"code":"NAME_UNKNOWN","message":"repository name not known to registry"}]})"}}})}}}),
       "t/img:1", "ImageDownloadNameUnknown", "/v2/t/img/manifests/1: NAME_UNKNOWN: repository name not known", false},
      {"wrong layer bytes", wrongBytes.Routes(ok), "t/img:1", "ImageValidationFailure",
       "error verifying sha256 checksum after reading 5 bytes", true},
      {"wrong layer size", wrongSize.Routes(ok), "t/img:1", "ImageValidationFailure",
       "Content-Length header 5 does not match expected size 4", true},
      {"old manifest", schema1.Routes(ok), "t/img:1", "ErrUnsupportedMediaType",
       "unsupported MediaType: \"application/vnd.docker.distribution.manifest.v1+prettyjws\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reg = Start(c.routes);
    ASSERT_TRUE(reg);
    auto image = Fetch(*reg, c.ref);
    Error err = image.ok() ? Error() : image.error();
    // err holds the outcome of Fetch until here; for a layer case it is replaced by that of the
    // read.
    if (c.atLayer) {
      ASSERT_TRUE(image.ok()) << image.error().Message();
      err = ReadLayer(**image);
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(TypeOf(err), c.type) << err.Message();
    EXPECT_THAT(err.Message(), HasSubstr(c.text));
  }
}

TEST_F(FakeRegistry, TokenServiceRefusalIsUnauthorized) {
  // The body is not JSON, so the type has to come from the status alone.
  auto token = Start(json::array({{{"path", "/token"}, {"responses", json::array({{{"status", 401}, {"body", "no"}}})}}}));
  ASSERT_TRUE(token);
  FakeImage img;
  auto reg = Start(img.Routes(
      {{"status", 401}, {"headers", {{"Www-Authenticate", "Bearer realm=\"" + token->URL() + "/token\""}}}}));
  ASSERT_TRUE(reg);
  auto image = Fetch(*reg, "t/img:1");
  ASSERT_FALSE(image.ok());
  // The refusal came from the token service and not from the registry, yet the user is told the
  // same: no access.
  EXPECT_EQ(TypeOf(image.error()), "ImageRegistryAccessUnauthorized") << image.error().Message();
}

TEST_F(FakeRegistry, ManifestByDigestMustHaveThatDigest) {
  FakeImage img;
  // A well-formed digest that the served manifest does not have. The manifest is otherwise valid,
  // so only the comparison with the requested digest can reject it.
  std::string other = "sha256:" + std::string(64, 'c');
  json routes = img.Routes({{"status", 200}});
  routes.push_back({{"path", "/v2/t/img/manifests/" + other},
                    {"responses", json::array({{{"status", 200},
                                                {"headers", {{"Content-Type", kDockerManifestMediaType}}},
                                                {"body", img.Manifest()}}})}});
  auto reg = Start(routes);
  ASSERT_TRUE(reg);
  auto image = Fetch(*reg, "t/img@" + other);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(TypeOf(image.error()), "ImageValidationFailure") << image.error().Message();
}

class CredentialStore : public ::testing::Test {
 protected:
  // The script reads the server name from standard input, as credential helpers do, and picks its
  // answer by the name: "not found" with status 1, a secret under the user name <token>, which
  // marks an identity token, or a login whose password repeats the name. It must be executable to
  // be started by name.
  void SetUp() override {
    // A helper that answers with the server name it was given.
    testutil::WriteFile(dir_ / "bin/docker-credential-kxfake",
                        "#!/bin/sh\nread -r server\ncase \"$server\" in\n"
                        "  *missing*) echo 'credentials not found in native keychain'; exit 1;;\n"
                        "  *token*) echo '{\"Username\":\"<token>\",\"Secret\":\"refresh\"}';;\n"
                        "  *) printf '{\"Username\":\"helper-user\",\"Secret\":\"for-%s\"}' \"$server\";;\nesac\n");
    ::chmod((dir_ / "bin/docker-credential-kxfake").c_str(), 0755);
  }
  // Each call writes over the same config.json, so only the latest text counts.
  std::string Config(const std::string& body) {
    testutil::WriteFile(dir_ / "config.json", body);
    return dir_ / "config.json";
  }
  testutil::TempDir dir_{"kx-creds-"};
};

TEST_F(CredentialStore, FileEntriesAndHelpers) {
  std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
  // The directory of the script goes in front of the old PATH, so the helper is found while sh and
  // the other tools still are; the old value returns at the end of the test.
  testutil::ScopedEnv env("PATH", (dir_ / "bin:" + path).c_str());
  std::string cfg = Config(R"({"auths":{"https://127.0.0.1:5000/v2/":{"auth":"YWxpY2U6cHc="},
      "https://index.docker.io/v1/":{"username":"hub","password":"hubpw"}},
      "credHelpers":{"helped.example":"kxfake","missing.example":"kxfake","token.example":"kxfake",
                     "bad.example":"../kxfake"}})");
  // missing.example, where the helper finds nothing, ends like unknown.example, which has no
  // entry: no error and no login. For the <token> answer only the identity token is set.
  struct Case {
    std::string registry, user, password, identity;
  } cases[] = {
      {"127.0.0.1:5000", "alice", "pw", ""},
      {"index.docker.io", "hub", "hubpw", ""},
      {"helped.example", "helper-user", "for-helped.example", ""},
      {"token.example", "", "", "refresh"},
      {"missing.example", "", "", ""},
      {"unknown.example", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registry);
    auto a = CredentialsFromConfigFile(cfg, c.registry);
    ASSERT_TRUE(a.ok()) << a.error().Message();
    EXPECT_EQ(a->Username, c.user);
    EXPECT_EQ(a->Password, c.password);
    EXPECT_EQ(a->IdentityToken, c.identity);
  }
  // The helper's name becomes part of a program name, so one with a slash, which could point
  // outside the PATH, is refused with an error and not treated as no login.
  auto bad = CredentialsFromConfigFile(cfg, "bad.example");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().Message(), HasSubstr("must not hold a \"/\""));
  // A store for every registry, and no file at all.
  auto store = CredentialsFromConfigFile(Config(R"({"credsStore":"kxfake"})"), "any.example");
  ASSERT_THAT(store, IsOk());
  // The password holds the name that the helper received, which shows that the store was asked for
  // this registry.
  EXPECT_EQ(store->Password, "for-any.example");
  // A missing file is the usual state on a fresh machine and means anonymous access, not a
  // failure.
  auto none = CredentialsFromConfigFile(dir_ / "absent.json", "any.example");
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->Anonymous());
  EXPECT_THAT(RunCredentialHelper("not-installed-kx", "x"), ::kestrix::testutil::HasMessage("running the credential helper docker-credential-not-installed-kx: No such file or directory"));
}

}  // namespace
}  // namespace kestrix::artifacts::container

namespace kestrix::artifacts::container {
namespace {

TEST(AuthOption, UserNameDecidesBetweenLoginAndCredentialStore) {
  testutil::TempDir dir("kx-authopt-");
  testutil::WriteFile(dir / "config.json", R"({"auths":{"r.example":{"username":"file-user","password":"file-pw"}}})");
  // Points the lookup at the test's file and not at the developer's.
  testutil::ScopedEnv cfgDir("DOCKER_CONFIG", dir.path().c_str());
  // Null takes the variable out of the environment. These two objects also put the old values back
  // at the end, which covers the setenv calls further down.
  testutil::ScopedEnv user("QUILLAN_KESTRIX_USERNAME", nullptr);
  testutil::ScopedEnv pass("QUILLAN_KESTRIX_PASSWORD", nullptr);
  config::Config cfg;
  RemoteOptions opts;
  // A password alone does not make a login: the credential store answers.
  cfg.ContainerRegistryPassword = "only-pw";
  // opts.auth is a function that is asked per registry, so the lookup can be seen by calling it.
  // The same opts is used throughout: each call has to replace the authenticator set before.
  appendAuthOption(opts, cfg);
  EXPECT_EQ(opts.auth("r.example")->Username, "file-user");
  // A user name, even with an empty password, is a login.
  cfg.ContainerRegistryPassword.clear();
  cfg.ContainerRegistryUsername = "alice";
  appendAuthOption(opts, cfg);
  EXPECT_EQ(opts.auth("r.example")->Username, "alice");
  EXPECT_EQ(opts.auth("r.example")->Password, "");
  // The configuration must be empty again, so that the login can come from nowhere but the
  // environment.
  cfg.ContainerRegistryUsername.clear();
  ::setenv("QUILLAN_KESTRIX_USERNAME", "env-user", 1);
  ::setenv("QUILLAN_KESTRIX_PASSWORD", "env-pw", 1);
  appendAuthOption(opts, cfg);
  EXPECT_EQ(opts.auth("r.example")->Username, "env-user");
  EXPECT_EQ(opts.auth("r.example")->Password, "env-pw");
}

TEST(PlatformOption, MalformedValuesKeepTheDefault) {
  // chosen is unset where the option leaves the platform alone, which means linux/amd64. "arm64"
  // parses, but as an operating system without an architecture, so it gives one message; "a/b/c/d"
  // does not parse and gives the parser's message as well.
  struct Case {
    std::string value;
    std::optional<std::string> chosen;
    std::vector<std::string> errors;
  } cases[] = {
      {"", std::nullopt, {}},
      {"linux/arm64", "linux/arm64", {}},
      {"arm64", std::nullopt,
       {"Received malformed platform for container image: 'arm64'; defaulting to 'linux/amd64'. Re-run kestrix with "
        "the '--platform' argument if you wish to scan an alternate OS/CPU architecture."}},
      {"a/b/c/d", std::nullopt,
       {"failed to parse platform option: too many slashes in platform spec: a/b/c/d",
        "Received malformed platform for container image: 'a/b/c/d'; defaulting to 'linux/amd64'. Re-run kestrix "
        "with the '--platform' argument if you wish to scan an alternate OS/CPU architecture."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // A new capture for every case, so the messages of one do not count for the next.
    testutil::ScopedLogCapture logs;
    config::Config cfg;
    cfg.ContainerImageCPUArch = c.value;
    RemoteOptions opts;
    appendPlatformOption(opts, cfg);
    EXPECT_EQ(opts.platform ? std::optional<std::string>(opts.platform->String()) : std::nullopt, c.chosen);
    // The whole list is compared, so an extra message fails too, and a good or empty value has to
    // stay silent.
    EXPECT_EQ(logs->Errors(), c.errors);
  }
}

}  // namespace
}  // namespace kestrix::artifacts::container
