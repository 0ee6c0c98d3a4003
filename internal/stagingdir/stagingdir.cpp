/*
 * Keeps one private directory per run, into which image files are unpacked and from which they are
 * read back, and deletes it at the end. InitStagingDirectory picks the root and stores it in a
 * shared state; the other operations map their path below that root, so it has to run first.
 * Writing goes from a source callback through sparseFileWriter, which turns zero chunks into
 * holes. Deletion sets a flag that makes later writes and links fail, then removes the tree and
 * last its owner record.
 */
#include "internal/stagingdir/stagingdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/stagingdir/leftovers.h"
#include "internal/stagingdir/removetree.h"
#include "internal/strutils/filepath.h"

namespace kestrix::stagingdir {

namespace {

// Also the grain of hole detection: a full chunk of zeros becomes a hole, while one non-zero byte
// makes the whole chunk be written.
constexpr std::size_t kCopyChunk = 32768;

// mu guards the two strings. deleted is atomic so that writers can test it without the lock.
struct RootState {
  std::mutex mu;
  std::string root;      // cleaned absolute path
  std::string resolved;  // the same with every link resolved
  // Set once the directory is being deleted: a late write from a task that
  // is still unpacking must not bring it back.
  std::atomic<bool> deleted{false};
};

RootState& state() {
  static RootState s;
  return s;
}

std::string rootPath() {
  std::lock_guard<std::mutex> l(state().mu);
  return state().root;
}

// Both are copied under one lock, so the pair comes from the same initialization.
std::pair<std::string, std::string> rootAndResolved() {
  std::lock_guard<std::mutex> l(state().mu);
  return {state().root, state().resolved};
}

Error outside(std::string_view path) { return Errorf("%w: %s", ErrOutsideStagingDirectory(), path); }

// The staging path mapped below the root, or the outside error.
Result<std::string> contained(std::string_view path) {
  auto [p, ok] = strutils::ContainedPath(rootPath(), path);
  if (!ok) return outside(path);
  return p;
}

// Missing directories of path are made with mode; existing ones are kept.
Error mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", path, ENOTDIR);
  }
  // Parents are made first by recursion, which ends at an existing directory, at "." or "/", or at
  // a path that is its own parent.
  std::string parent = strutils::Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    RETURN_IF_ERROR(mkdirAll(parent, mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved because the stat below may overwrite errno.
    int err = errno;
    // Made meanwhile by someone else is fine.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", path, err);
  }
  return Error();
}

bool allZero(const char* p, std::size_t n) {
  // Compares eight bytes at a time and the rest singly: 20 bytes are two words and four bytes.
  // memcpy is used because p + i need not be aligned for a 64-bit load. An empty range counts as
  // zero.
  std::size_t i = 0;
  for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if (w != 0) return false;
  }
  for (; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Repeats short and interrupted writes until n bytes are out. written is kept up to date on
// failure too, so the caller can advance its position by what really reached the file.
Error writeFull(int fd, const std::string& name, const char* p, std::size_t n, std::size_t& written) {
  written = 0;
  while (written < n) {
    ssize_t w = ::write(fd, p + written, n - written);
    if (w < 0) {
      if (errno == EINTR) continue;
      return PathError("write", name, errno);
    }
    written += static_cast<std::size_t>(w);
  }
  return Error();
}

// Opens a staged file for writing, emptied. A new file is made with perm,
// which sticks unless the file-creation mask took bits away (modeSet tells);
// an existing one is truncated and keeps its mode until it is set.
int openStaged(const std::string& target, mode_t perm, bool& modeSet) {
  // O_EXCL tells a new file from an existing one, since perm takes effect only on creation.
  int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, perm);
  if (fd >= 0) {
    struct stat st {};
    // With perm 0666 and a mask of 022 the file gets 0644, so modeSet is false and the writer sets
    // the mode itself afterwards.
    modeSet = ::fstat(fd, &st) == 0 && (st.st_mode & 07777) == perm;
    return fd;
  }
  if (errno != EEXIST) return -1;
  modeSet = false;
  // The 0666 here matters only if the file vanished between the two opens. modeSet is already
  // false, so the final mode is set either way.
  return ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

std::string homeDir() {
  const char* h = std::getenv("HOME");
  return h != nullptr ? std::string(h) : std::string();
}

}  // namespace

const Error& ErrOutsideStagingDirectory() {
  static const Error e = Error::New("path resolves outside the staging directory");
  return e;
}

const Error& ErrStagingDirectoryDeleted() {
  static const Error e = Error::New("the staging directory has been deleted");
  return e;
}

const Error& ErrEOF() { return kestrix::ErrEOF(); }

// ---- File -------------------------------------------------------------------

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Error File::Close() {
  if (fd_ < 0) return PathError("close", name_, EBADF);
  int rc = ::close(fd_);
  // Cleared even when close fails: the number may soon belong to another file, and the destructor
  // must not close that one. A second Close gives EBADF.
  fd_ = -1;
  if (rc != 0) return PathError("close", name_, errno);
  return Error();
}

// Gives 0 at the end of the file, not ErrEOF, and may give fewer than n bytes. Interrupted reads
// are repeated.
Result<std::size_t> File::Read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return PathError("read", name_, errno);
  }
}

