/*
 * Sends HTTP requests with libcurl and follows redirects in a loop of its own. Do calls sendOnce
 * for each hop; sendOnce takes an easy handle, points curl's callbacks at a Transfer on its stack,
 * runs the transfer to its end and turns the outcome into a RawResponse or a URLError. When a
 * callback stops a transfer for a limit or a read error, it notes why on the Transfer, and
 * sendOnce reads that afterwards, as curl's code alone does not tell. Idle handles wait in a list
 * guarded by mu_, so that their connections can be reused.
 */
#include "wexby/transport/http/curl_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "internal/common/duration.h"
#include "internal/common/format.h"
#include "wexby/errors.h"
#include "wexby/transport/http/curl_library.h"

namespace wexby::transport::http {

namespace {
// Gives the form used in error texts: "DELETE" becomes "Delete" and an empty method "Get".
std::string opName(const std::string& method) {
  std::string m = method.empty() ? "GET" : method;
  std::string out;
  for (size_t i = 0; i < m.size(); ++i)
    out += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(m[i])) : std::tolower(static_cast<unsigned char>(m[i])));
  return out;
}

// State of a single exchange, handed to each callback as its user pointer. It owns neither req nor
// resp, so both must outlive the transfer.
struct Transfer {
  RawRequest* req = nullptr;
  RawResponse* resp = nullptr;
  std::string body;
  std::string readErr;
  bool statusSeen = false;
  long headerTimeoutMs = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool headerTimedOut = false;
  // The last byte of the answer (a header line or body bytes) arrived then.
  std::chrono::steady_clock::time_point lastByte = start;
  long idleTimeoutMs = 0;
  bool idleTimedOut = false;
  std::int64_t maxBody = 0;
  bool tooLarge = false;
  bool bodyBegun = false;
};

// curl passes one header line at a time, without a terminating NUL. A return value other than size
// * n would abort the transfer, so lines that are ignored are still reported as consumed.
size_t onHeader(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  t->lastByte = std::chrono::steady_clock::now();
  std::string line(buf, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 100 Continue) starts the header set afresh.
    t->resp->header = Header();
    int maj = 1, min = 1, code = 0;
    // "HTTP/1.1 200 OK" fills all three numbers. "HTTP/2 200" has no dot, so the first pattern
    // stops after the 2, and the second reads 2 and 200 with the minor version set to 0.
    if (std::sscanf(line.c_str(), "HTTP/%d.%d %d", &maj, &min, &code) < 3) {
      std::sscanf(line.c_str(), "HTTP/%d %d", &maj, &code);
      min = 0;
    }
    t->resp->ProtoMajor = maj;
    t->resp->ProtoMinor = min;
    t->resp->StatusCode = code;
    auto sp = line.find(' ');
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found"; a line with no space leaves just the code
    // as text.
    t->resp->Status = sp == std::string::npos ? std::to_string(code) : line.substr(sp + 1);
    t->statusSeen = true;
    return size * n;
  }
  auto colon = line.find(':');
  // Splits at the first colon, so a value may hold more of them. The blank line that ends the
  // headers has none and is dropped.
  if (colon != std::string::npos && t->statusSeen) {
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    size_t a = value.find_first_not_of(" \t");
    value = a == std::string::npos ? "" : value.substr(a);
    t->resp->header.Add(name, value);
  }
  return size * n;
}

