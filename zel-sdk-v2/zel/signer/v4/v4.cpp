/*
 * Signs HTTP requests by reducing each to a canonical text, hashing that into a string to sign and
 * applying an HMAC under a key bound to day, region and service. SignHTTP and PresignHTTP merge
 * their options and leave the work to Sign; the first changes the caller's request and its
 * Authorization header, the second works on a copy and returns a URL. Derived keys are cached
 * behind a shared mutex. ComputePayloadSHA256 hashes the body earlier in a middleware chain and
 * leaves the result on the context for GetPayloadHash.
 */
#include "zel-sdk-v2/zel/signer/v4/v4.h"


#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>
#include <strings.h>

#include "internal/common/hash.h"
#include "wexby/encoding/httpbinding/encoder.h"
#include "wexby/middleware/logger.h"
#include "wexby/middleware/stack_values.h"
#include "wexby/tracing/tracing.h"
#include "wexby/transport/http/request.h"

namespace zel::signer::v4 {

namespace wh = wexby::transport::http;
namespace wm = wexby::middleware;

std::string HMACSHA256(const std::string& key, const std::string& data) { return kestrix::HMACSHA256(key, data); }
std::string Hex(const std::string& bytes) { return kestrix::Hex(bytes); }
std::string SHA256Hex(const std::string& data) { return kestrix::Hex(kestrix::SHA256(data)); }

namespace {
// Drops fractions of a second and formats in UTC. The longer of the two formats used here needs 16
// characters and a terminator, so it fits in buf.
std::string fmtTime(TimePoint t, const char* f) {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, f, &tm);
  return buf;
}
std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::string SigningTime::TimeFormat() const { return fmtTime(Time, "%Y%m%dT%H%M%SZ"); }
std::string SigningTime::ShortTimeFormat() const { return fmtTime(Time, "%Y%m%d"); }

// Runs four HMACs in a row, each result being the key of the next: date, region, service, then the
// fixed ending. The cache has one slot per region and service, so a new day or other credentials
// replace the entry, and two accounts taking turns on one slot derive the key anew at each switch.
std::string SigningKeyDeriver::DeriveKey(const Credentials& c, const std::string& service, const std::string& region, const SigningTime& t) {
  std::string lookup = region + "/" + service;
  std::string date = t.ShortTimeFormat();
  // Comparing hashes lets a changed secret under the same access key miss the cache, without
  // keeping the secret in the entry.
  std::string secretHash = SHA256Hex(c.SecretAccessKey);
  auto fits = [&](const Entry& e) { return e.accessKey == c.AccessKeyID && e.secretHash == secretHash && e.date == date; };
  {
    std::shared_lock<std::shared_mutex> l(mu_);
    auto it = values_.find(lookup);
    if (it != values_.end() && fits(it->second)) return it->second.key;
  }
  std::unique_lock<std::shared_mutex> l(mu_);
  auto it = values_.find(lookup);
  // Looks again, because another thread may have filled the slot between the release of the shared
  // lock and the taking of this one.
  if (it != values_.end() && fits(it->second)) return it->second.key;
  std::string k = HMACSHA256("ZEL4" + c.SecretAccessKey, date);
  k = HMACSHA256(k, region);
  k = HMACSHA256(k, service);
  k = HMACSHA256(k, "zel4_request");
  values_[lookup] = Entry{c.AccessKeyID, secretHash, date, k};
  return k;
}

// Trims the ends and shrinks inner runs to one space: "  a   b " becomes "a b". Only the space
// character counts; tabs stay, which is why Sign also calls trimWhite.
std::string StripExcessSpaces(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  if (a == std::string::npos) return "";
  std::string t = s.substr(a, b - a + 1);
  if (t.find("  ") == std::string::npos) return t;
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ' ' && !out.empty() && out.back() == ' ') continue;
    out += t[i];
  }
  return out;
}

// A non-empty Opaque takes precedence over the path: "//host/a/b?x=1" loses its query, then the
// slashes, then the host, and gives "/a/b". An empty result becomes "/".
std::string GetURIPath(const wh::URL& u) {
  std::string p;
  if (!u.Opaque.empty()) {
    std::string o = u.Opaque.substr(0, u.Opaque.find('?'));
    if (o.rfind("//", 0) == 0) o = o.substr(2);
    auto slash = o.find('/');
    if (slash != std::string::npos) p = o.substr(slash);
  } else {
    p = u.EscapedPath();
  }
  return p.empty() ? "/" : p;
}