Result<std::size_t> File::ReadAt(char* buf, std::size_t n, std::int64_t offset) {
  return ReadFullAt(fd_, buf, n, offset, name_);
}

Result<std::int64_t> File::NextData(std::int64_t off) { return NextDataFd(fd_, off, name_); }

Result<std::int64_t> File::Seek(std::int64_t offset, int whence) {
  off_t r = ::lseek(fd_, offset, whence);
  if (r < 0) return PathError("seek", name_, errno);
  return static_cast<std::int64_t>(r);
}

Result<FileInfo> File::Stat() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return PathError("stat", name_, errno);
  return FileInfoFromStat(st, strutils::Base(name_));
}

// ---- sparse writer ------------------------------------------------------------

Result<std::size_t> sparseFileWriter::Write(const char* data, std::size_t n) {
  const auto len = static_cast<std::int64_t>(n);
  // The whole piece is refused before any of it is written: at position 10 of 15, six more bytes
  // would reach 16.
  if (pos + len > inputDataSize) return Error::New("actual input data size exceeds given input data size");
  // Zeros are skipped rather than written. That relies on the file having been emptied on opening,
  // so that a range passed over reads as zeros.
  if (!allZero(data, n)) {
    std::size_t written = 0;
    Error e = writeFull(file, name, data, n, written);
    pos += static_cast<std::int64_t>(written);
    if (e) return e;
    return written;
  }
  RETURN_IF_ERROR(Skip(len));
  return n;
}

Error sparseFileWriter::Skip(std::int64_t n) {
  // Compared by subtraction because pos + n could overflow for a very large n, while pos stays
  // within inputDataSize.
  if (n > inputDataSize - pos) return Error::New("actual input data size exceeds given input data size");
  if (::lseek(file, n, SEEK_CUR) < 0) return PathError("seek", name, errno);
  pos += n;
  // Seeking alone does not lengthen a file. With 6 bytes of data and a hole of 4, the zero written
  // at offset 9 makes the size 10. An empty file is left out, as its last offset would be -1.
  if (pos == inputDataSize && inputDataSize > 0) {
    // A file that ends in a hole still needs its full length.
    const char zero = 0;
    if (::pwrite(file, &zero, 1, inputDataSize - 1) != 1) return PathError("write", name, errno);
  }
  return {};
}

// ---- operations -----------------------------------------------------------------

std::string GetStagingRoot() { return rootPath(); }

