#include "internal/fileutils/bytesearch.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kestrix::fileutils {

namespace {

// How common each byte value is in executables and shared libraries, 0 the
// rarest, 255 the most common (NUL); made by bench/byteranks.py from the
// ELF files of a Debian system. Only the speed depends on it.
constexpr std::uint8_t kByteRank[256] = {
    255, 248, 229, 215, 223, 218, 190, 188, 239, 151, 173, 166, 169, 191, 219, 251,
    232, 175, 179, 86,  140, 146, 79,  66,  207, 56,  55,  58,  98,  73,  51,  214,
    234, 76,  81,  41,  250, 155, 31,  72,  200, 167, 53,  83,  91,  102, 145, 59,
    204, 226, 138, 113, 174, 168, 95,  93,  194, 209, 68,  77,  109, 149, 25,  43,
    205, 243, 193, 178, 242, 238, 141, 129, 254, 237, 82,  117, 244, 196, 197, 101,
    202, 37,  152, 216, 203, 170, 123, 90,  147, 34,  132, 130, 160, 153, 71,  228,
    158, 227, 161, 210, 208, 240, 241, 171, 187, 222, 70,  107, 233, 198, 221, 231,
    217, 33,  224, 220, 246, 211, 182, 105, 176, 148, 50,  67,  186, 120, 80,  108,
    201, 106, 64,  230, 236, 235, 92,  46,  142, 252, 22,  249, 118, 245, 49,  40,
    189, 24,  15,  21,  110, 35,  13,  12,  97,  16,  6,   8,   60,  23,  3,   11,
    128, 1,   18,  26,  45,  19,  5,   7,   85,  2,   20,  10,  62,  17,  0,   30,
    126, 9,   4,   14,  75,  28,  135, 57,  133, 65,  119, 38,  134, 104, 122, 96,
    225, 181, 131, 199, 184, 183, 163, 206, 136, 124, 74,  27,  177, 29,  36,  42,
    185, 103, 144, 88,  39,  47,  52,  48,  137, 99,  78,  111, 32,  44,  84,  164,
    162, 63,  115, 54,  87,  61,  94,  121, 247, 213, 100, 180, 127, 114, 112, 172,
    165, 69,  125, 143, 89,  116, 159, 157, 192, 139, 156, 150, 154, 195, 212, 253,
};

// At most this many patterns share one pass; more take further passes.
constexpr std::size_t kGroup = 4;

// One pattern as the pass sees it.
struct probe {
  const unsigned char* bytes;
  std::size_t len;
  std::size_t first, second;  // the two positions compared first
};

// Byte lanes of GCC's vector extension; the search runs on 32 (AVX2) where
// the processor has them, else on 16 (SSE2, NEON). No function takes or
// gives one, so that no call depends on which registers hold them.
template <std::size_t N>
struct width {
  typedef unsigned char lanes __attribute__((vector_size(N)));
  typedef signed char masks __attribute__((vector_size(N)));
  typedef std::uint64_t words __attribute__((vector_size(N)));
  static constexpr std::size_t kLanes = N;
};

bool matchesAt(const probe& pr, const unsigned char* d, std::size_t p) {
  return d[p + pr.first] == pr.bytes[pr.first] && d[p + pr.second] == pr.bytes[pr.second] &&
         std::memcmp(d + p, pr.bytes, pr.len) == 0;
}

// Bit j set for every probe j of the K that occurs in d[0, n). Stops once
// all K were seen.
template <class W, std::size_t K>
__attribute__((always_inline)) inline unsigned scanWith(const unsigned char* d, std::size_t n, const probe* pr) {
  using lanes = typename W::lanes;
  using masks = typename W::masks;
  using words = typename W::words;
  constexpr std::size_t kLanes = W::kLanes;
  constexpr unsigned kAll = (1u << K) - 1;
  unsigned got = 0;
  std::size_t span = 0;  // the most any probe reaches past its position
  std::size_t first[K], second[K];
  lanes a[K], b[K];
  for (std::size_t j = 0; j < K; ++j) {
    span = std::max(span, pr[j].len - 1);
    first[j] = pr[j].first;
    second[j] = pr[j].second;
    a[j] = lanes{} + pr[j].bytes[first[j]];
    b[j] = lanes{} + pr[j].bytes[second[j]];
  }
  std::size_t i = 0;
  // Two vectors of positions a round; every position tested leaves room for
  // its whole pattern before n. A pattern found keeps being tested: its
  // later hits only cost the slower look below.
  for (; n >= span + 2 * kLanes && i <= n - span - 2 * kLanes; i += 2 * kLanes) {
    const unsigned char* p = d + i;
    masks hit{};
    for (std::size_t j = 0; j < K; ++j) {
      lanes x0, y0, x1, y1;
      std::memcpy(&x0, p + first[j], kLanes);
      std::memcpy(&y0, p + second[j], kLanes);
      std::memcpy(&x1, p + kLanes + first[j], kLanes);
      std::memcpy(&y1, p + kLanes + second[j], kLanes);
      hit |= ((x0 == a[j]) & (y0 == b[j])) | ((x1 == a[j]) & (y1 == b[j]));
    }
    const words w = reinterpret_cast<words>(hit);
    std::uint64_t any = 0;
    for (std::size_t q = 0; q < kLanes / 8; ++q) any |= w[q];
    if (__builtin_expect(any == 0, 1)) continue;
    for (std::size_t j = 0; j < K; ++j) {
      if (got & (1u << j)) continue;
      lanes x0, y0, x1, y1;
      std::memcpy(&x0, p + first[j], kLanes);
      std::memcpy(&y0, p + second[j], kLanes);
      std::memcpy(&x1, p + kLanes + first[j], kLanes);
      std::memcpy(&y1, p + kLanes + second[j], kLanes);
      const masks h0 = (x0 == a[j]) & (y0 == b[j]);
      const masks h1 = (x1 == a[j]) & (y1 == b[j]);
      // Each word of the hits holds 8 positions, a hit one 0xFF byte.
      const words w0 = reinterpret_cast<words>(h0), w1 = reinterpret_cast<words>(h1);
      for (std::size_t q = 0; q < 2 * kLanes / 8 && !(got & (1u << j)); ++q) {
        for (std::uint64_t v = q < kLanes / 8 ? w0[q] : w1[q - kLanes / 8]; v != 0;) {
          const unsigned byte = static_cast<unsigned>(__builtin_ctzll(v)) / 8;
          v &= ~(std::uint64_t{0xFF} << (byte * 8));
          const std::size_t at = q * 8 + byte;
          if (std::memcmp(p + at, pr[j].bytes, pr[j].len) == 0) {
            got |= 1u << j;
            break;
          }
        }
      }
    }
    if (got == kAll) return got;
  }
  // The last positions, one at a time.
  for (std::size_t j = 0; j < K; ++j) {
    if (got & (1u << j)) continue;
    for (std::size_t at = i; at + pr[j].len <= n; ++at) {
      if (matchesAt(pr[j], d, at)) {
        got |= 1u << j;
        break;
      }
    }
  }
  return got;
}

template <class W>
__attribute__((always_inline)) inline unsigned scanAny(const unsigned char* d, std::size_t n, const probe* pr,
                                                       std::size_t k) {
  static_assert(kGroup == 4);
  switch (k) {
    case 1: return scanWith<W, 1>(d, n, pr);
    case 2: return scanWith<W, 2>(d, n, pr);
    case 3: return scanWith<W, 3>(d, n, pr);
    default: return scanWith<W, 4>(d, n, pr);
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) unsigned scanAVX2(const unsigned char* d, std::size_t n, const probe* pr, std::size_t k) {
  return scanAny<width<32>>(d, n, pr, k);
}

bool haveAVX2() {
  static const bool have = [] {
    __builtin_cpu_init();  // may run before the program's initialisers
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

// Bit j set for every probe j of the k (1 <= k <= kGroup) that occurs in
// d[0, n).
unsigned scanGroup(const unsigned char* d, std::size_t n, const probe* pr, std::size_t k) {
#if defined(__x86_64__)
  if (haveAVX2()) return scanAVX2(d, n, pr, k);
#endif
  return scanAny<width<16>>(d, n, pr, k);
}

}  // namespace

MultiByteSearch::MultiByteSearch(const std::vector<std::string>& patterns) {
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::string& p = patterns[i];
    longest_ = std::max(longest_, p.size());
    if (p.empty()) continue;
    // The rarest byte, then the rarest at another position.
    auto rank = [&](std::size_t at) { return kByteRank[static_cast<unsigned char>(p[at])]; };
    std::size_t first = 0;
    for (std::size_t at = 1; at < p.size(); ++at) {
      if (rank(at) < rank(first)) first = at;
    }
    std::size_t second = first;
    for (std::size_t at = 0; at < p.size(); ++at) {
      if (at != first && (second == first || rank(at) < rank(second))) second = at;
    }
    anchors_.push_back(Anchor{&p, i, std::min(first, second), std::max(first, second)});
  }
}

std::size_t MultiByteSearch::Scan(const char* data, std::size_t n, std::vector<bool>& found) const {
  std::size_t now = 0;
  probe group[kGroup];
  std::size_t index[kGroup];
  std::size_t k = 0;
  auto run = [&] {
    const unsigned got = scanGroup(reinterpret_cast<const unsigned char*>(data), n, group, k);
    for (std::size_t j = 0; j < k; ++j) {
      if (got & (1u << j)) {
        found[index[j]] = true;
        ++now;
      }
    }
    k = 0;
  };
  for (const Anchor& an : anchors_) {
    if (found[an.index] || an.pattern->size() > n) continue;
    group[k] = probe{reinterpret_cast<const unsigned char*>(an.pattern->data()), an.pattern->size(), an.first, an.second};
    index[k] = an.index;
    if (++k == kGroup) run();
  }
  if (k > 0) run();
  return now;
}

}  // namespace kestrix::fileutils
