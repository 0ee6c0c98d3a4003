/*
 * Implements URL escaping, parsing and printing, a header map that ignores case, and text dumps of
 * HTTP messages. URL::Parse stores the decoded path and keeps the original spelling only where
 * escaping the decoded form would not give it back; EscapedPath reverses this for RequestURI and
 * String. Header's methods find entries by canonical name first and by any spelling second. The
 * dump functions build on both, and when asked for a body they read it and put an in-memory copy
 * in its place.
 */
#include "wexby/transport/http/platform.h"

#include <algorithm>
#include <cctype>

#include "internal/common/format.h"

namespace wexby::transport::http {

namespace {
// Taking unsigned char matters: isalnum is undefined for negative values, which bytes from 0x80 up
// would be as plain char.
bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }
// '/' is kept so that segments stay apart, while '%', '?' and '#' are not in the list and get
// escaped.
bool pathKeep(unsigned char c) {
  return unreserved(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@';
}
const char* kHex = "0123456789ABCDEF";
// Returns -1 for a character that is no hex digit, which Unescape relies on to reject bad escapes.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string EscapeURLPath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (pathKeep(c)) out += static_cast<char>(c);
    else {
      out += '%';
      // The high four bits come first: a space is 0x20, giving digits 2 and 0, so "a b" becomes
      // "a%20b".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Stricter than the path form: '/' becomes "%2F". A space turns into '+' and a real '+' into
// "%2B", so Unescape with plusIsSpace set restores both.
std::string QueryEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

kestrix::Result<std::string> Unescape(const std::string& s, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the string. For "%4" the size is 2, so i + 2 >= 2 fails it,
      // and the message quotes just the "%4" that is left.
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) {
        std::string bad = s.substr(i, std::min<size_t>(3, s.size() - i));
        return Error::New("invalid URL escape " + kestrix::Quote(bad));
      }
      // For "%41" this is 4 * 16 + 1 = 65, the letter A. The loop's own step then moves past the
      // last digit.
      out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// A bad part does not stop the loop, but once there has been one the caller gets the first error
// and no values.
kestrix::Result<Values> ParseQuery(const std::string& raw) {
  Values v;
  Error first;
  size_t i = 0;
  while (i <= raw.size()) {
    size_t amp = raw.find('&', i);
    std::string part = raw.substr(i, amp == std::string::npos ? std::string::npos : amp - i);
    // Without another '&', i goes one past the size, which ends the loop; i equal to the size
    // still gives one last, empty part.
    i = amp == std::string::npos ? raw.size() + 1 : amp + 1;
    if (part.empty()) continue;
    if (part.find(';') != std::string::npos) {
      if (!first) first = Error::New("invalid semicolon separator in query");
      continue;
    }
    size_t eq = part.find('=');
    // Only the first '=' splits, so "k=a=b" gives the value "a=b". A part without '=' is a key
    // with an empty value.
    std::string k = part.substr(0, eq), val = eq == std::string::npos ? "" : part.substr(eq + 1);
    auto uk = Unescape(k, true);
    if (!uk) {
      if (!first) first = uk.error();
      continue;
    }
    auto uv = Unescape(val, true);
    if (!uv) {
      if (!first) first = uv.error();
      continue;
    }
    // Repeated keys collect their values in order: "a=1&a=2" gives a two values. Keys are grouped
    // after decoding, so "%61=3" would join them.
    v[*uk].push_back(*uv);
  }
  if (first) return first;
  return v;
}

// Writes one pair for each value, in the order Values iterates its keys. A key with an empty list
// leaves no trace.
std::string EncodeQuery(const Values& v) {
  std::string out;
  for (const auto& [k, vals] : v)
    for (const auto& val : vals) {
      if (!out.empty()) out += '&';
      out += QueryEscape(k) + "=" + QueryEscape(val);
    }
  return out;
}

namespace {
// A path as it may go on the wire as given: ASCII path characters and
// escapes only. A raw non-ASCII byte is not, so the path is sent escaped,
// the same form the signature covers.
bool validEncodedPath(const std::string& s) {
  for (unsigned char c : s) {
    // '%' passes here without a look at its digits; the Unescape call in EscapedPath rejects a
    // broken escape.
    if (std::isalnum(c) || std::string("-_.~!$&'()*+,;=:@[]%/").find(static_cast<char>(c)) != std::string::npos) continue;
    return false;
  }
  return true;
}
}  // namespace

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && validEncodedPath(RawPath)) {
    // RawPath is used only while it still decodes to Path. With Path "/a/b" and RawPath "/a%2Fb"
    // the raw form is returned; if Path is then changed alone, the stale RawPath is ignored.
    auto u = Unescape(RawPath, false);
    if (u && *u == Path) return RawPath;
  }
  // EscapeURLPath would turn the asterisk into "%2A".
  if (Path == "*") return "*";
  return EscapeURLPath(Path);
}

std::string URL::RequestURI() const {
  std::string p = EscapedPath();
  // A request line needs a target, so an empty path is sent as "/".
  if (p.empty()) p = "/";
  if (!RawQuery.empty()) p += "?" + RawQuery;
  return p;
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  // An opaque URL has no host or path part: the text follows the scheme directly, and Host and
  // Path are ignored.
  if (!Opaque.empty()) {
    out += Opaque;
    if (!RawQuery.empty()) out += "?" + RawQuery;
    if (!Fragment.empty()) out += "#" + Fragment;
    return out;
  }
  if (!Scheme.empty() || !Host.empty()) out += "//" + Host;
  std::string p = EscapedPath();
  // Without this slash, host "h" and path "a" would run together as "//ha".
  if (!p.empty() && p[0] != '/' && !Host.empty()) out += "/";
  out += p;
  if (!RawQuery.empty()) out += "?" + RawQuery;
  if (!Fragment.empty()) out += "#" + Fragment;
  return out;
}

std::string URL::Hostname() const {
  if (!Host.empty() && Host[0] == '[') {
    auto e = Host.find(']');
    // For "[::1]:80" the bracket closes at index 4, so three characters from index 1 give "::1".
    // Without a closing bracket the rest of the text is returned.
    return e == std::string::npos ? Host.substr(1) : Host.substr(1, e - 1);
  }
  auto c = Host.rfind(':');
  return c == std::string::npos ? Host : Host.substr(0, c);
}

std::string URL::Port() const {
  auto c = Host.rfind(':');
  if (c == std::string::npos) return "";
  auto b = Host.rfind(']');
  // In "[::1]" the last colon belongs to the address, as the bracket comes after it, so there is
  // no port. In "[::1]:80" the colon follows the bracket and the result is "80".
  if (b != std::string::npos && b > c) return "";
  return Host.substr(c + 1);
}

kestrix::Result<URL> URL::Parse(const std::string& text) {
  // A NUL, CR or LF would cut the URL short or split the request line.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return Error::New("parse " + kestrix::Quote(text) + ": net/url: invalid control character in URL");
  URL u;
  std::string rest = text;
  // The fragment is cut off first, since it may itself contain '?' or "://".
  auto hash = rest.find('#');
  if (hash != std::string::npos) {
    u.Fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  auto se = rest.find("://");
  auto firstSpecial = rest.find_first_of("/?");
  if (se != std::string::npos && (firstSpecial == std::string::npos || se < firstSpecial)) {
    u.Scheme = rest.substr(0, se);
    for (auto& c : u.Scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest = rest.substr(se + 3);
    auto e = rest.find_first_of("/?");
    u.Host = rest.substr(0, e);
    rest = e == std::string::npos ? "" : rest.substr(e);
    if (u.Host.find_first_of(" \t\r\n") != std::string::npos)
      return Error::New("parse " + kestrix::Quote(text) + ": invalid character in host name");
  }
  auto q = rest.find('?');
  std::string rawPath = rest.substr(0, q);
  if (q != std::string::npos) u.RawQuery = rest.substr(q + 1);
  auto p = Unescape(rawPath, false);
  if (!p) return Error::Wrap("parse " + kestrix::Quote(text) + ": " + p.error().Message(), p.error());
  u.Path = *p;
  // "/a%20b" decodes and escapes back to itself, so RawPath stays empty. "/a%2Fb" decodes to
  // "/a/b", which escapes to "/a/b", so the original has to be kept.
  if (EscapeURLPath(u.Path) != rawPath) u.RawPath = rawPath;
  return u;
}

kestrix::Result<URL> URL::ResolveReference(const std::string& ref) const {
  if (ref.find("://") != std::string::npos) return Parse(ref);
  URL out = *this;
  out.Fragment.clear();
  // Parse takes text starting with "//" as a path, so the base's scheme is put in front to make it
  // read a host.
  if (ref.rfind("//", 0) == 0) return Parse(Scheme + ":" + ref);
  ASSIGN_OR_RETURN(auto r, Parse(ref));
  out.RawQuery = r.RawQuery;
  // A reference such as "?b=2" keeps the base's path and changes only the query.
  if (r.Path.empty()) return out;
  if (r.Path[0] == '/') {
    out.Path = r.Path;
    out.RawPath = r.RawPath;
  } else {
    auto slash = Path.rfind('/');
    // The reference replaces what follows the base's last slash: "/a/b" with "c" gives "/a/c".
    // RawPath is cleared because it spells the old path.
    out.Path = (slash == std::string::npos ? "/" : Path.substr(0, slash + 1)) + r.Path;
    out.RawPath.clear();
  }
  return out;
}

// Upper-cases the first letter and each letter after '-', and lowers the rest: "content-TYPE"
// becomes "Content-Type". A name with a character not allowed in header names comes back
// unchanged.
std::string CanonicalHeaderKey(const std::string& name) {
  for (unsigned char c : name) {
    bool token = std::isalnum(c) || std::string("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string::npos;
    if (!token) return name;
  }
  std::string out = name;
  bool upper = true;
  for (auto& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

namespace {
bool equalFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
// The entry of name: its canonical spelling first, else any spelling, as
// entries written through Map() keep the name as it is sent.
template <typename M>
auto findHeader(M& m, const std::string& name) {
  auto it = m.find(CanonicalHeaderKey(name));
  if (it != m.end()) return it;
  for (it = m.begin(); it != m.end(); ++it)
    if (equalFold(it->first, name)) return it;
  return m.end();
}
}  // namespace

// Returns the first value only. A missing header and an empty value both give an empty string; Has
// tells them apart.
std::string Header::Get(const std::string& name) const {
  auto it = findHeader(m_, name);
  return it == m_.end() || it->second.empty() ? std::string() : it->second.front();
}
std::vector<std::string> Header::Values(const std::string& name) const {
  auto it = findHeader(m_, name);
  return it == m_.end() ? std::vector<std::string>() : it->second;
}
void Header::Set(const std::string& name, const std::string& value) {
  // Removes every spelling first, or an entry stored as "x-id" would stay beside the new "X-Id"
  // and both would be written out.
  Del(name);
  m_[CanonicalHeaderKey(name)] = {value};
}
void Header::Add(const std::string& name, const std::string& value) {
  auto it = findHeader(m_, name);
  // An entry already there keeps its spelling and gains the value; the canonical name is used only
  // for a new one.
  if (it == m_.end()) it = m_.emplace(CanonicalHeaderKey(name), std::vector<std::string>{}).first;
  it->second.push_back(value);
}
void Header::Del(const std::string& name) {
  // Goes through the whole map because several spellings of one name can be present. Erase returns
  // the next entry, so the iterator stays valid.
  for (auto it = m_.begin(); it != m_.end();) {
    if (equalFold(it->first, name)) it = m_.erase(it);
    else ++it;
  }
}
bool Header::Has(const std::string& name) const { return findHeader(m_, name) != m_.end(); }

// The text starts with a space so that it can be appended to a message. It is empty unless the
// status is 300 to 399 and a Location is given.
std::string RedirectNotFollowed(const RawResponse& resp) {
  if (resp.StatusCode < 300 || resp.StatusCode >= 400) return "";
  std::string loc = resp.header.Get("Location");
  if (loc.empty()) return "";
  return " (redirect to " + loc + " not followed)";
}

// Any scheme other than exactly "http", an empty one included, counts as "https".
std::string ResponseScheme(const RawResponse& resp) { return resp.RequestURL.Scheme == "http" ? "http" : "https"; }

namespace {
// Names in skip must be in canonical form, as only the map's key is converted before comparing.
// Each value gets its own line, under the name as stored.
void writeHeaders(std::string& out, const Header& h, const std::vector<std::string>& skip) {
  for (const auto& [k, vals] : h.map()) {
    bool skipped = false;
    for (const auto& s : skip)
      if (CanonicalHeaderKey(k) == s) skipped = true;
    if (skipped) continue;
    for (const auto& v : vals) out += k + ": " + v + "\r\n";
  }
}
}  // namespace

// Secret headers are written out in full here, so a caller that logs the result has to mask it
// first.
kestrix::Result<std::string> DumpRequestOut(RawRequest& req, bool body) {
  std::string method = req.Method.empty() ? "GET" : req.Method;
  std::string out = method + " " + req.url.RequestURI() + " HTTP/1.1\r\n";
  out += "Host: " + (req.Host.empty() ? req.url.Host : req.Host) + "\r\n";
  bool hasBody = req.Body && !io::IsNoBody(req.Body);
  // A length of zero is written only for POST, PUT and PATCH without a body; a GET without a body
  // gets no length line. A negative length with a body is shown as chunked.
  if (req.ContentLength > 0 || (req.ContentLength == 0 && hasBody == false && (method == "POST" || method == "PUT" || method == "PATCH")))
    out += "Content-Length: " + std::to_string(req.ContentLength) + "\r\n";
  else if (req.ContentLength < 0 && hasBody)
    out += "Transfer-Encoding: chunked\r\n";
  // These three are derived above from the request's fields, so copies in the header map are left
  // out to avoid duplicate lines.
  writeHeaders(out, req.header, {"Host", "Content-Length", "Transfer-Encoding"});
  out += "\r\n";
  if (body && hasBody) {
    ASSIGN_OR_RETURN(auto data, io::ReadAll(*req.Body));
    out += data;
    // Reading used up the stream, so the bytes are put back for the actual send. The dump shows
    // them plain, without chunk framing, even under a chunked header.
    req.Body = std::make_shared<io::BytesReader>(data);
  }
  return out;
}

kestrix::Result<std::string> DumpResponse(RawResponse& resp, bool body) {
  // Without a status text the bare code is used, giving for example "HTTP/1.1 404".
  std::string status = resp.Status.empty() ? std::to_string(resp.StatusCode) : resp.Status;
  std::string out = kestrix::Sprintf("HTTP/%d.%d %s\r\n", resp.ProtoMajor, resp.ProtoMinor, status);
  writeHeaders(out, resp.header, {});
  out += "\r\n";
  if (body && resp.Body) {
    ASSIGN_OR_RETURN(auto data, io::ReadAll(*resp.Body));
    out += data;
    // Puts the bytes back so that the response can still be decoded after the dump.
    resp.Body = std::make_shared<io::BytesReader>(data);
  }
  return out;
}

}  // namespace wexby::transport::http