// Makes the root below the home directory, or below the working directory when HOME is unset or
// empty, then publishes it and tries it out with a small file. A failed trial is returned as the
// error, with the root already published.
Error InitStagingDirectory() {
  std::string home = homeDir();
  if (home.empty()) {
    logger::Error("unable to get current user home directory; falling back to current working directory");
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return PathError("getwd", ".", errno);
    home = buf;
  }
  std::string work = strutils::Join(home, kWorkDirName);
  RETURN_IF_ERROR(mkdirAll(work, 0700));

  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(::getpid()));
  std::string dir;
  // One counter serves both kinds of name clash, on the record and on the directory. A clash leads
  // to a new random name; other errors end the search at once.
  for (int attempt = 0;; ++attempt) {
    dir = strutils::Join(work, "artifact-cache" + std::to_string(gen() % 10000000000ULL));
    // The owner record first: a run killed at any point leaves nothing that
    // a later run cannot tell as its leftover.
    if (!WriteOwnerRecord(dir)) {
      if (errno != EEXIST || attempt > 10000) return PathError("open", OwnerRecordPath(dir), errno);
      continue;
    }
    if (::mkdir(dir.c_str(), 0700) == 0) break;
    // Saved before the unlink, which may change errno. The record is dropped because the directory
    // of that name is not this run's.
    int e = errno;
    ::unlink(OwnerRecordPath(dir).c_str());
    if (e != EEXIST || attempt > 10000) return PathError("mkdir", dir, e);
  }
  ASSIGN_OR_RETURN(auto abs, strutils::Abs(dir));
  std::string root = abs;
  // Stays equal to root when realpath fails.
  std::string resolved = root;
  if (char* r = ::realpath(root.c_str(), nullptr)) {
    resolved = r;
    std::free(r);
  }
  {
    std::lock_guard<std::mutex> l(state().mu);
    state().root = root;
    state().resolved = resolved;
    // Cleared together with the new root, so that writes work again after an earlier deletion.
    state().deleted = false;
  }
  logger::Debug("creating staging directory: ", root);

  // The trial has to come after the root is stored, because the three operations below look it up
  // there. It sends 15 bytes through writing, reading and removing.
  std::string probe = "this is a test\n";
  std::size_t off = 0;
  ReadFn src = [&](char* buf, std::size_t n) -> Result<std::size_t> {
    std::size_t k = std::min(n, probe.size() - off);
    std::memcpy(buf, probe.data() + off, k);
    off += k;
    return k;
  };
  RETURN_IF_ERROR(WriteToStagingDirectory("test", src, static_cast<std::int64_t>(probe.size()), 0666));
  RETURN_IF_ERROR(ReadFromStagingDirectory("test"));
  RETURN_IF_ERROR(RemoveFromStagingDirectory("test"));
  logger::Info("created temporary staging directory: ", root);
  return Error();
}

Error WriteToStagingDirectory(std::string_view path, const ReadFn& src, std::int64_t size, FileMode mode) {
  return WriteToStagingDirectory(path, src, size, mode, nullptr);
}

// Copies exactly size bytes from src into the staged file, asking hole, if given, which stretches
// to pass over. A source that ends early gives ErrEOF and leaves the partial file in place.
Error WriteToStagingDirectory(std::string_view path, const ReadFn& src, std::int64_t size, FileMode mode,
                              const HoleFn& hole) {
  // Tested once at the start. A write already past this point carries on, which is why
  // DeleteStagingDirectory makes more than one pass.
  if (state().deleted) return ErrStagingDirectoryDeleted();
  auto [target, ok] = strutils::SafePath(rootPath(), path);
  // A refused path counts as success here: nothing is written and src is not read. The reading
  // operations return the outside error instead.
  if (!ok) return Error();
  // Only the permission bits: staged files never carry set-ID or sticky bits.
  const auto perm = static_cast<mode_t>(mode & 0777);
  // Nearly every staged file is new and its directory exists already: the
  // file is made with its mode in one call, and the directory is only looked
  // at when that fails.
  bool modeSet = false;
  int fd = openStaged(target, perm, modeSet);
  if (fd < 0) {
    RETURN_IF_ERROR(mkdirAll(strutils::Dir(target), 0700));
    fd = openStaged(target, perm, modeSet);
    if (fd < 0) return PathError("open", target, errno);
  }
  // Closes the descriptor on each of the early returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  sparseFileWriter w(fd, size);
  w.name = target;
  thread_local std::vector<char> buf(kCopyChunk);
  // A size of 15 gives chunks of 15, and a negative size gives 0 with the loop never entered. A
  // size of 100000 gives three chunks of 32768 and a last one of 1696, if src fills each request.
  const std::size_t chunk = size < static_cast<std::int64_t>(kCopyChunk) ? static_cast<std::size_t>(std::max<std::int64_t>(size, 0)) : kCopyChunk;
  std::int64_t remaining = size;
  while (remaining > 0) {
    // hole is asked before each chunk for the length of the hole at the current position; 0 or
    // less means data comes next. The skipped bytes are not requested from src, so src must
    // continue after the hole.
    if (hole) {
      // A known hole is passed over, not read as zeros.
      std::int64_t skip = std::min(hole(), remaining);
      if (skip > 0) {
        RETURN_IF_ERROR(w.Skip(skip));
        remaining -= skip;
        continue;
      }
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(chunk)));
    ASSIGN_OR_RETURN(auto r, src(buf.data(), want));
    std::size_t got = r;
    if (got == 0) return ErrEOF();
    got = std::min(got, want);
    RETURN_IF_ERROR(w.Write(buf.data(), got));
    remaining -= static_cast<std::int64_t>(got);
  }
  // fchmod ignores the file-creation mask, so the exact permission bits are set even where
  // creating the file lost some.
  if (!modeSet && ::fchmod(fd, perm) != 0) return PathError("chmod", target, errno);
  return Error();
}

