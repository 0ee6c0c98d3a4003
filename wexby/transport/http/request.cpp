/*
 * Keeps one call's request while it is assembled and turns it into the plain record a client
 * sends. SetStream attaches a body to a clone and notes where it starts; StreamLength measures
 * from that offset, RewindStream returns to it, and Build copies out the wire part and decides
 * whether a body goes along. Helpers over std::any carry requests and responses through the
 * generic stack. The rest joins paths and queries, checks endpoint hosts, and keeps signing
 * settings in Properties and per-call flags in a context.
 */
#include "wexby/transport/http/request.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "internal/common/format.h"
#include "wexby/middleware/stack_values.h"

namespace wexby::transport::http {

// URL and headers are copied by value, but stream_ and Body are shared pointers: a clone reads the
// same stream and moves the same position. The context is not carried over.
RequestPtr Request::Clone() const {
  auto c = std::make_shared<Request>(*this);
  c->ctx = kestrix::Context::Background();
  return c;
}

bool Request::IsHTTPS() const {
  std::string s = url.Scheme;
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s == "https";
}

kestrix::Result<RequestPtr> Request::SetStream(io::ReaderPtr reader) const {
  auto c = Clone();
  if (io::IsNoBody(reader)) reader = nullptr;
  // A seekable stream may arrive partly read, so its present position, not 0, becomes the start.
  // It is kept even when empty, since this branch returns before the length check below.
  if (auto sk = std::dynamic_pointer_cast<io::Seeker>(reader)) {
    ASSIGN_OR_RETURN(auto pos, sk->Seek(0, io::SeekCurrent));
    c->stream_ = reader;
    c->isStreamSeekable_ = true;
    c->streamStartPos_ = pos;
    return c;
  }
  c->stream_ = reader;
  c->isStreamSeekable_ = false;
  c->streamStartPos_ = 0;
  ASSIGN_OR_RETURN(auto len, c->StreamLength());
  // A non-seekable stream that reports length 0 is dropped, so Build sees no stream; one of
  // unknown length stays.
  if (len.known && len.n == 0) c->stream_ = nullptr;
  return c;
}

// Asks the stream's own Len first and otherwise measures by seeking: a 20-byte stream attached at
// offset 10 gives 20 - 10 = 10. Seeking leaves the stream at its start offset, so a call in
// mid-read restarts the body.
kestrix::Result<Request::Length> Request::StreamLength() const {
  if (!stream_) return Length{0, true};
  if (auto l = dynamic_cast<io::Lener*>(stream_.get())) return Length{l->Len(), true};
  if (!isStreamSeekable_) return Length{0, false};
  auto sk = dynamic_cast<io::Seeker*>(stream_.get());
  ASSIGN_OR_RETURN(auto end, sk->Seek(0, io::SeekEnd));
  RETURN_IF_ERROR(sk->Seek(streamStartPos_, io::SeekStart));
  return Length{end - streamStartPos_, true};
}

// Having no stream counts as success; a non-seekable one is an error even if nothing has been read
// from it yet.
Error Request::RewindStream() const {
  if (!stream_) return Error();
  if (!isStreamSeekable_) return Error::New("request stream is not seekable");
  auto r = dynamic_cast<io::Seeker*>(stream_.get())->Seek(streamStartPos_, io::SeekStart);
  return r ? Error() : r.error();
}

namespace {
// The body the transport reads: after Close it reads end of stream and
// never touches the caller's stream again, which stays usable for a rewind.
class SafeReadCloser : public io::Reader, public io::Closer {
 public:
  explicit SafeReadCloser(io::ReaderPtr r) : r_(std::move(r)) {}
  io::ReadResult Read(char* p, size_t n) override {
    // Shares its lock with Close, so r_ cannot be dropped while a read is under way.
    std::lock_guard<std::mutex> l(mu_);
    if (closed_ || !r_) return {0, io::EOF_()};
    return r_->Read(p, n);
  }
  Error Close() override {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return Error();
    closed_ = true;
    // Gives up this wrapper's reference only; the caller's stream is not closed.
    r_.reset();
    return Error();
  }

