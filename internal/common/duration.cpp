/*
 * Formats durations as short text such as "1h2m3s" and rounds them to a unit. Both work on whole
 * nanosecond counts, so no floating-point error can enter.
 */
#include "internal/common/duration.h"

#include <cstdint>

namespace kestrix {
namespace {

// Writes v / 10^prec with the fraction's trailing zeros dropped.
std::string Frac(uint64_t v, int prec, uint64_t* rest) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t d = v % 10;
    // Digits come from the right, and nothing is kept until the first nonzero one: 12034000000
    // with prec 9 gives ".034" and a rest of 12.
    print = print || d != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + d));
    v /= 10;
  }
  *rest = v;
  return print ? "." + digits : "";
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Adding 1 before negating keeps the smallest int64_t from overflowing.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    int prec = 0;
    std::string unit;
    if (u < 1000ULL) {
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    uint64_t rest = 0;
    std::string f = Frac(u, prec, &rest);
    out = std::to_string(rest) + f + unit;
  } else {
    uint64_t rest = 0;
    std::string f = Frac(u, 9, &rest);
    uint64_t secs = rest % 60;
    uint64_t mins = rest / 60;
    out = std::to_string(secs) + f + "s";
    if (mins > 0) {
      uint64_t h = mins / 60;
      // Once a larger unit is present the smaller ones stay, even at zero: 3600s gives "1h0m0s".
      out = std::to_string(mins % 60) + "m" + out;
      if (h > 0) out = std::to_string(h) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

// Halves round away from zero: with a unit of 2, 5 becomes 6 and -5 becomes -6. A unit of zero or
// less leaves d unchanged.
std::chrono::nanoseconds RoundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit) {
  int64_t m = unit.count();
  if (m <= 0) return d;
  int64_t v = d.count();
  int64_t r = v % m;
  if (v < 0) {
    r = -r;
    return std::chrono::nanoseconds(r + r < m ? v + r : v + r - m);
  }
  return std::chrono::nanoseconds(r + r < m ? v - r : v - r + m);
}

}  // namespace kestrix