// The last read of a stream may be short and set its fail bit, yet the bytes it got are still
// passed on. Only a read with no bytes and the bad bit set is an error; one with no bytes at the
// end gives 0.
Error WriteToStagingDirectory(std::string_view path, std::istream& src, std::int64_t size, FileMode mode) {
  ReadFn fn = [&src](char* buf, std::size_t n) -> Result<std::size_t> {
    src.read(buf, static_cast<std::streamsize>(n));
    std::streamsize got = src.gcount();
    if (got == 0 && src.bad()) return Error::New("read error");
    return static_cast<std::size_t>(got);
  };
  return WriteToStagingDirectory(path, fn, size, mode);
}

Result<std::string> ReadFromStagingDirectory(std::string_view path) {
  ASSIGN_OR_RETURN(auto p, contained(path));
  auto fi = kestrix::Lstat(p);
  RETURN_IF_ERROR(fi);
  // A link is not followed: its content is given as an empty string.
  if (fi->Mode & ModeSymlink) return std::string();
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PathError("open", p, errno);
  File f(fd, p);
  std::string out;
  // The size only saves reallocations; the loop reads until the end whatever it says.
  if (fi->Size > 0) out.reserve(static_cast<std::size_t>(fi->Size));
  char buf[65536];
  for (;;) {
    ASSIGN_OR_RETURN(auto r, f.Read(buf, sizeof buf));
    if (r == 0) break;
    out.append(buf, r);
  }
  return out;
}

Result<std::unique_ptr<File>> Open(std::string_view path) {
  ASSIGN_OR_RETURN(auto p, contained(path));
  // Non-blocking, so that a named pipe without a writer cannot hold the open.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PathError("open", p, errno);
  return std::make_unique<File>(fd, p);
}

Result<FileInfo> Lstat(std::string_view path) {
  ASSIGN_OR_RETURN(auto p, contained(path));
  return kestrix::Lstat(p);
}

// Lists the names with their types, sorted by name and without "." and "..". Types come from the
// directory entries, with a stat only where the entry does not name one.
Result<std::vector<DirEntry>> ReadDir(std::string_view path) {
  ASSIGN_OR_RETURN(auto p, contained(path));
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", p, errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return PathError("fdopendir", p, err);
  }
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        int err = errno;
        ::closedir(d);
        return PathError("readdirent", p, err);
      }
      break;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    DirEntry de;
    de.Name = n;
    mode_t m = 0;
    switch (e->d_type) {
      case DT_DIR: m = S_IFDIR; break;
      case DT_REG: m = S_IFREG; break;
      case DT_LNK: m = S_IFLNK; break;
      case DT_FIFO: m = S_IFIFO; break;
      case DT_SOCK: m = S_IFSOCK; break;
      case DT_BLK: m = S_IFBLK; break;
      case DT_CHR: m = S_IFCHR; break;
      default: {
        struct stat st {};
        // An entry that cannot be examined, such as one removed meanwhile, is left out instead of
        // failing the listing.
        if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        m = st.st_mode;
      }
    }
    de.Type = FileModeFromStat(m & S_IFMT) & ModeType;
    out.push_back(std::move(de));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

// Resolves the links of a staged path and gives the result relative to the root, with a leading
// slash. The path must exist, since realpath fails otherwise.
Result<std::string> EvalSymlinks(std::string_view path) {
  auto [root, resolvedRoot] = rootAndResolved();
  std::string joined = strutils::Join(root, path);
  char* r = ::realpath(joined.c_str(), nullptr);
  if (r == nullptr) return PathError("lstat", joined, errno);
  std::string res = r;
  std::free(r);
  // The root itself may lie below a linked directory (a linked home), so the
  // resolved form of the root counts as well.
  for (const std::string* base : {&root, &resolvedRoot}) {
    if (base->empty()) continue;
    if (res == *base) return std::string("/");
    // The slash test keeps a sibling with a longer name out: for a root /w/c1, /w/c1/a gives "/a",
    // but /w/c12/a does not match.
    if (res.size() > base->size() && res.compare(0, base->size(), *base) == 0 && res[base->size()] == '/') {
      return "/" + res.substr(base->size() + 1);
    }
  }
  return Errorf("symlink: %s points to outside of staging directory: %s", path, res);
}

