#include "internal/sbomencoder/sbomencoder.h"

#include <chrono>
#include <ctime>

#include "internal/common/format.h"
#include "internal/common/hash.h"

namespace kestrix::sbomencoder {

Result<std::string> GetAppSHA256() {
  auto sum = HashFile(HashAlgorithm::SHA256, "/proc/self/exe");
  if (!sum.ok()) return sum.error();
  return Hex(*sum);
}

std::string GetTimeStamp() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string CreateSerialNumber() { return "urn:uuid:" + cyclonedx::utils::NewUUID(); }

}  // namespace kestrix::sbomencoder
