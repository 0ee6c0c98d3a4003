#pragma once
// The HTTP facility under the request pipeline: URL, header map, the
// request and response records that go on the wire, and the client
// interface that sends them.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "wexby/io/reader.h"

namespace wexby::transport::http {

using kestrix::ContextPtr;
using kestrix::Error;

struct URL {
  std::string Scheme, Host, Path, RawPath, RawQuery, Fragment;
  // Set by callers that hand over an already encoded scheme-specific part;
  // it then stands for host and path on the wire.
  std::string Opaque;
  // The path as it goes on the wire: RawPath when it is a valid escaping of Path.
  std::string EscapedPath() const;
  // Path and query as in a request line.
  std::string RequestURI() const;
  std::string String() const;
  // Host without its port (brackets of an IPv6 literal removed).
  std::string Hostname() const;
  std::string Port() const;
  bool Empty() const { return Scheme.empty() && Host.empty() && Path.empty() && RawQuery.empty(); }
  static kestrix::Result<URL> Parse(const std::string& text);
  // Resolves a reference (a redirect's Location) against this URL.
  kestrix::Result<URL> ResolveReference(const std::string& ref) const;
};

// Escaping of a URL path, leaving "/" as it is.
std::string EscapeURLPath(const std::string& path);
// Percent-decoding; fails on a bad escape.
kestrix::Result<std::string> Unescape(const std::string& s, bool plusIsSpace);
// Form escaping of a query component.
std::string QueryEscape(const std::string& s);
using Values = std::map<std::string, std::vector<std::string>>;
kestrix::Result<Values> ParseQuery(const std::string& raw);
// Names in byte order, values in their order: a=1&b=2.
std::string EncodeQuery(const Values& v);

// The MIME canonical form of a header name ("x-qvx-date" -> "X-Qvx-Date").
std::string CanonicalHeaderKey(const std::string& name);

// Header names mapped to their values. Get/Set/Add/Del/Has compare names
// without regard to letter case; Set and a new Add write the canonical name,
// entries written through Map() keep the spelling given.
class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;
  std::string Get(const std::string& name) const;
  std::vector<std::string> Values(const std::string& name) const;
  void Set(const std::string& name, const std::string& value);
  void Add(const std::string& name, const std::string& value);
  void Del(const std::string& name);
  bool Has(const std::string& name) const;
  Map& map() { return m_; }
  const Map& map() const { return m_; }
  bool empty() const { return m_.empty(); }

 private:
  Map m_;
};

struct RawRequest {
  std::string Method;
  URL url;
  Header header;
  std::int64_t ContentLength = 0;
  io::ReaderPtr Body;
  // Explicit host override; empty means the URL host.
  std::string Host;
  ContextPtr ctx;
  ContextPtr Context() const { return ctx ? ctx : kestrix::Context::Background(); }
};
using RawRequestPtr = std::shared_ptr<RawRequest>;

struct RawResponse {
  int StatusCode = 0;
  std::string Status;
  int ProtoMajor = 1, ProtoMinor = 1;
  Header header;
  io::ReaderPtr Body;
  std::int64_t ContentLength = -1;
  // The URL of the request this answers (after any redirects followed).
  URL RequestURL;
};
using RawResponsePtr = std::shared_ptr<RawResponse>;

struct DoResult {
  RawResponsePtr resp;
  Error err;
};

// The HTTP client as the pipeline sees it.
class ClientDo {
 public:
  virtual ~ClientDo() = default;
  virtual DoResult Do(const RawRequestPtr& req) = 0;
};
using ClientDoPtr = std::shared_ptr<ClientDo>;

// " (redirect to LOCATION not followed)" for a redirect answer handed back
// to the caller, else empty: the messages of every client name it.
std::string RedirectNotFollowed(const RawResponse& resp);
// "http" or "https" as the answered request used; "https" when unknown.
std::string ResponseScheme(const RawResponse& resp);

// The wire form of a request (request line, headers, optionally the body).
// With the body, the body is replaced by an equal in-memory copy.
kestrix::Result<std::string> DumpRequestOut(RawRequest& req, bool body);
kestrix::Result<std::string> DumpResponse(RawResponse& resp, bool body);

}  // namespace wexby::transport::http