namespace {

// Compares text only, so p must come with its dot-dot parts already resolved. The root itself
// counts as inside.
bool inside(const std::string& root, const std::string& p) {
  return !root.empty() && (p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 &&
                                         p[root.size()] == '/'));
}

enum class LinkOp { Hard, Symbolic };

// Shared by both link kinds. Both locations are checked before anything is made on disk, missing
// parent directories are created, and a name already taken is left alone and counts as success.
Error createLink(std::string_view linkPath, std::string_view targetPath, LinkOp op) {
  if (state().deleted) return ErrStagingDirectoryDeleted();
  std::string root = rootPath();
  std::string linkLoc = strutils::Join(root, linkPath);
  std::string targetLoc = strutils::Join(root, targetPath);
  if (!inside(root, targetLoc)) {
    return Errorf("link target: %s for link %s points to outside of staging dir: %s, skipping", targetPath, linkPath,
                  targetLoc);
  }
  // The link's own name comes from the image too; it must not land outside.
  if (!inside(root, linkLoc)) {
    return Errorf("link: %s points to outside of staging dir: %s, skipping", linkPath, linkLoc);
  }
  if (Error e = mkdirAll(strutils::Dir(linkLoc), 0700)) {
    return Errorf("failed to create directory for link %s: %v", linkPath, e);
  }
  struct stat st {};
  // lstat looks at the name itself, so a dangling link there also counts as taken.
  if (::lstat(linkLoc.c_str(), &st) == 0) {
    logger::Debug(Sprintf("file already exists at link destination: %s, skipping", linkLoc));
    return Error();
  }
  // A symbolic link stores the full path below the staging root, not the target text from the
  // image.
  int rc = op == LinkOp::Hard ? ::link(targetLoc.c_str(), linkLoc.c_str()) : ::symlink(targetLoc.c_str(), linkLoc.c_str());
  if (rc != 0) {
    Error cause = PathError(op == LinkOp::Hard ? "link" : "symlink", targetLoc + " " + linkLoc, errno);
    return Errorf("failed to create link: %s -> %s: %v", linkPath, targetPath, cause);
  }
  return Error();
}

}  // namespace

Error CreateHardLink(std::string_view linkPath, std::string_view targetPath) {
  // Checked first so that a missing or outside target is reported before createLink makes any
  // directories.
  RETURN_IF_ERROR(Lstat(targetPath)) << "failed to create hard link " << linkPath;
  return createLink(linkPath, targetPath, LinkOp::Hard);
}

Error CreateSymbolicLink(std::string_view linkPath, std::string_view linkTarget) {
  std::string t = strutils::Clean(linkTarget);
  // A relative target counts from the link's own directory: "b" for the link /usr/lib/a becomes
  // /usr/lib/b, which createLink then places below the root.
  if (!strutils::IsAbs(t)) t = strutils::Join(strutils::Dir(linkPath), t);
  return createLink(linkPath, t, LinkOp::Symbolic);
}

// Takes a file or an empty directory; a directory with entries gives an error.
Error RemoveFromStagingDirectory(std::string_view path) {
  ASSIGN_OR_RETURN(auto p, contained(path));
  if (::remove(p.c_str()) != 0) return PathError("remove", p, errno);
  return Error();
}

Error DeleteStagingDirectory() {
  // The run's end and the signal watcher may both get here: one removes,
  // the other finds it gone.
  static std::mutex once;
  std::lock_guard<std::mutex> serial(once);
  std::string root = rootPath();
  // The flag alone is not enough: it stays set after a failed deletion, so the root must also be
  // gone. Otherwise a second call tries again.
  if (!root.empty() && state().deleted && ::access(root.c_str(), F_OK) != 0 && errno == ENOENT) return Error();
  logger::Info("deleting staging directory; please wait");
  if (!root.empty()) {
    // Set before the removal starts, so that new writes and links are refused while the tree is
    // taken down.
    state().deleted = true;
    // A write that was already under way may add an entry while the tree is
    // removed; a second pass takes it too.
    Error err;
    for (int attempt = 0; attempt < 5; ++attempt) {
      err = RemoveTree(root);
      if (!err) break;
    }
    // Returning here keeps the owner record, so that a later run can still recognize the remains
    // as a leftover.
    if (err) return err;
    ::unlink(OwnerRecordPath(root).c_str());
  }
  logger::Info("deleted staging directory: ", root);
  return Error();
}

}  // namespace kestrix::stagingdir
