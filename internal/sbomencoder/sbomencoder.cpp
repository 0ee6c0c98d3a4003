#include "internal/sbomencoder/sbomencoder.h"

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal/common/format.h"
#include "internal/common/hash.h"

namespace kestrix::sbomencoder {

namespace {

Result<std::string> hashSelf() {
  auto sum = HashFile(HashAlgorithm::SHA256, "/proc/self/exe");
  if (!sum.ok()) return sum.error();
  return Hex(*sum);
}

struct selfHash {
  std::mutex mu;
  std::shared_future<Result<std::string>> sum;
};

// Never destroyed: the hashing thread is detached.
selfHash& selfHashCell() {
  static auto* cell = new selfHash;
  return *cell;
}

}  // namespace

void StartAppSHA256() {
  selfHash& c = selfHashCell();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.sum.valid()) return;
  std::packaged_task<Result<std::string>()> task(hashSelf);
  auto sum = task.get_future().share();
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error&) {
    return;  // GetAppSHA256 hashes on its caller's thread
  }
  c.sum = std::move(sum);
}

Result<std::string> GetAppSHA256() {
  std::shared_future<Result<std::string>> sum;
  {
    selfHash& c = selfHashCell();
    std::lock_guard<std::mutex> lock(c.mu);
    sum = c.sum;
  }
  if (!sum.valid()) return hashSelf();
  return sum.get();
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