namespace {
// "h:80" gives "80" and "[::1]:443" gives "443", while "[::1]" gives nothing, since colons inside
// brackets do not start a port.
std::string portOnly(const std::string& host) {
  auto c = host.find(':');
  if (c == std::string::npos) return "";
  auto bc = host.find("]:");
  if (bc != std::string::npos) return host.substr(bc + 2);
  if (host.find(']') != std::string::npos) return "";
  return host.substr(c + 1);
}
std::string stripPort(const std::string& host) {
  // A bracketed IPv6 literal keeps its brackets; only the port goes.
  auto bc = host.find("]:");
  if (bc != std::string::npos) return host.substr(0, bc + 1);
  if (host.find(']') != std::string::npos) return host;
  auto c = host.find(':');
  return c == std::string::npos ? host : host.substr(0, c);
}
}  // namespace

// HTTP clients leave the scheme's default port out of the Host header, so signing it would not
// match what is sent. https with 443 loses the port; https with 80 or 8443 keeps it. If nothing is
// dropped, req.Host stays as it was, perhaps empty, so readers must still fall back to url.Host.
void SanitizeHostForHeader(wh::RawRequest& req) {
  std::string host = req.Host.empty() ? req.url.Host : req.Host;
  std::string port = portOnly(host);
  std::string scheme = lower(req.url.Scheme);
  if (!port.empty() && ((scheme == "http" && port == "80") || (scheme == "https" && port == "443"))) req.Host = stripPort(host);
}

// Must name the same day, region and service that went into DeriveKey, or the signature cannot be
// verified.
std::string BuildCredentialScope(const SigningTime& t, const std::string& region, const std::string& service) {
  return t.ShortTimeFormat() + "/" + region + "/" + service + "/zel4_request";
}

