/*
 * Names temporary entries and staging directories after the process that made them, and removes
 * those whose maker has ended. A temporary entry carries the process id in its name; a staging
 * directory has it in a record file beside it. RemoveLeftovers picks the two folders, and
 * RemoveLeftoversIn lists the names with a known prefix, finds each one's process and removes what
 * is owned by this user and whose process is gone. An id that cannot be read becomes -1, which
 * ProcessGone treats as not gone, so in doubt an entry stays.
 */
#include "internal/stagingdir/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/stagingdir/removetree.h"
#include "internal/stagingdir/stagingdir.h"
#include "internal/strutils/filepath.h"

namespace kestrix::stagingdir {

namespace {

// A folder with more entries than this is looked at only this far: the
// sweep is a courtesy, never a cost a run must pay in full.
constexpr std::size_t kMaxEntriesLooked = 100000;
constexpr std::string_view kStagingPrefix = "artifact-cache";
constexpr std::string_view kRecordSuffix = ".pid";

// All or nothing: "12" gives 12, while "", "12x", "-1" and "0" give -1.
long parsePid(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return -1;
  long pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return -1;
  return pid;
}

// Empty text is refused, so a bare "artifact-cache" does not pass for a staging directory.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The names are collected before anything is removed, so the folder does not change while it is
// read. One that cannot be opened gives an empty list.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent* e = ::readdir(d)) {
    if (out.size() >= kMaxEntriesLooked) break;
    std::string_view n = e->d_name;
    if (n.starts_with(kTempPrefix) || n.starts_with(kStagingPrefix)) out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

// Only what this user owns: another user's leftovers are theirs to remove.
bool ownedByMe(const std::string& path) {
  // lstat looks at a symbolic link itself, not at what it points to.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

void removeLeftover(const std::string& path) {
  logger::Debug("removing the leftover of an earlier run: ", path);
  if (Error err = RemoveTree(path)) logger::Debug(Sprintf("could not remove %s: %s", path, err.Message()));
}

long recordedOwner(const std::string& record) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting for a writer
  // should the name be a FIFO.
  int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  char buf[32];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return -1;
  std::string_view s(buf, static_cast<std::size_t>(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  return parsePid(s);
}

}  // namespace

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? std::string(t) : std::string("/tmp");
}

// For process 4321, "x" becomes "quillan-kestrix-4321-x". The dash after the id is what
// TempEntryOwner looks for.
std::string TempEntryName(std::string_view name) {
  return std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::string(name);
}

std::string OwnerRecordPath(const std::string& stagingDir) { return stagingDir + std::string(kRecordSuffix); }

bool WriteOwnerRecord(const std::string& stagingDir) {
  std::string record = OwnerRecordPath(stagingDir);
  // O_EXCL makes this fail on an existing record, so another process's id is not overwritten.
  int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string text = std::to_string(::getpid()) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // A record cut short could name a different process, so none is left.
  if (!ok) ::unlink(record.c_str());
  return ok;
}

long TempEntryOwner(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return -1;
  name.remove_prefix(kTempPrefix.size());
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return -1;
  return parsePid(name.substr(0, dash));
}

// Signal 0 is not delivered, it only tests for the process. An id that has been given to a new
// process counts as alive, so such a leftover waits for a later run.
bool ProcessGone(long pid) {
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  // EPERM: alive, another user's.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void RemoveLeftoversIn(const std::string& tempDir, const std::string& workDir) {
  if (!tempDir.empty()) {
    for (const auto& n : names(tempDir)) {
      long pid = TempEntryOwner(n);
      if (pid < 0 || !ProcessGone(pid)) continue;
      std::string path = strutils::Join(tempDir, n);
      if (ownedByMe(path)) removeLeftover(path);
    }
  }
  if (!workDir.empty()) {
    for (const auto& n : names(workDir)) {
      std::string_view v = n;
      if (!v.ends_with(kRecordSuffix)) continue;
      std::string_view dirName = v.substr(0, v.size() - kRecordSuffix.size());
      // "artifact-cache123.pid" passes; "artifact-cacheX.pid" does not, whatever process it names.
      if (!dirName.starts_with(kStagingPrefix) || !allDigits(dirName.substr(kStagingPrefix.size()))) continue;
      std::string record = strutils::Join(workDir, n);
      if (!ownedByMe(record) || !ProcessGone(recordedOwner(record))) continue;
      std::string dir = strutils::Join(workDir, std::string(dirName));
      // The directory may be gone already, with only its record left to remove. If removing it
      // fails, the record stays too.
      if (::access(dir.c_str(), F_OK) == 0 && ownedByMe(dir)) removeLeftover(dir);
      // The record goes last: a sweep that stopped half-way finds it again.
      if (::access(dir.c_str(), F_OK) != 0 && ::unlink(record.c_str()) != 0 && errno != ENOENT) {
        logger::Debug(Sprintf("could not remove %s: %s", record, std::strerror(errno)));
      }
    }
  }
}

void RemoveLeftovers() {
  const char* home = std::getenv("HOME");
  // Without HOME the path is empty, which skips the staging half of the sweep.
  std::string work = (home != nullptr && *home != '\0') ? strutils::Join(home, std::string(kWorkDirName)) : "";
  RemoveLeftoversIn(TempDir(), work);
}

}  // namespace kestrix::stagingdir
