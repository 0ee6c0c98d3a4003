/*
 * Collects query parameters and headers for one request and then writes them onto it. NewEncoder
 * or NewEncoderWithRawPath builds an Encoder from a path, a raw query and starting headers; the
 * Set and Add methods hand out small writers that store text in that Encoder; Encode comes last
 * and fills a RawRequest.
 */
#pragma once
// Places the input members bound to the HTTP message (query and headers)
// onto a request; path escaping for the signers.
#include <cstdint>
#include <string>
#include <utility>

#include "wexby/transport/http/platform.h"

namespace wexby::encoding::httpbinding {

using transport::http::Header;
using transport::http::Values;

// Each typed setter turns its argument into text and goes through String. The object refers to the
// encoder's own Values, so it must not outlive that Encoder.
class QueryValue {
 public:
  QueryValue(Values& q, std::string key, bool append) : query_(q), key_(std::move(key)), append_(append) {}
  void String(const std::string& v);
  void Integer(std::int32_t v) { String(std::to_string(v)); }
  void Long(std::int64_t v) { String(std::to_string(v)); }
  void Boolean(bool v) { String(v ? "true" : "false"); }

 private:
  Values& query_;
  std::string key_;
  bool append_;
};

class HeaderValue {
 public:
  HeaderValue(Header::Map& h, std::string key, bool append) : h_(h), key_(std::move(key)), append_(append) {}
  void String(const std::string& v);

 private:
  Header::Map& h_;
  std::string key_;
  bool append_;
};

class Encoder {
 public:
  // Passing false replaces what the key held: setting account_id to 1 and then to 2 leaves
  // account_id=2.
  QueryValue SetQuery(const std::string& key) { return QueryValue(query_, key, false); }
  QueryValue AddQuery(const std::string& key) { return QueryValue(query_, key, true); }
  HeaderValue SetHeader(const std::string& key);
  HeaderValue AddHeader(const std::string& key);
  bool HasHeader(const std::string& key) const;
  kestrix::Result<transport::http::RawRequest*> Encode(transport::http::RawRequest& req);

 private:
  friend kestrix::Result<Encoder> NewEncoderWithRawPath(const std::string&, const std::string&, const std::string&, const Header&);
  std::string path_, rawPath_;
  Values query_;
  Header header_;
};

kestrix::Result<Encoder> NewEncoderWithRawPath(const std::string& path, const std::string& rawPath, const std::string& rawQuery, const Header& header);
// A raw query that does not parse, such as a=%zz, comes back as an error.
kestrix::Result<Encoder> NewEncoder(const std::string& path, const std::string& rawQuery, const Header& header);

std::pair<std::string, std::string> SplitURI(const std::string& uri);
// Escapes every byte but letters, digits, "-._~" (and "/" unless encodeSep).
std::string EscapePath(const std::string& path, bool encodeSep);

}  // namespace wexby::encoding::httpbinding