 private:
  std::mutex mu_;
  io::ReaderPtr r_;
  bool closed_ = false;
};
}  // namespace

RawRequestPtr Request::Build(const ContextPtr& c) const {
  // The cast copies just the RawRequest part; the stream fields stay behind and Body is set anew
  // below.
  auto out = std::make_shared<RawRequest>(static_cast<const RawRequest&>(*this));
  out->ctx = c;
  out->Body = nullptr;
  if (!stream_ && out->ContentLength == -1) out->ContentLength = 0;
  // A pipe goes out unwrapped and with length -1, whatever length was set before.
  if (dynamic_cast<io::PipeReader*>(stream_.get())) {
    out->Body = stream_;
    out->ContentLength = -1;
  } else if (out->ContentLength != 0 && stream_) {
    // Reached with a positive length or with -1 for unknown. A ContentLength of 0 sends no body
    // even though a stream is attached.
    out->Body = std::make_shared<SafeReadCloser>(stream_);
  }
  return out;
}

std::any NewStackRequest() { return std::make_shared<Request>(); }

RequestPtr AsRequest(const std::any& v) {
  // The pointer form of any_cast yields null on another type instead of throwing. The match is
  // exact: a RawRequestPtr is not found here.
  if (auto p = std::any_cast<RequestPtr>(&v)) return *p;
  return nullptr;
}
ResponsePtr AsResponse(const std::any& v) {
  if (auto p = std::any_cast<ResponsePtr>(&v)) return *p;
  return nullptr;
}

// A value that holds no Request, or a null one, is handed back as it came.
std::any RequestCloner(const std::any& req) {
  auto r = AsRequest(req);
  return r ? std::any(r->Clone()) : req;
}

std::string ResponseError::Message() const {
  return kestrix::Sprintf("http response error StatusCode: %d, %s", HTTPStatusCode(), ErrText(Err)) + (Response ? RedirectNotFollowed(*Response) : "");
}

std::string JoinPath(std::string a, std::string b) {
  if (a.empty()) a = "/";
  else if (a[0] != '/') a = "/" + a;
  if (!b.empty() && b[0] == '/') b = b.substr(1);
  // The size test keeps a root "/" from gaining a second slash: "" and "/x" give "/x", while "/p"
  // and "x" give "/p/x".
  if (!b.empty() && a.size() > 1 && a.back() != '/') a += "/";
  return a + b;
}

// Strips "&" at the outer ends only, so "&a=1&" and "&&b=2" give "a=1&b=2"; runs inside a query
// stay.
std::string JoinRawQuery(std::string a, std::string b) {
  auto trim = [](std::string s) {
    size_t i = s.find_first_not_of('&');
    if (i == std::string::npos) return std::string();
    size_t j = s.find_last_not_of('&');
    return s.substr(i, j - i + 1);
  };
  a = trim(a);
  b = trim(b);
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "&" + b;
}

// One leading sign is accepted: "+80" and "-0" pass, "-1" and a bare "+" fail.
bool ValidPortNumber(const std::string& port) {
  if (port.empty()) return false;
  size_t i = (port[0] == '+' || port[0] == '-') ? 1 : 0;
  if (i == port.size()) return false;
  long long v = 0;
  for (; i < port.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(port[i]))) return false;
    v = v * 10 + (port[i] - '0');
    // Stops long before v could overflow on a long run of digits.
    if (v > 1000000) return false;
  }
  if (port[0] == '-') v = -v;
  return v >= 0 && v <= 65535;
}

bool ValidHostLabel(const std::string& label) {
  if (label.empty() || label.size() > 63) return false;
  for (unsigned char c : label)
    if (!(std::isalnum(c) || c == '-') || c >= 0x80) return false;
  return true;
}

namespace {
// Host and port split that understands bracketed IPv6 literals.
Error splitHostPort(const std::string& hp, std::string& host, std::string& port) {
  auto missingPort = [&] { return Error::New("address " + hp + ": missing port in address"); };
  auto tooMany = [&] { return Error::New("address " + hp + ": too many colons in address"); };
  size_t i = hp.rfind(':');
  if (i == std::string::npos) return missingPort();
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string::npos) return Error::New("address " + hp + ": missing ']' in address");
    if (end + 1 == hp.size()) return missingPort();
    // The last colon must directly follow "]". In "[::1]:80" both positions are 5; in
    // "[::1]:80:90" the last colon is at 8, so there are too many.
    if (end + 1 != i) return hp[end + 1] == ':' ? tooMany() : missingPort();
    host = hp.substr(1, end - 1);
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string::npos) return tooMany();
  }
  port = hp.substr(i + 1);
  return Error();
}
}  // namespace

