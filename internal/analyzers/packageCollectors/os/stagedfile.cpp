/*
 * Copies files out of a target file system into local temporary storage, lends the copy's path to
 * a callback and removes the copy afterwards. scopeOf first takes the read cap and the run's
 * clean-up from the file system, if it offers them. The source is opened before anything is
 * created, so a source that cannot be opened leaves nothing behind. copyOpen then takes over both
 * handles and copySparse moves the data, so the callback runs only on a complete, closed copy.
 * WithStagedFile makes one file, WithStagedFiles a folder for a file and its companions.
 */
#include "internal/analyzers/packageCollectors/os/stagedfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal/artifacts/runscoped.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/stagingdir/leftovers.h"
#include "internal/stagingdir/removetree.h"
#include "internal/strutils/filepath.h"
#include "internal/termination/termination.h"

namespace kestrix::analyzers::packageCollectors::os {

namespace {

// 262144 bytes for each read. It is also the largest unit tested for zeros: a run becomes a hole
// only if it fills a whole read.
constexpr std::size_t kChunk = 1 << 18;


// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped, and an
// interrupted call is repeated. Writing at explicit offsets is what leaves skipped ranges as
// holes.
Error writeAllAt(int fd, const char* p, std::size_t n, std::int64_t off, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(off));
    if (w < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    p += w;
    off += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Compares the buffer with itself shifted by one byte: if the first byte is 0 and each byte equals
// the one before it, all are 0. The n == 0 test keeps n - 1 from wrapping around.
bool allZero(const char* p, std::size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

// The callers name the file; the text names the option that sets the cap.
Error tooLarge(std::int64_t size, std::int64_t cap) {
  return Error::Wrap(Sprintf("size %d bytes exceeds the read cap of %d bytes (--max-read-file-size)", size, cap),
                     ErrStagedFileTooLarge());
}

// Copies the data of src into fd at the same offsets; holes of the source
// and runs of zeros stay holes, the size is set at the end. More than cap
// bytes (when cap > 0) stops the copy, also for a file that grows.
Error copySparse(artifacts::File& src, int fd, const std::string& dstPath, std::int64_t cap) {
  std::vector<char> buf(kChunk);
  std::int64_t pos = 0;
  for (;;) {
    auto next = src.NextData(pos);
    RETURN_IF_ERROR(next);
    // A negative offset means no data is left after pos; what remains is a hole, which the size
    // step below covers.
    if (*next < 0) break;
    // Seeks only over a hole. With pos at 4096 and the next data at 1048576, the gap is neither
    // read nor written.
    if (*next > pos) {
      auto at = src.Seek(*next, SEEK_SET);
      RETURN_IF_ERROR(at);
      pos = *next;
    }
    auto n = src.Read(buf.data(), buf.size());
    RETURN_IF_ERROR(n);
    if (*n == 0) break;
    // Tested before the write, so no bytes beyond the cap reach the copy even if the source grew
    // after its size was read.
    if (cap > 0 && pos + static_cast<std::int64_t>(*n) > cap) return tooLarge(pos + static_cast<std::int64_t>(*n), cap);
    if (!allZero(buf.data(), *n)) {
      if (Error err = writeAllAt(fd, buf.data(), *n, pos, dstPath)) return err;
    }
    pos += static_cast<std::int64_t>(*n);
  }
  // A trailing hole, or a last chunk of zeros, still counts for the size.
  auto end = src.Seek(0, SEEK_END);
  // If the end cannot be found, the length copied so far stands.
  std::int64_t size = end.ok() ? std::max(*end, pos) : pos;
  // Holes count here too: a file with little data but a size over the cap is refused.
  if (cap > 0 && size > cap) return tooLarge(size, cap);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return PathError("truncate", dstPath, errno);
  return {};
}

void removeStaged(const std::string& path, const char* prefix, termination::Cleanup* cleanup) {
  // A copy that is already gone counts as removed, so the callback may delete it. After any other
  // failure the path stays registered with the clean-up.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    Error err = PathError("remove", path, errno);
    if (prefix) {
      logger::Warn(prefix, err);
    } else {
      logger::Warn(err);
    }
    return;
  }
  if (cleanup) cleanup->Unregister(path);
}

}  // namespace

const Error& ErrStagedFileTooLarge() {
  static const Error e = Error::New("staged file exceeds the read cap");
  return e;
}

namespace {

struct stagingScope {
  std::int64_t cap = 0;
  termination::Cleanup* cleanup = nullptr;
};

// Each role is looked up separately, as fsys may have both or neither. The defaults mean no cap
// and no registration.
stagingScope scopeOf(artifacts::FS& fsys) {
  stagingScope s;
  if (auto* art = dynamic_cast<artifacts::Artifact*>(&fsys)) {
    if (auto cfg = art->GetConfig()) s.cap = cfg->MaxReadFileBytes;
  }
  ContextPtr runCtx;
  if (auto* scoped = dynamic_cast<artifacts::RunScoped*>(&fsys)) runCtx = scoped->RunContext();
  if (runCtx) s.cleanup = termination::CleanupOf(*runCtx);
  return s;
}

// Copies the open src into the new file fd at dst; closes both.
Error copyOpen(std::unique_ptr<artifacts::File> src, int fd, const std::string& dst, std::int64_t cap) {
  if (cap > 0) {
    // Refuses an oversized file before copying anything. A failed Stat is no error here, since
    // copySparse checks the cap again.
    if (auto info = src->Stat(); info.ok() && info->Size > cap) {
      (void)src->Close();
      ::close(fd);
      return tooLarge(info->Size, cap);
    }
  }
  Error err = copySparse(*src, fd, dst, cap);
  if (::close(fd) != 0 && !err) logger::Warn(PathError("close", dst, errno));
  if (Error e = src->Close(); e && !err) logger::Warn(e);
  return err;
}

// Only the base name is kept, so the target's path cannot steer where the copy goes.
std::string stagedBase(const std::string& path) {
  std::string base = strutils::Base(path);
  // These results are no usable file name, so a fixed one takes their place.
  if (base == "/" || base == "." || base == "..") base = "staged";
  return base;
}

}  // namespace

Error WithStagedFile(artifacts::FS& fsys, const std::string& path, const std::function<Error(const std::string&)>& fn) {
  stagingScope scope = scopeOf(fsys);
  auto src = fsys.Open(path);
  RETURN_IF_ERROR(src);
  std::string tmpl = strutils::Join(stagingdir::TempDir(), stagingdir::TempEntryName(stagedBase(path)) + "-XXXXXX");
  int fd = -1;
  // Made under the clean-up's lock, so an interrupted run removes it too.
  auto made = [&]() -> Result<std::string> {
    // mkstemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd = ::mkstemp(name.data());  // exclusive, mode 0600
    if (fd < 0) return PathError("open", tmpl, errno);
    return std::string(name.data());
  };
  // CreateDir runs whatever function makes the path, here one that creates a file. Without a
  // clean-up, made is called directly.
  auto staged = scope.cleanup ? scope.cleanup->CreateDir(made) : made();
  if (!staged.ok()) {
    (void)(*src)->Close();
    return staged.error();
  }
  if (Error err = copyOpen(std::move(*src), fd, *staged, scope.cap)) {
    removeStaged(*staged, "error removing partially staged file: ", scope.cleanup);
    return err;
  }
  // An empty fn is allowed and counts as success.
  Error result = fn ? fn(*staged) : Error();
  removeStaged(*staged, nullptr, scope.cleanup);
  return result;
}

Error WithStagedFiles(artifacts::FS& fsys, const std::string& path, const std::vector<std::string>& companionSuffixes,
                      const std::function<Error(const std::string&)>& fn) {
  stagingScope scope = scopeOf(fsys);
  auto src = fsys.Open(path);
  RETURN_IF_ERROR(src);
  // The copy keeps its base name inside the folder because readers find companions by name: "db"
  // needs "db-wal" right beside it.
  std::string base = stagedBase(path);
  std::string tmpl = strutils::Join(stagingdir::TempDir(), stagingdir::TempEntryName(base) + "-XXXXXX");
  auto made = [&]() -> Result<std::string> {
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return PathError("mkdir", tmpl, errno);  // mode 0700
    return std::string(name.data());
  };
  auto dir = scope.cleanup ? scope.cleanup->CreateDir(made) : made();
  if (!dir.ok()) {
    (void)(*src)->Close();
    return dir.error();
  }
  // A failed removal is at most logged here, so it does not replace fn's result.
  auto removeDir = [&] {
    if (scope.cleanup) {
      scope.cleanup->Remove(*dir);
    } else if (Error e = stagingdir::RemoveTree(*dir, 1)) {
      logger::Warn(e);
    }
  };
  auto stageOne = [&](std::unique_ptr<artifacts::File> file, const std::string& dst) -> Error {
    // O_EXCL refuses a name that already exists, so an existing companion whose suffix is listed
    // twice fails the second time with EEXIST.
    int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // Saved first, as Close may overwrite errno.
      int e = errno;
      (void)file->Close();
      return PathError("open", dst, e);
    }
    return copyOpen(std::move(file), fd, dst, scope.cap);
  };
  const std::string staged = strutils::Join(*dir, base);
  Error err = stageOne(std::move(*src), staged);
  for (std::size_t i = 0; !err && i < companionSuffixes.size(); ++i) {
    const std::string& suffix = companionSuffixes[i];
    // A suffix is a plain ending of the name, never a path of its own.
    if (suffix.empty() || suffix.find('/') != std::string::npos) continue;
    auto companion = fsys.Open(path + suffix);
    if (!companion.ok()) {
      if (companion.error().Is(ErrNotExist())) continue;
      err = companion.error();
      break;
    }
    err = stageOne(std::move(*companion), staged + suffix);
  }
  if (err) {
    // fn does not see a partial set: one failure discards the files already staged along with the
    // folder.
    removeDir();
    return err;
  }
  Error result = fn ? fn(staged) : Error();
  removeDir();
  return result;
}

}  // namespace kestrix::analyzers::packageCollectors::os
