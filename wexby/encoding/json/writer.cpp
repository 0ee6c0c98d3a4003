/*
 * Appends JSON text to one string buffer. A Value writes a scalar or opens an array or object;
 * Object::Key and Array::Next write the comma, and the name where there is one, and hand back a
 * Value for the next slot. They all carry the same two pointers, to the buffer and to a scratch
 * area, so text lands in call order and the caller must close inner containers first.
 */
#include "wexby/encoding/json/writer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "wexby/encoding/float.h"

namespace wexby::encoding::json {

namespace {
const char* kHex = "0123456789abcdef";

// Length of a valid UTF-8 sequence at s[i], or 0.
size_t utf8Len(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t min;
  // C0 and C1 could only start overlong forms, and lead bytes above F4 would pass U+10FFFF, so
  // these fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // min catches overlong forms behind a legal lead byte: E0 80 80 decodes to 0, which is below
  // 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}
}  // namespace

void EscapeString(std::string& out, std::string_view s) {
  out.push_back('"');
  // start marks the beginning of a run not yet copied. Each escape first appends that run, then
  // moves start past the escaped input.
  size_t start = 0, i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      start = ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t n = utf8Len(s, i, cp);
    if (n == 0) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      // Skips a single byte, so the next byte is tried as a new sequence.
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out.append(s.substr(start, i - start));
      out += "\\u202";
      // The two code points differ only in their low four bits, which give the last digit, 8 or 9.
      out += kHex[cp & 15];
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

std::string Base64(std::string_view bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  // One or two bytes are left. Two give three letters and one equals sign, as ab becomes YWI=; one
  // gives two letters and two signs.
  if (i < bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void Value::String(std::string_view s) { EscapeString(*w_, s); }

void Value::Long(std::int64_t v) {
  // A 64-bit integer takes at most 20 characters and the Encoder's scratch holds 64.
  auto r = std::to_chars(scratch_->data(), scratch_->data() + scratch_->size(), v);
  w_->append(scratch_->data(), r.ptr);
}
void Value::ULong(std::uint64_t v) {
  auto r = std::to_chars(scratch_->data(), scratch_->data() + scratch_->size(), v);
  w_->append(scratch_->data(), r.ptr);
}

kestrix::Error Value::Float(float v) { return EncodeFloat(*w_, v, 32); }
kestrix::Error Value::Double(double v) { return EncodeFloat(*w_, v, 64); }

void Value::Base64EncodeBytes(const std::optional<std::string>& bytes) {
  if (!bytes) {
    Null();
    return;
  }
  w_->push_back('"');
  w_->append(Base64(*bytes));
  w_->push_back('"');
}

void Value::BigDecimal(double v) {
  // The bound lies below 2^63, about 9.22e18, so the cast cannot overflow.
  if (std::trunc(v) == v && std::fabs(v) < 9.2e18) {
    Long(static_cast<std::int64_t>(v));
    return;
  }
  auto r = std::to_chars(scratch_->data(), scratch_->data() + scratch_->size(), v, std::chars_format::scientific);
  w_->append(scratch_->data(), r.ptr);
}

Array Value::ArrayOf() {
  w_->push_back('[');
  return Array(w_, scratch_);
}
Object Value::ObjectOf() {
  w_->push_back('{');
  return Object(w_, scratch_);
}

Value Object::Key(std::string_view name) {
  // The flag lives in the container, so the first member gets no comma and later ones do.
  if (writeComma_) w_->push_back(',');
  writeComma_ = true;
  EscapeString(*w_, name);
  w_->push_back(':');
  return Value(w_, scratch_);
}

Value Array::Next() {
  if (writeComma_) w_->push_back(',');
  writeComma_ = true;
  return Value(w_, scratch_);
}

}  // namespace wexby::encoding::json
