/*
 * Builds script-made fixture folders once and shares them between threads and processes.
 * SharedFixture hashes the script text, arguments and tool versions into the folder name, so
 * changed inputs lead to another folder. It then looks in a map of folders this process already
 * knows, takes a file lock against other processes, and runs the script if the folder is still
 * absent. GoFixtures and RustFixtures supply the inputs for their toolchains.
 */
#include "internal/testutil/fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "internal/testutil/files.h"
#include "internal/testutil/process.h"

namespace kestrix::testutil {

namespace fs = std::filesystem;

namespace {

// FNV-1a: a stable name for the inputs, not a guard against forgery.
std::string KeyOf(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  // Read as unsigned, so that a byte of 0x80 or more is not sign-extended into the upper bits of
  // h.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// Holds an exclusive lock on a file for as long as it lives.
class FileLock {
 public:
  // O_CLOEXEC keeps the descriptor out of the programs run while the lock is held; a flock lasts
  // until the last copy of its descriptor is closed.
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        // Makes held() false and keeps the destructor from closing the descriptor again.
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

const std::string& GoBuildCache() {
  static const std::string p = KX_BINARY_DIR "/go-fixture-cache";
  return p;
}

std::string SharedFixture(const std::string& name, const std::string& script, const std::vector<std::string>& args,
                          const std::vector<std::string>& versionCommands) {
  std::string inputs = Slurp(script);
  if (inputs.empty()) {
    ADD_FAILURE() << "cannot read the fixture script " << script;
    return "";
  }
  // The NUL separator keeps the arguments "ab", "c" from hashing the same as "a", "bc".
  for (const auto& a : args) inputs += '\0' + a;
  for (const auto& c : versionCommands) inputs += '\0' + c + '\0' + Capture(c + " 2>&1");
  const std::string base = KX_BINARY_DIR "/test-fixtures";
  const std::string dir = base + "/" + name + "-" + KeyOf(inputs);

  static std::mutex mu;
  static std::map<std::string, bool> made;
  // Held through the whole build, so other threads asking for a fixture wait here, even for a
  // different one.
  std::lock_guard<std::mutex> hold(mu);
  if (made.contains(dir)) return dir;

  std::error_code ec;
  fs::create_directories(base, ec);
  FileLock lock(dir + ".lock");
  if (!lock.held()) {
    ADD_FAILURE() << "cannot lock " << dir << ".lock: " << std::strerror(errno);
    return "";
  }
  // Checked after the lock is taken, because another process may have finished the folder during
  // the wait.
  if (!fs::is_directory(dir, ec)) {
    const std::string part = dir + ".part-" + std::to_string(::getpid());
    // Clears what an earlier process with the same id may have left half made.
    RemoveTree(part);
    std::string cmd = "sh " + ShellQuote(script) + " " + ShellQuote(part);
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    Outcome r = RunShell(cmd);
    if (r.status != 0) {
      RemoveTree(part);
      ADD_FAILURE() << cmd << " failed (" << r.status << "):\n" << r.out << r.err;
      return "";
    }
    // Both names lie in base, so the rename is a single step, and a folder called dir is one whose
    // script succeeded.
    fs::rename(part, dir, ec);
    if (ec) {
      RemoveTree(part);
      ADD_FAILURE() << "rename " << part << " " << dir << ": " << ec.message();
      return "";
    }
  }
  made[dir] = true;
  return dir;
}

std::string GoFixtures() {
  return SharedFixture("go", KX_SOURCE_DIR "/internal/gobuildinfo/testdata/make-go-fixtures.sh", {GoBuildCache()},
                       {"go version"});
}

std::string RustFixtures() {
  return SharedFixture("rust", KX_SOURCE_DIR "/internal/rustdeps/testdata/make-rust-fixtures.sh", {},
                       {"rustc --version", "objcopy --version", "python3 --version"});
}

bool CopyTree(const std::string& from, const std::string& to) {
  if (from.empty()) return false;
  std::error_code ec;
  fs::create_directories(to, ec);
  // Links are copied as links, not as the files they point to.
  if (!ec) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) ADD_FAILURE() << "copy " << from << " to " << to << ": " << ec.message();
  return !ec;
}

}  // namespace kestrix::testutil