// Returning less than len makes curl stop with a write error; tooLarge is what lets sendOnce name
// the real cause.
size_t onWrite(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  const size_t len = size * n;
  t->lastByte = std::chrono::steady_clock::now();
  if (!t->bodyBegun) {
    t->bodyBegun = true;
    // A declared length past the cap is refused before anything is held;
    // one within it is held without regrowing.
    std::string cl = t->resp->header.Get("Content-Length");
    // At most 18 digits are accepted, which cannot overflow a 64-bit integer. Any other value is
    // not used for reserving, and the running check below still holds the cap.
    if (!cl.empty() && cl.find_first_not_of("0123456789") == std::string::npos && cl.size() < 19) {
      std::int64_t declared = std::atoll(cl.c_str());
      if (t->maxBody > 0 && declared > t->maxBody) {
        t->tooLarge = true;
        return 0;
      }
      t->body.reserve(static_cast<size_t>(declared));
    }
  }
  // Checked before the append, so body never grows past the cap, while reaching it exactly is
  // allowed: with a cap of 100 and 90 bytes held, 10 more fit and 11 are refused.
  if (t->maxBody > 0 && static_cast<std::int64_t>(t->body.size() + len) > t->maxBody) {
    t->tooLarge = true;
    return 0;
  }
  if (t->body.capacity() < t->body.size() + len) {
    // Grown by doubling through the cap's halves (cap/8, cap/4, cap/2, cap),
    // so the last copy is of half the cap and a refused answer costs the cap
    // once. The new buffer is made afresh: reserve on a held string rounds a
    // request short of twice its capacity up to twice.
    size_t want = std::max(t->body.capacity() * 2, t->body.size() + len);
    if (t->maxBody > 0) {
      // With a cap of 16 MiB and 3 MiB wanted, step goes 16, 8, 4 and stops, as 2 would be too
      // small; the buffer gets 4 MiB. If doubling asks for more than the cap, step stays at the
      // cap, which the check above has shown to be enough.
      size_t step = static_cast<size_t>(t->maxBody);
      while (step / 2 >= want) step /= 2;
      want = step;
    }
    std::string grown;
    grown.reserve(want);
    grown.append(t->body);
    t->body.swap(grown);
  }
  t->body.append(buf, len);
  return len;
}

// Returning 0 tells curl that the upload is finished, which is also the answer when there is no
// body.
size_t onRead(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  if (!t->req->Body) return 0;
  auto r = t->req->Body->Read(buf, size * n);
  // EOF is the normal end and may come with the last bytes, so r.n is still returned. Any other
  // error is kept as text, because curl would report only that a callback aborted.
  if (r.err && r.err != io::EOF_()) {
    t->readErr = r.err.Message();
    return CURL_READFUNC_ABORT;
  }
  return r.n;
}

// curl calls this again and again during a transfer, even while no data moves, and a non-zero
// result aborts it. This is how cancellation and both time limits reach a blocking
// curl_easy_perform, so they take effect at the next call and not at the exact instant.
int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  auto now = std::chrono::steady_clock::now();
  // This limit runs from the creation of the Transfer, so connecting counts towards it. Once a
  // status line has arrived, the idle limit below takes over, measured from the last byte
  // received.
  if (t->headerTimeoutMs > 0 && !t->statusSeen && now - t->start > std::chrono::milliseconds(t->headerTimeoutMs)) {
    t->headerTimedOut = true;
    return 1;
  }
  if (t->idleTimeoutMs > 0 && t->statusSeen && now - t->lastByte > std::chrono::milliseconds(t->idleTimeoutMs)) {
    t->idleTimedOut = true;
    return 1;
  }
  // Sets no flag: mapError asks the context itself for the reason.
  return t->req->Context()->Done() ? 1 : 0;
}

Error mapError(CURLcode code, const char* detail, const RawRequest& req) {
  std::string host = req.url.Host;
  // The error buffer is empty when curl wrote nothing to it; the generic text for the code is used
  // then.
  std::string msg = detail && *detail ? detail : curl_easy_strerror(code);
  NetError::Kind k = NetError::Kind::Other;
  std::string text;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      k = NetError::Kind::NameNotFound;
      text = "dial tcp: lookup " + req.url.Hostname() + ": no such host";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      k = NetError::Kind::Timeout;
      text = "dial tcp " + host + ": i/o timeout (" + msg + ")";
      break;
    // curl has one code for several connect failures, so its message decides. Those not recognised
    // keep Kind::Other and curl's own words.
    case CURLE_COULDNT_CONNECT:
      if (msg.find("refused") != std::string::npos || msg.find("Couldn't connect") != std::string::npos ||
          msg.find("Failed to connect") != std::string::npos) {
        k = NetError::Kind::ConnectionRefused;
        text = "dial tcp " + host + ": connect: connection refused";
      } else {
        text = "dial tcp " + host + ": " + msg;
      }
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      k = NetError::Kind::ConnectionReset;
      text = "read tcp " + host + ": connection reset by peer (" + msg + ")";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      k = NetError::Kind::TLS;
      text = "tls: " + msg;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      k = NetError::Kind::TLSVerification;
      text = "tls: failed to verify certificate: " + msg;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      // An ended context returns its own error here, not a NetError, so the caller can still
      // recognise the cancellation or deadline.
      RETURN_IF_ERROR(req.Context()->Err());
      text = msg;
      break;
    default:
      text = msg;
  }
  return Error::Make<NetError>(k, text);
}
}  // namespace