// Gathers the problems found into one error instead of stopping at the first. An empty host is
// valid.
Error ValidateEndpointHost(const std::string& host) {
  std::string errs;
  std::string hostname = host, port;
  if (host.find(':') != std::string::npos) {
    hostname.clear();
    Error e = splitHostPort(host, hostname, port);
    if (e) {
      // The split may have filled in host before it failed, so both parts are cleared to keep a
      // half-parsed name out of the checks below.
      hostname.clear();
      port.clear();
      errs += "\n endpoint " + host + ", failed to parse, got " + e.Message();
    }
    if (!ValidPortNumber(port)) errs += "port number should be in range [0-65535], got " + port;
  }
  std::vector<std::string> labels;
  size_t s = 0;
  while (true) {
    size_t d = hostname.find('.', s);
    labels.push_back(hostname.substr(s, d == std::string::npos ? std::string::npos : d - s));
    if (d == std::string::npos) break;
    s = d + 1;
  }
  for (size_t i = 0; i < labels.size(); ++i) {
    // An empty last label is the trailing dot of "a.b." or an empty host; an empty label
    // elsewhere, as in "a..b", is refused.
    if (i == labels.size() - 1 && labels[i].empty()) continue;
    if (!ValidHostLabel(labels[i]))
      errs += "\nendpoint host domain labels must match \"[a-zA-Z0-9-]{1,63}\", but found: " + labels[i];
  }
  if (hostname.empty() && !port.empty()) errs += "\nendpoint host with port must not be empty";
  if (hostname.size() > 255) errs += kestrix::Sprintf("\nendpoint host must be less than 255 characters, but was %d", hostname.size());
  if (!errs.empty()) return Error::New("invalid endpoint host" + errs);
  return Error();
}

namespace {
// Each setter and getter pair must share one key and one value type.
const char* const kSigV4Name = "wexby/transport/http.sigV4SigningName";
const char* const kSigV4Region = "wexby/transport/http.sigV4SigningRegion";
const char* const kSigV4AName = "wexby/transport/http.sigV4ASigningName";
const char* const kSigV4ARegions = "wexby/transport/http.sigV4ASigningRegions";
const char* const kDisableDoubleEncoding = "wexby/transport/http.disableDoubleEncoding";
const char* const kHostnameImmutable = "wexby/transport/http.hostnameImmutable";
const char* const kIsContentTypeDefault = "wexby/transport/http.isContentTypeDefaultValue";
template <class T>
std::optional<T> get(const Properties& p, const char* k) {
  if (auto v = p.GetAs<T>(k)) return *v;
  return std::nullopt;
}
}  // namespace

void SetSigV4SigningName(Properties& p, const std::string& v) { p.Set(kSigV4Name, v); }
std::optional<std::string> GetSigV4SigningName(const Properties& p) { return get<std::string>(p, kSigV4Name); }
void SetSigV4SigningRegion(Properties& p, const std::string& v) { p.Set(kSigV4Region, v); }
std::optional<std::string> GetSigV4SigningRegion(const Properties& p) { return get<std::string>(p, kSigV4Region); }
void SetSigV4ASigningName(Properties& p, const std::string& v) { p.Set(kSigV4AName, v); }
std::optional<std::string> GetSigV4ASigningName(const Properties& p) { return get<std::string>(p, kSigV4AName); }
void SetSigV4ASigningRegions(Properties& p, const std::vector<std::string>& v) { p.Set(kSigV4ARegions, v); }
std::optional<std::vector<std::string>> GetSigV4ASigningRegions(const Properties& p) {
  return get<std::vector<std::string>>(p, kSigV4ARegions);
}
// An unset property reads as false, so callers cannot tell it from an explicit false.
bool GetDisableDoubleEncoding(const Properties& p) { return get<bool>(p, kDisableDoubleEncoding).value_or(false); }
void SetDisableDoubleEncoding(Properties& p, bool v) { p.Set(kDisableDoubleEncoding, v); }

ContextPtr SetHostnameImmutable(const ContextPtr& ctx, bool v) { return middleware::WithStackValue(ctx, kHostnameImmutable, v); }
bool GetHostnameImmutable(const ContextPtr& ctx) { return middleware::GetStackValueAs<bool>(ctx, kHostnameImmutable).value_or(false); }
// Written straight to the context with WithValue, whereas the hostname flag goes through the
// stack-value functions.
ContextPtr SetIsContentTypeDefaultValue(const ContextPtr& ctx, bool v) { return kestrix::Context::WithValue(ctx, kIsContentTypeDefault, v); }

}  // namespace wexby::transport::http
