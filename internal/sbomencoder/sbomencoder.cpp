#include "internal/sbomencoder/sbomencoder.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/common/hash.h"
#include "internal/common/startaway.h"
#include "internal/cryptolib/linkedsha256.h"

namespace kestrix::sbomencoder {

namespace {

constexpr const char* kSelf = "/proc/self/exe";

// The executable's sum, worked out piece by piece: a thread hashes while the
// scan runs (at low priority on a single core, so that it takes time only the
// scan leaves); whoever needs the sum first hashes what is left at its own
// priority.
class selfHasher {
 public:
  ~selfHasher() {
    if (fd_ >= 0) ::close(fd_);
  }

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
    if (fd_ < 0) {
      fd_ = ::open(kSelf, O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        sum_ = PathError("open", kSelf, errno);
        return false;
      }
      buf_ = std::make_unique_for_overwrite<char[]>(kPiece);
      h_.emplace();
    }
    ssize_t n = ::read(fd_, buf_.get(), kPiece);
    if (n < 0 && errno == EINTR) return true;
    if (n < 0) {
      sum_ = PathError("read", kSelf, errno);
    } else if (n == 0) {
      sum_ = Hex(h_->Sum());
    } else {
      h_->Update(buf_.get(), static_cast<std::size_t>(n));
      return true;
    }
    ::close(fd_);
    fd_ = -1;
    buf_.reset();
    return false;
  }

  std::mutex mu_;
  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  // OpenSSL's digest linked into the program: the shared library's would
  // first have to be opened, and its generic interface would load its
  // configuration and providers, milliseconds at every start before the
  // first byte is hashed. The sum is the same.
  std::optional<cryptolib::LinkedSHA256> h_;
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

struct hashJob {
  std::shared_ptr<selfHasher> hasher;
  cpu_set_t allowed;
  bool alone;
  bool away;  // started off the starter's processor
};

void* runHashJob(void* arg) {
  std::unique_ptr<hashJob> job(static_cast<hashJob*>(arg));
  if (job->alone) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  } else if (job->away) {
    RunAnywhere(job->allowed);
  }
  while (job->hasher->Step()) {
  }
  return nullptr;
}

}  // namespace

void StartAppSHA256() {
  selfHash& c = selfHashCell();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.hasher) return;
  // The program may start this before its initialisers have run.
  cryptolib::LinkedSHA256::SetUpCPU();
  auto* job = new hashJob{std::make_shared<selfHasher>(), {}, false, false};
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) {
    delete job;
    return;  // GetAppSHA256 hashes on its caller's thread
  }
  // Started off this core when there are others: here it often waited
  // beside the starter for milliseconds and then took turns with it.
  job->away = StartAwayFromHere(attr, job->allowed);
  // The lowest priority when the process may run on one core only, where the
  // scan should not wait for it; beside the scan on several, where at the
  // lowest priority other processes' work would leave it the encoder to finish.
  job->alone = CPU_COUNT(&job->allowed) < 2;
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto hasher = job->hasher;
  pthread_t id;
  const int rc = ::pthread_create(&id, &attr, runHashJob, job);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete job;
    return;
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
  // Not started (or its thread could not be): all of it here.
  if (!hasher) return selfHasher().Sum();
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
