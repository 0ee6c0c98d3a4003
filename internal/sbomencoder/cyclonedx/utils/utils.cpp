#include "internal/sbomencoder/cyclonedx/utils/utils.h"

#include <openssl/rand.h>
#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>

#include "internal/properties/property.h"

namespace kestrix::sbomencoder::cyclonedx::utils {

std::string BOMRefCounter::GenerateNewBOMRef() {
  std::string ref;
  GenerateNewBOMRefInto(ref);
  return ref;
}

void BOMRefCounter::GenerateNewBOMRefInto(std::string& ref) {
  ++count;
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  ref.assign("comp-");
  ref.append(digits, static_cast<std::size_t>(end - digits));
}

bool ShouldSkipProperty(std::string_view name, std::string_view value, const packageurl::PackageURL* purl,
                        const config::Config& cfg) {
  static const std::string kLayerDiffID = properties::Prefixed("layer_diff_id");
  static const std::string kRegistryKey = properties::Prefixed("registry_key");

  if (name == kLayerDiffID && value == "squashed_layer") return true;
  if (cfg.ShouldIncludeDebugProps) return false;
  if (name == properties::SourcePathName() && SkipsSourcePath(purl)) return true;
  if (name == properties::SourceFileScannerName() || name == properties::SourcePackageCollectorName()) return true;
  if (name == kRegistryKey) return true;
  return false;
}

bool SkipsSourcePath(const packageurl::PackageURL* purl) {
  if (!purl) return false;
  const std::string& t = purl->Type;
  return t == "apk" || t == "deb" || t == "rpm";
}

namespace {

// Every finding takes an identifier: drawing random bytes a block at a time
// keeps the generator's per-call cost off that path. A forked child starts
// a fresh block so it never repeats its parent's identifiers.
struct randomBlock {
  std::array<unsigned char, 4096> bytes{};
  std::size_t used = bytes.size();
};
thread_local randomBlock block;

bool fromBlock(unsigned char* out, std::size_t n) {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { block.used = block.bytes.size(); });
    return true;
  }();
  (void)registered;
  if (block.used + n > block.bytes.size()) {
    // From the kernel: the crypto library's generator would set itself up
    // (a few milliseconds at start) for what the kernel gives at once.
    if (::getrandom(block.bytes.data(), block.bytes.size(), 0) != static_cast<ssize_t>(block.bytes.size()) &&
        RAND_bytes(block.bytes.data(), static_cast<int>(block.bytes.size())) != 1) {
      return false;
    }
    block.used = 0;
  }
  std::memcpy(out, block.bytes.data() + block.used, n);
  block.used += n;
  return true;
}

}  // namespace

std::string NewUUID() {
  std::array<unsigned char, 16> b{};
  if (!fromBlock(b.data(), b.size())) {
    std::ifstream ur("/dev/urandom", std::ios::binary);
    if (!ur.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()))) {
      // Last resort so identifiers stay unique within the run.
      std::random_device rd;
      for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0xF];
  }
  return s;
}

}  // namespace kestrix::sbomencoder::cyclonedx::utils
