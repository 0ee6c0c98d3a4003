/*
 * Recognises and trims Unicode white space in UTF-8 text. TrimSpace asks SpaceLenAt at both ends,
 * which decodes one character and reports its byte length only if it is white space.
 */
#include "internal/systeminfo/textutil.h"

#include <cstdint>

namespace kestrix::systeminfo {
namespace {

bool IsSpaceRune(std::uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes the UTF-8 character at s[i]; len 0 for an invalid sequence.
std::uint32_t DecodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  len = 0;
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // The lead byte gives the length, and 0x7F >> n keeps its payload bits. E2 80 83 has n = 3:
  // 0x02, then 0x80, then 0x2003, which is a space.
  std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  std::uint32_t r = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3F);
  }
  len = n;
  return r;
}

}  // namespace

std::size_t SpaceLenAt(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  std::size_t len = 0;
  std::uint32_t r = DecodeAt(s, i, len);
  return len != 0 && IsSpaceRune(r) ? len : 0;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n = SpaceLenAt(s, start);
    if (n == 0) break;
    start += n;
  }
  s.remove_prefix(start);
  // The multi-byte spaces end in a continuation byte; look back at most 3 bytes.
  while (!s.empty()) {
    std::size_t cut = 0;
    // Requiring a length of exactly n means the character ends where s ends. For "a" C2 A0, n = 1
    // finds a lone continuation byte and n = 2 matches; C3 A0 is a letter and stays whole.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (SpaceLenAt(s, s.size() - n) == n) {
        cut = n;
        break;
      }
    }
    if (cut == 0) break;
    s.remove_suffix(cut);
  }
  return s;
}

}  // namespace kestrix::systeminfo
