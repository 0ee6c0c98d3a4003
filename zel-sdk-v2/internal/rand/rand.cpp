/*
 * Turns eight bytes from a reader into a fraction, and keeps a process-wide function, bound by
 * default to the secure source, that callers draw from.
 */
#include "zel-sdk-v2/internal/rand/rand.h"

#include "wexby/rand/uuid.h"

namespace zel::internal::rand {

kestrix::Result<double> Float64(wexby::io::Reader& r) {
  auto b = wexby::rand::ReadFull(r, 8);
  if (!b) return kestrix::Error::New("failed to read random value, " + b.error().Message());
  std::uint64_t n = 0;
  for (unsigned char c : *b) n = (n << 8) | c;
  // A double holds 53-bit integers exactly, so the division does not round. Eight 0xFF bytes give
  // (2^53 - 1) / 2^53, still below 1.
  n &= (1ULL << 53) - 1;
  return static_cast<double>(n) / 9007199254740992.0;
}

std::function<kestrix::Result<double>()>& CryptoRandFloat64() {
  static std::function<kestrix::Result<double>()> f = [] { return Float64(*wexby::rand::Reader()); };
  return f;
}

}  // namespace zel::internal::rand
