#include "internal/sbomencoder/sbomencoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "internal/common/format.h"
#include "internal/common/hash.h"

namespace kestrix::sbomencoder {

namespace {

constexpr const char* kSelf = "/proc/self/exe";

Result<std::string> hashSelf() {
  auto sum = HashFile(HashAlgorithm::SHA256, kSelf);
  if (!sum.ok()) return sum.error();
  return Hex(*sum);
}

// The executable's sum, worked out piece by piece from a mapping of it: a
// thread of low priority hashes while the scan runs, so that on a busy or
// single core it takes time only the scan leaves; whoever needs the sum
// first hashes what is left at its own priority.
class selfHasher {
 public:
  // Hashes one more piece; false once the sum is known.
  bool Step() {
    std::lock_guard<std::mutex> lock(mu_);
    return stepLocked();
  }

  Result<std::string> Sum() {
    std::lock_guard<std::mutex> lock(mu_);
    while (stepLocked()) {
    }
    return *sum_;
  }

 private:
  // Small, so that a caller waits little for a piece the slow thread holds.
  static constexpr std::size_t kPiece = 64 << 10;

  bool stepLocked() {
    if (sum_) return false;
    if (data_ == nullptr && !open()) {
      sum_ = hashSelf();  // the error (or sum) of reading it plainly
      return false;
    }
    std::size_t n = std::min(kPiece, size_ - off_);
    h_.Update(std::string_view(data_ + off_, n));
    off_ += n;
    if (off_ == size_) {
      sum_ = Hex(h_.Sum());
      ::munmap(const_cast<char*>(data_), size_);
      data_ = nullptr;
      return false;
    }
    return true;
  }

  bool open() {
    int fd = ::open(kSelf, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    void* m = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (m == MAP_FAILED) return false;
    ::madvise(m, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(m);
    size_ = static_cast<std::size_t>(st.st_size);
    return true;
  }

  std::mutex mu_;
  const char* data_ = nullptr;
  std::size_t size_ = 0, off_ = 0;
  Hasher h_{HashAlgorithm::SHA256};
  std::optional<Result<std::string>> sum_;
};

struct selfHash {
  std::mutex mu;
  std::shared_ptr<selfHasher> hasher;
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
  if (c.hasher) return;
  auto hasher = std::make_shared<selfHasher>();
  try {
    std::thread([hasher] {
      // The lowest priority: a scan pinned to one core should not wait for it.
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
      while (hasher->Step()) {
      }
    }).detach();
  } catch (const std::system_error&) {
    return;  // GetAppSHA256 hashes on its caller's thread
  }
  c.hasher = std::move(hasher);
}

Result<std::string> GetAppSHA256() {
  std::shared_ptr<selfHasher> hasher;
  {
    selfHash& c = selfHashCell();
    std::lock_guard<std::mutex> lock(c.mu);
    hasher = c.hasher;
  }
  if (!hasher) return hashSelf();
  return hasher->Sum();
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