std::string URLError::Message() const { return Op + " " + kestrix::Quote(URL) + ": " + ErrText(Err); }
bool URLError::Timeout() const {
  // Looks only at the direct cause; one that is not a NetError, or is missing, answers false.
  auto n = dynamic_cast<const NetError*>(Err.get());
  return n && n->Timeout();
}

const kestrix::Error& ErrUseLastResponse() {
  // One instance for the whole process, created on first use, which Do recognises with Is.
  static const kestrix::Error e = kestrix::Error::New("use last response");
  return e;
}

std::function<Error(RawRequest&, const std::vector<RawRequestPtr>&)> SameHostRedirectsOnly() {
  return [](RawRequest& next, const std::vector<RawRequestPtr>& via) -> Error {
    if (via.empty()) return Error();
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    // Compares with the hop just answered, not with the first request. Letter case in the host is
    // ignored.
    const URL& from = via.back()->url;
    if (lower(next.url.Host) != lower(from.Host) || next.url.Scheme != from.Scheme) return ErrUseLastResponse();
    return Error();
  };
}

std::string InvalidHeaderError::Message() const {
  if (InName) return "invalid header name " + kestrix::Quote(Name) + ": it holds a character not allowed in a header name";
  return "invalid value for header " + kestrix::Quote(Name) + ": it holds a CR, LF or NUL character";
}

Error ValidateHeaderFields(const RawRequest& req) {
  // The length is given because the literal holds a NUL; without it the string would end there and
  // NUL would not be searched for.
  auto badValue = [](const std::string& v) { return v.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; };
  // Host is kept outside the header map but is written as a header line by sendOnce, so it needs
  // the same check.
  if (badValue(req.Host)) return Error::Make<InvalidHeaderError>("Host", false);
  for (const auto& [k, vals] : req.header.map()) {
    if (k.empty() || k.find_first_of(std::string("\r\n\0 \t:", 6)) != std::string::npos) return Error::Make<InvalidHeaderError>(k, true);
    for (const auto& v : vals)
      if (badValue(v)) return Error::Make<InvalidHeaderError>(k, false);
  }
  return Error();
}

void StripCredentialHeaders(Header& h) {
  // Spelled as the clients send them.
  for (const char* name : {"Authorization", "X-Qvx-Security-Token", "Cookie", "Proxy-Authorization", "X-Qvx-Sso_bearer_token",
                           "X-Zel-Krv-Metadata-Token"})
    h.Del(name);
}

// libcurl is opened with the client, so that its loading does not eat into
// the first request's deadline; a failure is reported by every request.
CurlClient::CurlClient(CurlClientOptions opts) : opts_(std::move(opts)) { (void)LoadCurl(); }

CurlClient::~CurlClient() {
  // Frees only the idle handles. One taken by a running Do is not in the list, so no call may be
  // in progress when the client is destroyed.
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* CurlClient::takeHandle() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      // Clears the options of the last request, whose pointers lead to a Transfer that no longer
      // exists, but keeps the handle's open connections. Taking from the back picks the handle
      // used most recently.
      curl_easy_reset(static_cast<CURL*>(h));
      return h;
    }
  }
  return curl_easy_init();
}

// The limit counts idle handles, not those in use. With the list full, the handle is freed and its
// connections are closed.
void CurlClient::giveBack(void* h) {
  std::lock_guard<std::mutex> l(mu_);
  if (static_cast<long>(idle_.size()) < opts_.MaxIdleConnections) idle_.push_back(h);
  else curl_easy_cleanup(static_cast<CURL*>(h));
}

