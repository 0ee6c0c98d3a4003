#include "internal/analyzers/packageCollectors/jsonfields/scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrix::analyzers::packageCollectors::jsonfields {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

#if defined(__SSE2__)
// One bit per byte of the 16 at p that StringStop stops at.
unsigned stringStops16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Compared as signed bytes, those from 0x80 on are below zero too: one
  // compare finds both the control bytes and the multi-byte pieces.
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quote, slash))));
}

// One bit per byte of the 16 at p that is not white space.
unsigned nonSpace16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i sp = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
  return ~static_cast<unsigned>(_mm_movemask_epi8(sp)) & 0xFFFFu;
}
#endif

}  // namespace

const char* StringStopPlain(const char* p, const char* end) {
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

const char* SpaceEndPlain(const char* p, const char* end) {
  while (p < end && isSpace(*p)) ++p;
  return p;
}

#if defined(__SSE2__)

const char* StringStop(const char* p, const char* end) {
  // Versions and names are short: one look at their first 16 bytes; the
  // long texts go on 32 at a time.
  if (end - p >= 16) {
    if (unsigned m = stringStops16(p)) return p + __builtin_ctz(m);
    p += 16;
    while (end - p >= 32) {
      if (unsigned m = stringStops16(p) | stringStops16(p + 16) << 16) return p + __builtin_ctz(m);
      p += 32;
    }
    if (end - p >= 16) {
      if (unsigned m = stringStops16(p)) return p + __builtin_ctz(m);
      p += 16;
    }
  }
  return StringStopPlain(p, end);
}

const char* SpaceEnd(const char* p, const char* end) {
  // Most tokens follow no white space at all.
  if (p == end || !isSpace(*p)) return p;
  while (end - p >= 16) {
    if (unsigned m = nonSpace16(p)) return p + __builtin_ctz(m);
    p += 16;
  }
  return SpaceEndPlain(p, end);
}

#else

const char* StringStop(const char* p, const char* end) { return StringStopPlain(p, end); }
const char* SpaceEnd(const char* p, const char* end) { return SpaceEndPlain(p, end); }

#endif

}  // namespace kestrix::analyzers::packageCollectors::jsonfields
