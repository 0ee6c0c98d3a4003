/*
 * Sends HTTP requests through libcurl and hands back the answer as soon as its headers are in,
 * leaving the body to be pulled by the caller. SendHTTP makes one curlResponse for each hop and
 * follows redirects itself, so that it can decide at each hop whether credentials go along.
 * start() and Read both drive the transfer through pump(), which runs libcurl's callbacks on the
 * calling thread; these fill the header list and a bounded buffer that Read empties. The transfer
 * therefore advances only while one of these calls is running.
 */
#include "internal/artifacts/container/transport.h"

#include <curl/curl.h>

#include <cstdlib>

#include <cstring>
#include <mutex>

#include "internal/common/duration.h"
#include "internal/common/format.h"
#include "internal/strutils/ascii.h"
#include "wexby/transport/http/curl_library.h"

namespace kestrix::artifacts::container {

namespace {

using Clock = std::chrono::steady_clock;

// Data buffered ahead of the reader before the transfer is paused.
constexpr std::size_t kMaxBuffered = 1 << 20;

// libcurl is opened (and initialised) on the first request.
Error globalInit() { return wexby::transport::http::LoadCurl(); }

// The URL without its query: redirect targets may carry signed parameters.
std::string forMessages(const std::string& url) {
  auto q = url.find('?');
  return q == std::string::npos ? url : url.substr(0, q);
}

std::string defaultPort(const std::string& scheme) { return scheme == "https" ? "443" : "80"; }

bool sameOrigin(const URLParts& a, const URLParts& b) {
  auto port = [](const URLParts& u) { return u.port.empty() ? defaultPort(u.scheme) : u.port; };
  return a.scheme == b.scheme && strutils::EqualFold(a.host, b.host) && port(a) == port(b);
}

Result<std::string> resolveLocation(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (u == nullptr) return Error::New("out of memory");
  std::string out;
  Error err;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    err = Errorf("invalid redirect location %q", forMessages(location));
  } else {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s != nullptr) {
      out = s;
      curl_free(s);
    } else {
      err = Errorf("invalid redirect location %q", forMessages(location));
    }
  }
  curl_url_cleanup(u);
  if (err) return err;
  return out;
}

// One transfer, with an easy handle inside its own multi handle. libcurl keeps pointers to this
// object, errbuf_ and body_, so it must stay at one address while the handles live.
class curlResponse final : public HTTPResponse {
 public:
  curlResponse(std::string method, std::string url, HTTPTimeouts timeouts)
      : method_(std::move(method)), url_(std::move(url)), timeouts_(timeouts) {}

  // The easy handle leaves the multi handle before either is freed, and the header list goes last
  // because the easy handle refers to it. The null checks cover a start() that failed halfway.
  ~curlResponse() override {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (headerList_) curl_slist_free_all(headerList_);
  }

