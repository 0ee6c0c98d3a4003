/*
 * Formats a float with std::to_chars, in plain or exponent form by magnitude, and appends it to
 * dst, which stays unchanged when NaN or an infinity is refused.
 */
#include "wexby/encoding/float.h"

#include <charconv>
#include <cmath>

namespace wexby::encoding {

kestrix::Error EncodeFloat(std::string& dst, double v, int bits) {
  if (std::isnan(v)) return kestrix::Error::New("invalid float value: NaN");
  if (std::isinf(v)) return kestrix::Error::New(v > 0 ? "invalid float value: +Inf" : "invalid float value: -Inf");
  char buf[64];
  std::to_chars_result r;
  // Narrowing first makes the digits shortest for a float, so 0.1f gives 0.1.
  if (bits == 32) {
    float f = static_cast<float>(v);
    float a = std::fabs(f);
    bool exp = a != 0 && (a < 1e-6f || a >= 1e21f);
    r = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  } else {
    double a = std::fabs(v);
    bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
    r = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  }
  std::string s(buf, r.ptr);
  // 1e-07 -> 1e-7
  size_t n = s.size();
  // Positive exponents do not match: 1e+21 stays as it is.
  if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  dst += s;
  return kestrix::Error();
}

}  // namespace wexby::encoding
