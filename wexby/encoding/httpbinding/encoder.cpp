/*
 * Collects the path, query and headers of an HTTP request and writes them into a RawRequest. An
 * Encoder is built from existing parts, changed through value objects that write straight into its
 * maps, and finished by Encode. Those objects refer to the maps, so they must not outlive the
 * encoder.
 */
#include "wexby/encoding/httpbinding/encoder.h"

#include <cctype>
#include <cstdlib>

#include "internal/common/format.h"

namespace wexby::encoding::httpbinding {

namespace {
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  // Blank input has no first character to find and gives an empty string.
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}
}  // namespace

void QueryValue::String(const std::string& v) {
  if (append_) query_[key_].push_back(v);
  else query_[key_] = {v};
}

void HeaderValue::String(const std::string& v) {
  if (append_) h_[key_].push_back(v);
  else h_[key_] = {v};
}

HeaderValue Encoder::SetHeader(const std::string& key) { return HeaderValue(header_.map(), trim(key), false); }
HeaderValue Encoder::AddHeader(const std::string& key) { return HeaderValue(header_.map(), trim(key), true); }
bool Encoder::HasHeader(const std::string& key) const {
  auto it = header_.map().find(key);
  // A key whose value list is empty counts as absent.
  return it != header_.map().end() && !it->second.empty();
}

kestrix::Result<Encoder> NewEncoderWithRawPath(const std::string& path, const std::string& rawPath, const std::string& rawQuery, const Header& header) {
  auto q = transport::http::ParseQuery(rawQuery);
  if (!q) return kestrix::Errorf("failed to parse query string: %w", q.error());
  Encoder e;
  e.path_ = path;
  e.rawPath_ = rawPath;
  e.query_ = *q;
  e.header_ = header;
  return e;
}

kestrix::Result<Encoder> NewEncoder(const std::string& path, const std::string& rawQuery, const Header& header) {
  return NewEncoderWithRawPath(path, path, rawQuery, header);
}

kestrix::Result<transport::http::RawRequest*> Encoder::Encode(transport::http::RawRequest& req) {
  req.url.Path = path_;
  req.url.RawPath = rawPath_;
  req.url.RawQuery = transport::http::EncodeQuery(query_);
  // Content-Length travels as a number in the request, so it is parsed and removed from the
  // headers before they are copied.
  std::string cl = header_.Get("Content-Length");
  if (!cl.empty()) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(cl.c_str(), &end, 10);
    if (*end != '\0' || errno != 0) return kestrix::Error::New("strconv.ParseInt: parsing " + kestrix::Quote(cl) + ": invalid syntax");
    req.ContentLength = v;
    header_.Del("Content-Length");
  }
  req.header = header_;
  return &req;
}

// Splits at the first question mark: "/a?b?c" gives "/a" and "b?c".
std::pair<std::string, std::string> SplitURI(const std::string& uri) {
  auto q = uri.find('?');
  if (q == std::string::npos) return {uri, ""};
  return {uri.substr(0, q), uri.substr(q + 1)};
}

// Works on bytes, so é in UTF-8 becomes %C3%A9. A percent sign is escaped too, turning %20 into
// %2520.
std::string EscapePath(const std::string& path, bool encodeSep) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and the shifts index hex.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (c == '/' && !encodeSep)) out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace wexby::encoding::httpbinding