// Performs one exchange and blocks until it ends. On success resp is set and err is empty; on
// failure it is the other way round.
DoResult CurlClient::sendOnce(RawRequest& req) {
  std::string method = req.Method.empty() ? "GET" : req.Method;
  std::string url = req.url.String();
  // A CR or LF would end the header early and let a value add headers of its own.
  if (Error err = ValidateHeaderFields(req)) return DoResult{nullptr, Error::Make<URLError>(opName(method), url, err)};
  if (Error err = LoadCurl()) return DoResult{nullptr, Error::Make<URLError>(opName(method), url, err)};
  CURL* h = static_cast<CURL*>(takeHandle());
  if (h == nullptr) {
    return DoResult{nullptr, Error::Make<URLError>(opName(method), url, Error::New("cannot start an HTTP request: out of memory"))};
  }
  auto resp = std::make_shared<RawResponse>();
  // curl holds raw pointers to t and errbuf, so both must stay alive while curl_easy_perform runs.
  Transfer t;
  t.req = &req;
  t.resp = resp.get();
  t.headerTimeoutMs = opts_.ResponseHeaderTimeoutMs;
  t.idleTimeoutMs = opts_.BodyIdleTimeoutMs;
  t.maxBody = opts_.MaxBodyBytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which would not work in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, opts_.ConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, opts_.KeepAliveSec);
  // curl counts this in whole seconds: the default of 90000 ms becomes 90.
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, opts_.IdleTimeoutMs / 1000);
  if (!opts_.UseEnvironmentProxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (opts_.RootCAsPEM) {
    // curl copies the blob, so the local struct may go out of scope. Clearing CAPATH keeps a
    // default certificate directory from adding further authorities to the given ones.
    curl_blob blob{const_cast<char*>(opts_.RootCAsPEM->data()), opts_.RootCAsPEM->size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    // The process-wide CA bundle, in place of the system store, as the
    // platform's TLS libraries take it (libcurl's built-in path would win).
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Without this curl would not call onProgress, and cancellation and both time limits would have
  // no effect.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (auto d = req.Context()->Deadline()) {
    // At least 1, because curl reads 0 as no timeout: a deadline already past would otherwise
    // leave the request unbounded.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - kestrix::Context::Clock::now()).count();
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
  }

  // A length of -1 still counts as a body, and curl takes that value as size unknown.
  bool hasBody = req.Body && !io::IsNoBody(req.Body) && req.ContentLength != 0;
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hasBody || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    // A POST, PUT or PATCH without a body states a size of 0, so curl does not wait for data.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(hasBody ? req.ContentLength : 0));
  }
  if (method != "GET" && method != "HEAD") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());

  curl_slist* hl = nullptr;
  // A name with a colon and nothing after it removes the header curl would add by itself. Without
  // Expect, an upload does not pause for a 100 Continue.
  hl = curl_slist_append(hl, "Accept:");
  hl = curl_slist_append(hl, "Expect:");
  if (!req.Host.empty()) hl = curl_slist_append(hl, ("Host: " + req.Host).c_str());
  for (const auto& [k, vals] : req.header.map()) {
    std::string c = CanonicalHeaderKey(k);
    // Host was added above from req.Host, and curl writes the two framing headers itself from the
    // upload size; a second copy could contradict them.
    if (c == "Host" || c == "Content-Length" || c == "Transfer-Encoding") continue;
    // curl takes "Name:" with no value as a removal, so an empty value is written "Name;", which
    // sends the header empty.
    for (const auto& v : vals) hl = curl_slist_append(hl, (v.empty() ? k + ";" : k + ": " + v).c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hl);

  CURLcode rc = curl_easy_perform(h);
  // curl does not copy the list, so it can be freed only after the transfer has ended.
  curl_slist_free_all(hl);
  DoResult out;
  if (rc != CURLE_OK) {
    auto deadline = req.Context()->Deadline();
    // The time left was cut to whole milliseconds, so curl's timer can fire just before the
    // deadline. A timeout within 50 ms of it is put down to the deadline, and the sleep lets it
    // pass so that mapError finds the context's error. A connect timeout well ahead of it stays a
    // timeout.
    if (rc == CURLE_OPERATION_TIMEDOUT && deadline && kestrix::Context::Clock::now() + std::chrono::milliseconds(50) >= *deadline) {
      // curl's own timer was the call's deadline: report it as the context's.
      std::this_thread::sleep_until(*deadline);
      rc = CURLE_ABORTED_BY_CALLBACK;
    }
    // The later checks overwrite this cause, as curl's code for a stopped callback would hide the
    // limit that was hit.
    Error cause = !t.readErr.empty() ? Error::New(t.readErr) : mapError(rc, errbuf, req);
    if (t.headerTimedOut)
      cause = Error::Make<NetError>(NetError::Kind::NoAnswer,
                                    "net/http: timeout awaiting response headers: no answer began within " +
                                        kestrix::FormatDuration(std::chrono::milliseconds(t.headerTimeoutMs)));
    if (t.idleTimedOut)
      cause = Error::Make<NetError>(NetError::Kind::NoAnswer, "the answer stopped: no byte of it arrived for " +
                                                                  kestrix::FormatDuration(std::chrono::milliseconds(t.idleTimeoutMs)));
    if (t.tooLarge) cause = Error::Make<NetError>(NetError::Kind::TooLarge, kestrix::Sprintf("answer is larger than %d bytes", t.maxBody));
    out.err = Error::Make<URLError>(opName(method), url, cause);
    // Not given back, so that no later request meets a connection left in an unknown state.
    curl_easy_cleanup(h);
    return out;
  }
  giveBack(h);
  std::string cl = resp->header.Get("Content-Length");
  resp->ContentLength = cl.empty() ? -1 : std::atoll(cl.c_str());
  // Without either header the bytes received give the length; a chunked answer stays at -1. The
  // size must be read before the body is moved out below.
  if (cl.empty() && resp->header.Get("Transfer-Encoding").empty()) resp->ContentLength = static_cast<std::int64_t>(t.body.size());
  resp->Body = std::make_shared<io::BytesReader>(std::move(t.body));
  resp->RequestURL = req.url;
  out.resp = resp;
  return out;
}