  // Sets up the transfer and runs it until the final headers are complete. An error that comes
  // after the headers is not reported here but by Read, once the bytes already received are used
  // up.
  Error start(const HTTPRequest& req, const std::string& authorization) {
    RETURN_IF_ERROR(globalInit());
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) return Error::New("cannot start an HTTP request: out of memory");
    errbuf_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects come back as plain answers, and SendHTTP handles them.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "quillan-kestrix");
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &curlResponse::onData);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &curlResponse::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    if (!req.unixSocket.empty()) curl_easy_setopt(easy_, CURLOPT_UNIX_SOCKET_PATH, req.unixSocket.c_str());
    if (!req.caFile.empty()) {
      curl_easy_setopt(easy_, CURLOPT_CAINFO, req.caFile.c_str());
    } else if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
      // The process-wide CA bundle, in place of the system store, as the
      // platform's TLS libraries take it.
      curl_easy_setopt(easy_, CURLOPT_CAINFO, bundle);
    }
    if (!req.certFile.empty()) curl_easy_setopt(easy_, CURLOPT_SSLCERT, req.certFile.c_str());
    if (!req.keyFile.empty()) curl_easy_setopt(easy_, CURLOPT_SSLKEY, req.keyFile.c_str());
    if (method_ == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (method_ == "POST") {
      // libcurl does not copy POSTFIELDS, so the body is kept in a member that lives as long as
      // the handle.
      body_ = req.body;
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.c_str());
      // With an explicit size, a body that contains NUL bytes is sent whole.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
    } else if (method_ != "GET") {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    for (const auto& [k, v] : req.headers) headerList_ = curl_slist_append(headerList_, (k + ": " + v).c_str());
    if (!authorization.empty()) {
      headerList_ = curl_slist_append(headerList_, ("Authorization: " + authorization).c_str());
    }
    // A header name with no value removes the header: libcurl then does not send "Expect:
    // 100-continue" and wait for an answer before a larger body.
    headerList_ = curl_slist_append(headerList_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    curl_multi_add_handle(multi_, easy_);
    // The stall clock has to start before the first pump(), which measures against it.
    lastData_ = Clock::now();
    while (!headersDone_ && !done_) {
      RETURN_IF_ERROR(pump());
    }
    if (!headersDone_) {
      if (result_ != CURLE_OK) return transferError();
      return Errorf("%s %s: the server sent no answer", method_, forMessages(url_));
    }
    return {};
  }

  // From now on the reader waits for body data.
  void markStarted() { started_ = true; }

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    for (;;) {
      // Buffered bytes come before the check of done_, so data that arrived ahead of a failure is
      // still delivered and the error follows it.
      if (off_ < buf_.size()) {
        std::size_t k = std::min(n, buf_.size() - off_);
        std::memcpy(buf, buf_.data() + off_, k);
        off_ += k;
        // The stall clock runs only while the reader waits on the network.
        lastData_ = Clock::now();
        if (off_ == buf_.size()) {
          buf_.clear();
          off_ = 0;
        }
        // Resumes only below half the limit, so a slow reader does not switch the transfer on and
        // off for each small read. paused_ is cleared first, because curl_easy_pause may call
        // onData at once, and that may set it again.
        if (paused_ && buf_.size() - off_ < kMaxBuffered / 2) {
          paused_ = false;
          curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
        return k;
      }
      if (done_) {
        if (result_ != CURLE_OK) return transferError();
        return std::size_t{0};
      }
      RETURN_IF_ERROR(pump());
    }
  }

 private:
  static std::size_t onData(char* p, std::size_t size, std::size_t n, void* self) {
    auto* r = static_cast<curlResponse*>(self);
    // On a pause libcurl keeps this piece and delivers it again later, so nothing is lost. The
    // limit is tested before the append, so the buffer can pass it by one piece.
    if (r->buf_.size() - r->off_ >= kMaxBuffered) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Drops the part already read only once it is at least half of the buffer, so that bytes are
    // not moved on each call.
    if (r->off_ > 0 && r->off_ >= r->buf_.size() / 2) {
      r->buf_.erase(0, r->off_);
      r->off_ = 0;
    }
    r->buf_.append(p, size * n);
    r->lastData_ = Clock::now();
    return size * n;
  }

  static std::size_t onHeader(char* p, std::size_t size, std::size_t n, void* self) {
    auto* r = static_cast<curlResponse*>(self);
    std::string_view line(p, size * n);
    r->lastData_ = Clock::now();
    std::string_view t = strutils::Trim(line);
    // A new status line starts a new answer, so the headers of an interim one, such as 100, are
    // dropped. "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; with no reason
    // phrase, the reason stays empty.
    if (line.starts_with("HTTP/")) {
      r->headers.clear();
      r->headersDone_ = false;
      auto sp = t.find(' ');
      std::string_view rest = sp == std::string_view::npos ? "" : t.substr(sp + 1);
      r->status = std::atol(std::string(rest.substr(0, 3)).c_str());
      r->reason = rest.size() > 4 ? std::string(rest.substr(4)) : "";
    } else if (t.empty()) {
      // The empty line after a 1xx answer does not end the wait, since the final answer is still
      // to come.
      if (r->status >= 200) r->headersDone_ = true;
    } else if (auto colon = t.find(':'); colon != std::string_view::npos) {
      // Names are stored in lower case for Header and Headers to match exactly. Splitting at the
      // first colon keeps a value such as a URL whole.
      r->headers.emplace_back(strutils::ToLower(strutils::Trim(t.substr(0, colon))),
                              std::string(strutils::Trim(t.substr(colon + 1))));
    }
    // Any other count would make libcurl abort the transfer.
    return size * n;
  }

  // One step of the transfer: let libcurl work, note whether it has finished, and wait only if the
  // caller has nothing to act on yet.
  Error pump() {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = m->data.result;
      }
    }
    // Waiting is pointless when the transfer is over, when Read has bytes to give, or when start()
    // has its headers.
    if (done_ || off_ < buf_.size() || (headersDone_ && !readingBody())) return {};
    // Waits at most 100 ms, so the stall check below also runs while the server is silent.
    curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    if (!paused_ && Clock::now() - lastData_ > timeouts_.stall) {
      return Errorf("%s %s: no data received for %s", method_, forMessages(url_),
                    FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(timeouts_.stall)));
    }
    return {};
  }

  // While start() waits for headers, body data is not awaited.
  bool readingBody() const { return started_; }

  Error transferError() const {
    // errbuf_ usually has the more precise text; it is empty when libcurl gave none, and the
    // general text for the code is used then.
    std::string why = errbuf_[0] != '\0' ? std::string(errbuf_) : curl_easy_strerror(result_);
    return Errorf("%s %s: %s", method_, forMessages(url_), why);
  }

  std::string method_, url_, body_;
  HTTPTimeouts timeouts_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headerList_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE];
  // The bytes from off_ to the end are unread. Moving off_ forward spares shifting the buffer on
  // each Read.
  std::string buf_;
  std::size_t off_ = 0;
  bool paused_ = false, done_ = false, headersDone_ = false, started_ = false;
  CURLcode result_ = CURLE_OK;
  Clock::time_point lastData_;
};

