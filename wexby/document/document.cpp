/*
 * Converts number text to integers and floats on demand, and builds error texts. Each conversion
 * first checks the text against a strict grammar, then lets the C library parse it and reports a
 * result out of range. Failures carry the quoted text and tell bad syntax from bad range.
 */
#include "wexby/document/document.h"

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "internal/common/format.h"

namespace wexby::document {

namespace {
kestrix::Error syntax(const char* fn, const std::string& s) {
  return kestrix::Error::New(std::string("strconv.") + fn + ": parsing " + kestrix::Quote(s) + ": invalid syntax");
}
kestrix::Error range(const char* fn, const std::string& s) {
  return kestrix::Error::New(std::string("strconv.") + fn + ": parsing " + kestrix::Quote(s) + ": value out of range");
}
// Needs at least one digit after the optional sign, so "" and "-" fail. It must run before strtoll
// and strtoull, which skip leading spaces and stop quietly at the first bad character.
bool decimalInt(const std::string& s, bool allowSign) {
  size_t i = 0;
  if (allowSign && !s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}
}  // namespace

kestrix::Result<std::int64_t> Number::intOfBitSize(int bits) const {
  if (!decimalInt(text_, true)) return syntax("ParseInt", text_);
  // A successful parse does not clear errno, so a stale ERANGE would look like an overflow here.
  errno = 0;
  long long v = std::strtoll(text_.c_str(), nullptr, 10);
  if (errno == ERANGE) return range("ParseInt", text_);
  if (bits < 64) {
    // For 8 bits lim is 128, so -128 passes and 128 fails. bits must be at least 1.
    long long lim = 1LL << (bits - 1);
    if (v < -lim || v >= lim) return range("ParseInt", text_);
  }
  return static_cast<std::int64_t>(v);
}

kestrix::Result<std::uint64_t> Number::uintOfBitSize(int bits) const {
  // No sign is allowed because strtoull would take "-1" and wrap it to a huge value.
  if (!decimalInt(text_, false)) return syntax("ParseUint", text_);
  errno = 0;
  unsigned long long v = std::strtoull(text_.c_str(), nullptr, 10);
  if (errno == ERANGE) return range("ParseUint", text_);
  if (bits < 64 && v >= (1ULL << bits)) return range("ParseUint", text_);
  return static_cast<std::uint64_t>(v);
}

kestrix::Result<float> Number::Float32() const {
  if (!IsValidJSONNumber(text_)) return syntax("ParseFloat", text_);
  errno = 0;
  float f = std::strtof(text_.c_str(), nullptr);
  // ERANGE can also signal underflow. Only an infinite result is an error, so a number too small
  // for the type comes back as a tiny value or zero.
  if (errno == ERANGE && std::isinf(f)) return range("ParseFloat", text_);
  return f;
}

kestrix::Result<double> Number::Float64() const {
  if (!IsValidJSONNumber(text_)) return syntax("ParseFloat", text_);
  errno = 0;
  double d = std::strtod(text_.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(d)) return range("ParseFloat", text_);
  return d;
}

std::string InvalidUnmarshalError::Message() const {
  if (Type.empty()) return "unmarshal failed, cannot unmarshal to nil value";
  if (pointer_) return "unmarshal failed, cannot unmarshal to nil value, " + Type;
  return "unmarshal failed, cannot unmarshal to non-pointer value, got " + Type;
}

bool IsValidJSONNumber(const std::string& s) {
  size_t i = 0, n = s.size();
  if (n == 0) return false;
  if (s[i] == '-') ++i;
  if (i >= n) return false;
  // A leading zero takes one digit only: "01" stops at index 1 of 2 and fails the final length
  // check.
  if (s[i] == '0') ++i;
  else if (s[i] >= '1' && s[i] <= '9') while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  else return false;
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  return i == n;
}

}  // namespace wexby::document