// Sends hop after hop until an answer is not to be followed. Errors raised in this loop, unlike a
// failed send, leave the redirect response in r.resp beside the error.
DoResult CurlClient::Do(const RawRequestPtr& req0) {
  std::vector<RawRequestPtr> via;
  RawRequestPtr req = req0;
  while (true) {
    DoResult r = sendOnce(*req);
    if (r.err) return r;
    int code = r.resp->StatusCode;
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    std::string loc = r.resp->header.Get("Location");
    if (!redirect || loc.empty()) return r;
    if (opts_.FollowOnlyMethodPreserving && code != 307 && code != 308) return r;
    via.push_back(req);
    std::string method = req->Method.empty() ? "GET" : req->Method;
    // Works on a copy, so the caller's request and those in via keep their URL, method and
    // headers. The body object is still shared.
    auto next = std::make_shared<RawRequest>(*req);
    auto target = req->url.ResolveReference(loc);
    if (!target) {
      r.err = Error::Make<URLError>(opName(method), req->url.String(), kestrix::Errorf("failed to parse Location header %q: %w", loc, target.error()));
      return r;
    }
    next->url = *target;
    // An override naming the old host must not go with the new URL; left empty, curl takes the
    // host from the URL.
    next->Host.clear();
    // These codes go on as a GET without a body, with HEAD staying HEAD; 307 and 308 keep method
    // and body.
    if (code == 301 || code == 302 || code == 303) {
      if (method != "GET" && method != "HEAD") next->Method = "GET";
      next->Body = nullptr;
      next->ContentLength = 0;
      next->header.Del("Content-Type");
    } else if (req->Body && !io::IsNoBody(req->Body)) {
      // The last send has read the body, so it must be rewound before it can go out again. If it
      // cannot be, the redirect itself is returned as the answer, without an error.
      auto sk = std::dynamic_pointer_cast<io::Seeker>(req->Body);
      if (!sk || !sk->Seek(0, io::SeekStart)) return r;
    }
    // via counts the requests sent so far. With a limit of 10, the tenth request may go out, and
    // if it too is answered by a redirect the loop ends with this error, nine redirects having
    // been followed.
    if (static_cast<int>(via.size()) >= opts_.MaxRedirects) {
      r.err = Error::Make<URLError>(opName(method), next->url.String(),
                                    Error::New(kestrix::Sprintf("stopped after %d redirects", opts_.MaxRedirects)));
      return r;
    }
    // Another host, port or scheme: handed back, never followed, so no
    // credential of this request reaches it (however its header is spelled).
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    // Each hop is held to the one before it, so the chain stays on the first request's host and
    // scheme. This comes ahead of CheckRedirect, which is not even asked about such a target.
    if (lower(next->url.Host) != lower(req->url.Host) || lower(next->url.Scheme) != lower(req->url.Scheme)) return r;
    if (opts_.CheckRedirect) {
      if (Error e = opts_.CheckRedirect(*next, via)) {
        if (e.Is(ErrUseLastResponse())) return r;
        r.err = Error::Make<URLError>(opName(method), next->url.String(), e);
        return r;
      }
    }
    req = next;
  }
}

}  // namespace wexby::transport::http