// Other 3xx codes, such as 304, go back to the caller as they are.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Gives the first match, and "" both for a missing header and for an empty one. The name must be
// passed in lower case.
std::string HTTPResponse::Header(const std::string& lowerName) const {
  for (const auto& [k, v] : headers) {
    if (k == lowerName) return v;
  }
  return "";
}

std::vector<std::string> HTTPResponse::Headers(const std::string& lowerName) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (k == lowerName) out.push_back(v);
  }
  return out;
}

// An answer over the limit is an error and is not cut short; one of exactly limit bytes passes.
Result<std::string> HTTPResponse::ReadAll(std::size_t limit) {
  std::string out;
  char buf[16384];
  for (;;) {
    ASSIGN_OR_RETURN(auto r, Read(buf, sizeof buf));
    if (r == 0) return out;
    if (out.size() + r > limit) return Errorf("the answer is larger than %d bytes", limit);
    out.append(buf, r);
  }
}

bool IsLoopbackHost(const std::string& host) {
  std::string h = strutils::ToLower(host);
  if (h == "localhost" || h == "::1") return true;
  if (!h.starts_with("127.")) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

Result<URLParts> ParseURL(const std::string& url) {
  // The URL functions belong to libcurl too, so it has to be loaded before the first of them is
  // called.
  RETURN_IF_ERROR(globalInit());
  CURLU* u = curl_url();
  if (u == nullptr) return Error::New("out of memory");
  URLParts out;
  Error err;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    err = Errorf("invalid URL %q", forMessages(url));
  } else {
    auto get = [u](CURLUPart part) {
      char* s = nullptr;
      std::string v;
      if (curl_url_get(u, part, &s, 0) == CURLUE_OK && s != nullptr) v = s;
      curl_free(s);
      return v;
    };
    out.scheme = strutils::ToLower(get(CURLUPART_SCHEME));
    out.host = get(CURLUPART_HOST);
    out.port = get(CURLUPART_PORT);
    // libcurl gives an IPv6 host in brackets; "[::1]" becomes "::1", the form that IsLoopbackHost
    // compares with.
    if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
      out.host = out.host.substr(1, out.host.size() - 2);
    }
  }
  curl_url_cleanup(u);
  if (err) return err;
  return out;
}

std::string QueryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 between 0 and 15 for bytes above 0x7f. A '/' becomes %2F, and a
  // UTF-8 character is escaped byte by byte.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Each pass of the loop sends one request. It ends with an answer that is not a redirect to
// follow, with an error, or when the redirects run out.
Result<std::unique_ptr<HTTPResponse>> SendHTTP(const HTTPRequest& req, const HTTPTimeouts& timeouts) {
  ASSIGN_OR_RETURN(auto origin, ParseURL(req.url));
  std::string url = req.url;
  std::string method = req.method;
  bool sendAuth = !req.authorization.empty();
  HTTPRequest cur = req;
  for (int hop = 0;; ++hop) {
    ASSIGN_OR_RETURN(auto parts, ParseURL(url));
    if (parts.scheme != "http" && parts.scheme != "https") {
      return Errorf("%s %s: unsupported protocol scheme %q", method, forMessages(url), parts.scheme);
    }
    // Checked on each hop, so a redirect from https to http on another host is covered as well. A
    // Unix socket is exempt, as its traffic does not cross the network.
    if (sendAuth && parts.scheme == "http" && req.unixSocket.empty() && !IsLoopbackHost(parts.host)) {
      return Errorf("%s %s: refusing to send credentials over plain HTTP to a host that is not loopback", method,
                    forMessages(url));
    }
    auto resp = std::make_unique<curlResponse>(method, url, timeouts);
    RETURN_IF_ERROR(resp->start(cur, sendAuth ? req.authorization : ""));
    resp->markStarted();
    std::string location = resp->Header("location");
    // A redirect status without a Location cannot be followed, so the caller gets that answer
    // itself.
    if (!isRedirect(resp->status) || location.empty()) return std::unique_ptr<HTTPResponse>(std::move(resp));
    // hop counts the redirects already followed: a maxRedirects of 3 allows four requests, and 0
    // makes the first redirect an error.
    if (hop >= req.maxRedirects) return Errorf("%s %s: stopped after %d redirects", method, forMessages(req.url), hop);
    ASSIGN_OR_RETURN(auto next, resolveLocation(url, location));
    auto nextParts = ParseURL(next);
    RETURN_IF_ERROR(nextParts);
    // Credentials stay with the origin they were given for.
    if (!sameOrigin(origin, *nextParts)) sendAuth = false;
    // After a 301, 302 or 303 a POST goes on as a GET without its body, while 307 and 308 require
    // the same method and body again.
    if (method == "POST" && resp->status != 307 && resp->status != 308) {
      method = "GET";
      cur.body.clear();
    }
    cur.method = method;
    url = next;
  }
}

}  // namespace kestrix::artifacts::container