namespace {
std::string encodeQueryPart(const std::string& s) {
  std::string e = wh::QueryEscape(s);
  std::string out;
  for (char c : e) {
    // Form-style escaping writes a space as "+", but the canonical query needs "%20".
    if (c == '+') out += "%20";
    else out += c;
  }
  return out;
}

// Form pairs; pieces with ";" or a bad escape are dropped.
std::map<std::string, std::vector<std::string>> parsePairs(const std::string& raw) {
  std::map<std::string, std::vector<std::string>> out;
  size_t i = 0;
  // The bound includes raw.size() so that an empty last piece is still visited and skipped; after
  // the last piece, i becomes size + 1 and the loop ends.
  while (i <= raw.size()) {
    size_t amp = raw.find('&', i);
    std::string piece = raw.substr(i, amp == std::string::npos ? std::string::npos : amp - i);
    i = amp == std::string::npos ? raw.size() + 1 : amp + 1;
    if (piece.empty() || piece.find(';') != std::string::npos) continue;
    size_t eq = piece.find('=');
    // Without "=", eq is npos and the whole piece is the key. "a" is stored with an empty value
    // and later written as "a=".
    auto k = wh::Unescape(piece.substr(0, eq), true);
    auto v = wh::Unescape(eq == std::string::npos ? "" : piece.substr(eq + 1), true);
    if (!k || !v) continue;
    out[*k].push_back(*v);
  }
  return out;
}

// Takes the map by value because it sorts the value lists. Keys come in byte order from the map,
// so "b=1&a=2&a=1" becomes "a=1&a=2&b=1".
std::string buildQuery(std::map<std::string, std::vector<std::string>> q) {
  std::string out;
  for (auto& [k, vals] : q) {
    std::sort(vals.begin(), vals.end());
    for (const auto& v : vals) {
      if (!out.empty()) out += '&';
      out += encodeQueryPart(k) + "=" + encodeQueryPart(v);
    }
  }
  return out;
}

// True for a header that may move into a presigned URL: it starts with "X-Qvx-" and is not bound
// to stay a header. "X-Qvx-Meta-Color" and "Content-Type" stay. The list is matched with exact
// case, the prefixes without regard to case.
bool hoistable(const std::string& name) {
  static const std::vector<std::string> bound = {
      "Cache-Control", "Content-Disposition", "Content-Encoding", "Content-Language", "Content-Md5", "Content-Type", "Expires", "If-Match",
      "If-Modified-Since", "If-None-Match", "If-Unmodified-Since", "Range", "X-Qvx-Acl", "X-Qvx-Copy-Source", "X-Qvx-Copy-Source-If-Match",
      "X-Qvx-Copy-Source-If-Modified-Since", "X-Qvx-Copy-Source-If-None-Match", "X-Qvx-Copy-Source-If-Unmodified-Since",
      "X-Qvx-Copy-Source-Range", "X-Qvx-Copy-Source-Server-Side-Encryption-Customer-Algorithm",
      "X-Qvx-Copy-Source-Server-Side-Encryption-Customer-Key", "X-Qvx-Copy-Source-Server-Side-Encryption-Customer-Key-Md5",
      "X-Qvx-Grant-Full-control", "X-Qvx-Grant-Read", "X-Qvx-Grant-Read-Acp", "X-Qvx-Grant-Write", "X-Qvx-Grant-Write-Acp",
      "X-Qvx-Metadata-Directive", "X-Qvx-Mfa", "X-Qvx-Server-Side-Encryption", "X-Qvx-Server-Side-Encryption-Zel-Vdq-Key-Id",
      "X-Qvx-Server-Side-Encryption-Context", "X-Qvx-Server-Side-Encryption-Customer-Algorithm",
      "X-Qvx-Server-Side-Encryption-Customer-Key", "X-Qvx-Server-Side-Encryption-Customer-Key-Md5", "X-Qvx-Storage-Class",
      "X-Qvx-Website-Redirect-Location", "X-Qvx-Content-Sha256", "X-Qvx-Tagging"};
  auto prefix = [&](const std::string& p) { return name.size() >= p.size() && strncasecmp(name.c_str(), p.c_str(), p.size()) == 0; };
  bool headerBound = std::find(bound.begin(), bound.end(), name) != bound.end() || prefix("X-Qvx-Object-Lock-") || prefix("X-Qvx-Meta-");
  return !headerBound && prefix("X-Qvx-");
}

std::string trimWhite(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f"), b = s.find_last_not_of(" \t\r\n\v\f");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}
}  // namespace

std::string CanonicalQuery(const std::string& rawQuery) { return buildQuery(parsePairs(rawQuery)); }

// Authorization is where the signature itself goes, and others here may be changed on the way to
// the server. Names are compared with exact case.
bool IsSkippedSigningHeader(const std::string& name) {
  return name == "Authorization" || name == "User-Agent" || name == "X-Qvxn-Trace-Id" || name == "Expect" || name == "Transfer-Encoding";
}

// Changes req in place, and the order of steps matters. Date and token go in before the headers
// are copied, the host is cleaned before it is read, the list of signed headers joins the query
// before the query is built, and the signature is added last because it cannot cover itself.
Signer::Built Signer::Sign(const Credentials& creds, wh::RawRequest& req, const std::string& payloadHash, const std::string& service,
                           const std::string& region, TimePoint t, const SignerOptions& o, bool presign) {
  SigningTime st{t};
  // RawQuery is rebuilt from this map at the end, so pieces that parsePairs drops are missing from
  // the request sent as well as from the signed text.
  auto query = parsePairs(req.url.RawQuery);
  bool token = !o.DisableSessionToken && !creds.SessionToken.empty();
  if (presign) {
    // Assigned rather than appended, so a value already in the URL is replaced and not doubled.
    query["X-Qvx-Algorithm"] = {"ZEL4-HMAC-SHA256"};
    if (token) query["X-Qvx-Security-Token"] = {creds.SessionToken};
    query["X-Qvx-Date"] = {st.TimeFormat()};
  } else {
    req.header.Set("X-Qvx-Date", st.TimeFormat());
    if (token) req.header.Set("X-Qvx-Security-Token", creds.SessionToken);
  }
  SanitizeHostForHeader(req);
  std::string scope = BuildCredentialScope(st, region, service);
  std::string credential = creds.AccessKeyID + "/" + scope;
  // Copied after the date and token were set, so that both are signed; the hoisting below edits
  // this copy and not req.header.
  wh::Header::Map toSign = req.header.map();
  if (presign) {
    query["X-Qvx-Credential"] = {credential};
    if (!o.DisableHeaderHoisting) {
      wh::Header::Map kept;
      for (auto& [k, v] : toSign) {
        std::string name = k;
        if (k == "X-Qvx-Expected-Bucket-Owner" || k == "X-Qvx-Request-Payer") name = lower(k);
        // A header goes either into the query or into kept, so it is signed just once.
        // Lower-casing the two names above does not affect this test, as the prefix match ignores
        // case.
        if (hoistable(name)) query[name] = v;
        else kept[name] = v;
      }
      toSign = kept;
    }
  }
  std::string host = req.Host.empty() ? req.url.Host : req.Host;
  std::map<std::string, std::vector<std::string>> signedMap;
  signedMap["host"] = {host};
  if (req.ContentLength > 0) signedMap["content-length"] = {std::to_string(req.ContentLength)};
  for (const auto& [k, v] : toSign) {
    // The length is taken from req.ContentLength above, so a header of that name is passed over
    // and cannot add a second value.
    if (IsSkippedSigningHeader(k) || lower(k) == "content-length") continue;
    // Lower-cased keys in a std::map give the sorted order the canonical form requires and merge
    // names that differ only in case.
    auto& dst = signedMap[lower(k)];
    dst.insert(dst.end(), v.begin(), v.end());
  }
  std::string signedHeaders, canonHeaders;
  for (const auto& [k, vals] : signedMap) {
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += k;
    canonHeaders += k + ":";
    if (k == "host") {
      // Only the first value is used: a Host entry among the headers would have been appended
      // behind the one set above.
      canonHeaders += StripExcessSpaces(vals.empty() ? "" : vals[0]);
    } else {
      for (size_t i = 0; i < vals.size(); ++i) {
        if (i) canonHeaders += ',';
        canonHeaders += trimWhite(StripExcessSpaces(vals[i]));
      }
    }
    canonHeaders += '\n';
  }
  // The list is part of the signed query, so it has to be there before buildQuery runs.
  if (presign) query["X-Qvx-SignedHeaders"] = {signedHeaders};
  std::string canonQuery = buildQuery(query);
  std::string path = GetURIPath(req.url);
  // The path is already escaped, so this escapes it a second time unless the option turns that
  // off. Only the canonical text uses the result; the URL keeps its own path.
  if (!o.DisableURIPathEscaping) path = wexby::encoding::httpbinding::EscapePath(path, false);
  Built b;
  b.signedHeaders = signedHeaders;
  // Each line of canonHeaders already ends in a newline, so the one added after it makes the blank
  // line that sets the headers apart from their list. An empty method counts as GET.
  b.canonicalRequest = (req.Method.empty() ? "GET" : req.Method) + "\n" + path + "\n" + canonQuery + "\n" + canonHeaders + "\n" + signedHeaders + "\n" + payloadHash;
  b.stringToSign = "ZEL4-HMAC-SHA256\n" + st.TimeFormat() + "\n" + scope + "\n" + SHA256Hex(b.canonicalRequest);
  b.signature = Hex(HMACSHA256(deriver_->DeriveKey(creds, service, region, st), b.stringToSign));
  if (presign) {
    req.url.RawQuery = canonQuery + "&X-Qvx-Signature=" + b.signature;
  } else {
    req.header.Set("Authorization", "ZEL4-HMAC-SHA256 Credential=" + credential + ", SignedHeaders=" + signedHeaders + ", Signature=" + b.signature);
    // Sends the query in the very form that was signed, sorted and re-escaped.
    req.url.RawQuery = canonQuery;
  }
  return b;
}

namespace {
// Replaces the token both as it stands in a header and as it is escaped in a URL. An empty token
// returns at once, since find would match it at position 0 again and again and the loop would not
// end.
std::string maskToken(std::string text, const std::string& token) {
  if (token.empty()) return text;
  for (const std::string& t : {token, encodeQueryPart(token)}) {
    size_t p;
    while ((p = text.find(t)) != std::string::npos) text.replace(p, t.size(), "<session-token>");
  }
  return text;
}
}  // namespace

Error Signer::SignHTTP(const ContextPtr& ctx, const Credentials& creds, wh::RawRequest& req, const std::string& payloadHash, const std::string& service,
                       const std::string& region, TimePoint t, const std::vector<SignerOption>& opts) {
  SignerOptions o = options_;
  for (const auto& f : opts) f(o);
  Built b = Sign(creds, req, payloadHash, service, region, t, o, false);
  // Only the canonical text needs masking here, as the string to sign contains it merely as a
  // hash.
  if (o.LogSigning) {
    auto log = wexby::logging::WithContext(ctx, o.Logger);
    log->Log(wexby::logging::Debug,
             "Request Signature:\n---[ CANONICAL STRING  ]-----------------------------\n%s\n---[ STRING TO SIGN ]--------------------------------\n%s%s\n-----------------------------------------------------",
             maskToken(b.canonicalRequest, creds.SessionToken), b.stringToSign, "");
  }
  return Error();
}

kestrix::Result<Signer::Presigned> Signer::PresignHTTP(const ContextPtr& ctx, const Credentials& creds, const wh::RawRequest& req0, const std::string& payloadHash,
                                                       const std::string& service, const std::string& region, TimePoint t, const std::vector<SignerOption>& opts) {
  SignerOptions o = options_;
  for (const auto& f : opts) f(o);
  // Sign writes to its request, so a copy keeps the caller's as it was.
  wh::RawRequest req = req0;
  Built b = Sign(creds, req, payloadHash, service, region, t, o, true);
  Presigned out;
  out.URL = req.url.String();
  auto host = req.Host.empty() ? req.url.Host : req.Host;
  out.SignedHeaders.Add("Host", host);
  // Repeats the tests Sign uses, so headers moved into the URL are left out and those the client
  // still has to send are listed. A change to one filter needs the same change in the other.
  for (const auto& [k, v] : req.header.map())
    if (!IsSkippedSigningHeader(k) && (o.DisableHeaderHoisting || !hoistable(k)))
      for (const auto& x : v) out.SignedHeaders.Add(k, x);
  if (o.LogSigning) {
    auto log = wexby::logging::WithContext(ctx, o.Logger);
    log->Log(wexby::logging::Debug,
             "Request Signature:\n---[ CANONICAL STRING  ]-----------------------------\n%s\n---[ STRING TO SIGN ]--------------------------------\n%s%s\n-----------------------------------------------------",
             maskToken(b.canonicalRequest, creds.SessionToken), b.stringToSign,
             "\n---[ SIGNED URL ]------------------------------------\n" + maskToken(out.URL, creds.SessionToken));
  }
  return out;
}

std::shared_ptr<Signer> NewSigner(const std::vector<SignerOption>& opts) {
  SignerOptions o;
  for (const auto& f : opts) f(o);
  // These options become the defaults that each SignHTTP or PresignHTTP call copies before
  // applying its own.
  return std::make_shared<Signer>(o);
}

namespace {
const char* const kPayloadHash = "zel-sdk-v2/zel/signer/v4.payloadHash";
}

ContextPtr SetPayloadHash(const ContextPtr& ctx, const std::string& hash) { return wm::WithStackValue(ctx, kPayloadHash, hash); }
// A missing hash reads as an empty string, which the middleware below takes to mean that none has
// been set.
std::string GetPayloadHash(const ContextPtr& ctx) { return wm::GetStackValueAs<std::string>(ctx, kPayloadHash).value_or(""); }

std::shared_ptr<wm::FinalizeMiddleware> ComputePayloadSHA256() {
  return wm::FinalizeMiddlewareFunc("ComputePayloadHash", [](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
    // A hash set earlier wins, and the body is then not read at all.
    if (!GetPayloadHash(ctx).empty()) return next.Handle(ctx, std::move(in));
    auto [sctx, span] = wexby::tracing::StartSpan(ctx, "ComputePayloadSHA256");
    auto fail = [&, span = span](Error cause) {
      // Every failure return goes through here, so the span is closed on those paths too.
      span->End();
      return wm::StepResult<wm::FinalizeOutput>{{}, {}, Error::Make<HashComputationError>(cause)};
    };
    auto req = wh::AsRequest(in.Request);
    if (!req) return fail(Error::New("unexpected request middleware type " + wexby::TypeName(in.Request)));
    kestrix::Hasher h(kestrix::HashAlgorithm::SHA256);
    // Without a stream nothing is fed to the hasher, and the digest is that of empty input.
    if (auto s = req->GetStream()) {
      char buf[16384];
      while (true) {
        auto r = s->Read(buf, sizeof buf);
        // Bytes are hashed before the error is looked at, because a read may deliver its last data
        // together with the end of the stream.
        h.Update(std::string_view(buf, r.n));
        if (r.err) {
          if (r.err == wexby::io::EOF_()) break;
          return fail(kestrix::Errorf("failed to compute payload hash, %w", r.err));
        }
      }
      // Reading used up the body; without the rewind, a later handler would send it from the end.
      if (Error e = req->RewindStream()) return fail(kestrix::Errorf("failed to seek body to start, %w", e));
    }
    std::string digest = h.Sum();
    span->End();
    // Passes on ctx, not sctx, and only after the span has ended, so later handlers neither run
    // inside this span nor count towards its time.
    return next.Handle(SetPayloadHash(ctx, Hex(digest)), std::move(in));
  });
}

}  // namespace zel::signer::v4
