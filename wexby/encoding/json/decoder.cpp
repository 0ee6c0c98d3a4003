/*
 * Parses JSON text by recursive descent into a JSONValue tree. Parse sets up a P over the text and
 * calls value, which picks a branch by the first character and calls itself for object members and
 * array elements. The helpers share the cursor i and the error err; each parsing step returns
 * false on failure, the callers unwind, and Parse returns err. Text holding only white space
 * yields ErrEndOfInput and not a syntax error.
 */
#include "wexby/encoding/json/decoder.h"

#include <cctype>
#include <cstring>

#include "internal/common/format.h"

namespace wexby::encoding::json {

const kestrix::Error& ErrEndOfInput() {
  static const kestrix::Error e = kestrix::Error::New("EOF");
  return e;
}

namespace {
struct P {
  // Held by reference, so the string must outlive the parse.
  const std::string& s;
  size_t i = 0;
  kestrix::Error err;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // Keeps the first error, so an outer step that fails later cannot overwrite the more precise
  // message. The result is false in all cases, which lets callers write return bad(...). At the
  // end of the text the message ignores what.
  bool bad(const std::string& what) {
    if (!err) {
      if (i >= s.size()) err = kestrix::Error::New("unexpected end of JSON input");
      else err = kestrix::Error::New("invalid character '" + std::string(1, s[i]) + "' " + what);
    }
    return false;
  }
  bool lit(const char* w, JSONValue& out, JSONValue val) {
    size_t n = std::strlen(w);
    // compare clips at the end of the text, so a cut literal such as tru simply differs. The
    // cursor has not moved, and the message names the first letter.
    if (s.compare(i, n, w) != 0) return bad("in literal");
    i += n;
    out = std::move(val);
    return true;
  }
  bool hex4(uint32_t& v) {
    // Checking the length once here lets the loop read four digits without a bounds test.
    if (i + 4 > s.size()) return bad("in \\u hexadecimal character escape");
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return bad("in \\u hexadecimal character escape");
    }
    return true;
  }
  // Appends one code point as UTF-8. U+00E9 takes the two-byte branch: 0xE9 >> 6 is 3, giving C3,
  // and the low six bits give A9.
  static void put(std::string& o, uint32_t cp) {
    if (cp < 0x80) o += static_cast<char>(cp);
    else if (cp < 0x800) { o += static_cast<char>(0xC0 | (cp >> 6)); o += static_cast<char>(0x80 | (cp & 63)); }
    else if (cp < 0x10000) { o += static_cast<char>(0xE0 | (cp >> 12)); o += static_cast<char>(0x80 | ((cp >> 6) & 63)); o += static_cast<char>(0x80 | (cp & 63)); }
    else { o += static_cast<char>(0xF0 | (cp >> 18)); o += static_cast<char>(0x80 | ((cp >> 12) & 63)); o += static_cast<char>(0x80 | ((cp >> 6) & 63)); o += static_cast<char>(0x80 | (cp & 63)); }
  }
  // Expects the cursor on the opening quote and leaves it just past the closing one.
  bool str(std::string& o) {
    ++i;  // opening quote
    while (true) {
      if (i >= s.size()) return bad("");
      char c = s[i];
      if (c == '"') { ++i; return true; }
      if (static_cast<unsigned char>(c) < 0x20) return bad("in string literal");
      if (c != '\\') { o += c; ++i; continue; }
      ++i;
      if (i >= s.size()) return bad("");
      char e = s[i++];
      switch (e) {
        case '"': o += '"'; break;
        case '\\': o += '\\'; break;
        case '/': o += '/'; break;
        case 'b': o += '\b'; break;
        case 'f': o += '\f'; break;
        case 'n': o += '\n'; break;
        case 'r': o += '\r'; break;
        case 't': o += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
            // When the second escape is no low surrogate, the cursor returns here so the loop
            // reads that escape again by itself. The first one becomes U+FFFD, and an error set by
            // hex4 is cleared.
            size_t save = i;
            i += 2;
            uint32_t lo;
            if (hex4(lo) && lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            else { i = save; cp = 0xFFFD; err = kestrix::Error(); }
          } else if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
          put(o, cp);
          break;
        }
        // Steps back so that the message names the unknown escape letter.
        default: --i; return bad("in string escape code");
      }
    }
  }
  // Checks the shape of the number but keeps its text, so nothing is rounded. A leading zero
  // stands alone: 012 stops after the 0, and the caller then rejects the 1.
  bool num(JSONValue& out) {
    size_t st = i;
    if (s[i] == '-') ++i;
    if (i >= s.size()) return bad("in numeric literal");
    if (s[i] == '0') ++i;
    else if (std::isdigit(static_cast<unsigned char>(s[i]))) while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    else return bad("in numeric literal");
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return bad("after decimal point in numeric literal");
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return bad("in exponent of numeric literal");
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    out.v = NumberText{s.substr(st, i - st)};
    return true;
  }
  bool value(JSONValue& out, int depth) {
    // Caps the recursion so nested input cannot grow the call stack without bound. The error is
    // set directly because bad would word it as an invalid character.
    if (depth > 10000) { err = kestrix::Error::New("exceeded max depth"); return false; }
    ws();
    if (i >= s.size()) return bad("");
    char c = s[i];
    if (c == '{') {
      ++i;
      auto obj = std::make_shared<JSONObject>();
      ws();
      // The empty object is settled before the loop, because the loop demands a key. For the same
      // reason a comma before the closing brace is an error.
      if (i < s.size() && s[i] == '}') { ++i; out.v = obj; return true; }
      while (true) {
        ws();
        if (i >= s.size() || s[i] != '"') return bad("looking for beginning of object key string");
        std::string k;
        if (!str(k)) return false;
        ws();
        if (i >= s.size() || s[i] != ':') return bad("after object key");
        ++i;
        // A repeated key overwrites the earlier member, so the last one wins.
        JSONValue v;
        if (!value(v, depth + 1)) return false;
        (*obj)[k] = std::move(v);
        ws();
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == '}') { ++i; out.v = obj; return true; }
        return bad("after object key:value pair");
      }
    }
    if (c == '[') {
      ++i;
      auto arr = std::make_shared<JSONArray>();
      ws();
      if (i < s.size() && s[i] == ']') { ++i; out.v = arr; return true; }
      while (true) {
        JSONValue v;
        if (!value(v, depth + 1)) return false;
        arr->push_back(std::move(v));
        ws();
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == ']') { ++i; out.v = arr; return true; }
        return bad("after array element");
      }
    }
    if (c == '"') {
      std::string o;
      if (!str(o)) return false;
      out.v = std::move(o);
      return true;
    }
    if (c == 't') return lit("true", out, JSONValue{true});
    if (c == 'f') return lit("false", out, JSONValue{false});
    if (c == 'n') return lit("null", out, JSONValue{nullptr});
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return num(out);
    return bad("looking for beginning of value");
  }
};
}  // namespace

kestrix::Result<JSONValue> Parse(const std::string& text) {
  P p{text};
  p.ws();
  if (p.i >= text.size()) return ErrEndOfInput();
  JSONValue v;
  if (!p.value(v, 0)) return p.err;
  p.ws();
  // Text left after the value and its trailing white space is an error, as in 1 2.
  if (p.i != text.size()) {
    p.bad("after top-level value");
    return p.err;
  }
  return v;
}

kestrix::Result<JSONValue> Decoder::Decode() {
  // Drains the reader before parsing, so the whole stream must hold a single value.
  ASSIGN_OR_RETURN(auto all, io::ReadAll(r_));
  return Parse(all);
}

}  // namespace wexby::encoding::json
