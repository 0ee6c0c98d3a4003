/*
 * Builds a walker from roots, exclusions and limits, and turns the roots into one list of reported
 * paths. Walk orders and resolves the roots; a directory goes through walkRoot to the recursive
 * visitDirectory, while another kind of root is listed directly. Below a root,
 * shouldSkipDirectoryTraversal decides on an entry before list records it, and read errors go to
 * handleError, which decides whether the walk continues. With several roots, list also keeps the
 * records from which Walk merges duplicates at the end. All this state sits in the DirWalker
 * object, so one walker runs one walk at a time.
 */
#include "internal/dirwalk/dirwalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::dirwalk {

// The cause is built from op_ and path_ because the arguments have been moved out by then. Members
// are initialised in declaration order, so op_ and path_ must stay declared before cause_.
PathErrno::PathErrno(std::string op, std::string path, int errnum)
    : op_(std::move(op)), path_(std::move(path)), errno_(errnum), cause_(PathError(op_, path_, errnum)) {}

std::string PathErrno::Message() const { return cause_.Message(); }

Error NewPathErrno(std::string op, std::string path, int errnum) {
  return Error::Make<PathErrno>(std::move(op), std::move(path), errnum);
}

bool isRecoverableFilesystemError(const Error& err) {
  // As also finds a PathErrno inside a wrapping error, so added context does not change the
  // verdict. An empty error or one of another type is not recoverable.
  const auto* pe = err.As<PathErrno>();
  if (pe == nullptr) return false;
  switch (pe->Errno()) {
    case EIO: case ENOTDIR: case ENOENT: case ELOOP: case ENAMETOOLONG: case ESTALE:
    case EACCES: case EINVAL: case EBUSY: case EPERM: case EISDIR: case ETXTBSY:
      return true;
    default:
      return false;
  }
}

int getDepthOfFilepath(std::string_view path) {
  std::string c = strutils::Clean(path);
  if (c == "/") return 0;
  int n = static_cast<int>(std::count(c.begin(), c.end(), '/'));
  // Elements of an absolute path equal its separators; a relative path has
  // one element more than separators.
  return c[0] == '/' ? n : n + 1;
}

std::string normalizePath(std::string_view path) {
  // Clean runs before the backslashes are turned, so "C:\Hives\" is a single element to it and
  // keeps its trailing slash: the result is "C:/Hives/".
  std::string c = strutils::Clean(path);
  std::replace(c.begin(), c.end(), '\\', '/');
  return c;
}

namespace {

bool isDriveRoot(std::string_view p) {
  if (p.size() == 2 || (p.size() == 3 && p[2] == '/')) return p[1] == ':';
  return false;
}

std::string absoluteForm(const std::string& p) {
  auto a = strutils::Abs(p);
  return a.ok() ? a.value() : p;
}

// Appends one name to a clean path ("/" and "." handled like a join).
void pushName(std::string& path, std::string_view name) {
  // The root "." is replaced by the name, giving "a" and not "./a"; visitDirectory has to undo
  // this case separately. The path must not be empty, since its last character is read below.
  if (path == ".") {
    path.assign(name);
  } else {
    if (path.back() != '/') path.push_back('/');
    path.append(name);
  }
}

}  // namespace

template <class... A>
void DirWalker::debugPathf(std::string_view format, const A&... args) const {
  if (shouldDebugFilePaths) logger::Debug(Sprintf(format, args...));
}

Result<std::unique_ptr<DirWalker>> NewDirWalker(std::vector<std::string> roots, int maxDirDepth,
                                                const std::vector<std::string>& exclusions, std::int64_t maxFileSize,
                                                std::vector<std::string> excludeSuffixes,
                                                bool shouldDebugFilePaths) {
  auto w = std::unique_ptr<DirWalker>(new DirWalker());
  for (auto& r : roots) {
    if (!r.empty()) w->requiredDirectoryPaths.push_back(strutils::Clean(r));
  }
  if (w->requiredDirectoryPaths.empty()) return Error::New("expected target directory but have empty string");
  for (const auto& e : exclusions) {
    if (strutils::Trim(e).empty()) continue;
    // Each kept exclusion is stored both as given and normalised. filesToSkip is therefore empty
    // exactly when there are no exclusions, which the exclusion tests use as their quick exit.
    w->filesToSkip.insert(e);
    w->normalizedExclusions.insert(normalizePath(e));
  }
  // For a clean path without backslashes the raw and the normalised lookup have the same key, so
  // the union answers both at once.
  w->anyExclusion_ = w->filesToSkip;
  w->anyExclusion_.insert(w->normalizedExclusions.begin(), w->normalizedExclusions.end());
  w->maxDirDepth = maxDirDepth;
  w->maxFileSize = maxFileSize;
  w->excludeSuffixes = std::move(excludeSuffixes);
  w->shouldDebugFilePaths = shouldDebugFilePaths;
  return w;
}

// Tries the path as given, then its normalised form, then its ancestors from the nearest up. With
// "/r/skip" excluded, "/r/skip/x" misses both direct lookups and matches at its first parent.
bool DirWalker::isPathExcluded(std::string_view path) const {
  if (filesToSkip.empty()) return false;
  std::string p(path);
  if (filesToSkip.count(p) != 0) return true;
  std::string cur = normalizePath(path);
  if (normalizedExclusions.count(cur) != 0) return true;
  for (;;) {
    std::string parent = normalizePath(strutils::Dir(cur));
    // These stops come before the lookup, so an exclusion of "/" or "." matches only that path
    // itself and not everything below it.
    if (parent == cur || parent == "." || parent == "/" || isDriveRoot(parent)) return false;
    if (normalizedExclusions.count(parent) != 0) return true;
    cur = std::move(parent);
  }
}

// plainChild: the path is clean, has no backslash, and its parent directory
// passed this test, so only the path itself can still be excluded.
bool DirWalker::shouldSkipDirectoryTraversal(const std::string& reported, const std::string& abs, int relDepth,
                                             bool plainChild) {
  if (checkVisited_ && visitedDirs.count(reported) != 0) return true;
  if (!filesToSkip.empty()) {
    bool excluded = plainChild ? anyExclusion_.count(reported) != 0 : isPathExcluded(reported);
    if (excluded) {
      logger::Info(Sprintf("skipping excluded path: %q", reported));
      return true;
    }
  }
  // Both 0 and -1 mean no limit. With limit 1 the root (0) and its children (1) pass and
  // grandchildren (2) stop here; -2 is below 0 and stops even the root.
  if (maxDirDepth != 0 && maxDirDepth != -1 && maxDirDepth < relDepth) {
    debugPathf("reached maximum directory traversal depth (%d); skipping: %q", maxDirDepth, reported);
    return true;
  }
  // A root is exempt from the suffixes. Below it the whole reported path is compared, so an empty
  // suffix matches every entry.
  if (relDepth <= 0) return false;
  for (const auto& s : excludeSuffixes) {
    if (reported.ends_with(s)) {
      debugPathf("path %q matches excluded suffix %q; skipping", reported, s);
      return true;
    }
  }
  return false;
}

void DirWalker::list(const std::string& abs, const std::string& reported, bool isDir) {
  fileList.push_back(reported);
  // The absolute forms only tell apart the paths several roots reach.
  if (!recordVisited_) return;
  // Brings the two lists back in step at the first relative entry. If three absolute paths came
  // before, fileList now holds four and fileListAbs_ none; it grows to three empty strings and the
  // push below lands at index 3.
  if (relativeRoot_ && fileListAbs_.size() + 1 < fileList.size()) fileListAbs_.resize(fileList.size() - 1);
  if (relativeRoot_) {
    fileListAbs_.push_back(abs);
  } else if (!fileListAbs_.empty()) {
    fileListAbs_.emplace_back();
  }
  if (isDir && recordVisited_) visitedDirs.insert(reported);
}

// An empty Error tells the caller to go on; anything else ends the walk. Permission is tested
// first because EACCES is also on the recoverable list and would otherwise be warned about path by
// path.
Error DirWalker::handleError(const std::string& path, const Error& err) {
  if (err.Is(ErrPermission())) {
    // Counted, and told once at the end of the walk.
    ++unreadable_;
    logger::Debug(Sprintf("dirwalk failed to access path=%q: %v", path, err));
    return Error();
  }
  if (isRecoverableFilesystemError(err)) {
    logger::Warn(Sprintf("skipping inaccessible path %q: %v", path, err));
    return Error();
  }
  return err;
}

namespace {

struct Entry {
  std::uint64_t key;  // the name's first 8 bytes, big-endian, zero-padded
  std::uint32_t off;
  std::uint32_t len;
  unsigned char type;  // DT_* value
  bool sized;
  std::int64_t size;
};

// Orders names as their bytes compare: most names differ within their first
// 8 bytes, so most comparisons are one integer compare.
std::uint64_t nameKey(const char* n, std::size_t len) {
  // The name "ab" gives 0x6162000000000000. Bytes are taken as unsigned so that those from 0x80 up
  // sort after ASCII, and the zero padding puts a short name before a longer one that begins with
  // it.
  std::uint64_t k = 0;
  for (std::size_t i = 0; i < 8; ++i) k = (k << 8) | (i < len ? static_cast<unsigned char>(n[i]) : 0u);
  return k;
}

unsigned char typeFromMode(mode_t m) {
  switch (m & S_IFMT) {
    case S_IFDIR: return DT_DIR;
    case S_IFREG: return DT_REG;
    case S_IFLNK: return DT_LNK;
    case S_IFIFO: return DT_FIFO;
    case S_IFSOCK: return DT_SOCK;
    case S_IFBLK: return DT_BLK;
    case S_IFCHR: return DT_CHR;
    default: return DT_UNKNOWN;
  }
}

}  // namespace

// Lists the entries of one directory that was itself listed, then handles
// each in name order. The directory is read whole and closed before any
// descent, so one descriptor is open at a time whatever the depth.
Error DirWalker::visitDirectory(std::string& path, std::string& abs, int relDepth, bool plain) {
  if (ctx_ != nullptr) {
    RETURN_IF_ERROR(ctx_->Err());
  }
  std::string names;
  std::vector<Entry> entries;
  Error readErr;
  {
    // A directory replaced by a link since it was listed is refused at open, with an error that
    // counts as recoverable. Only a root that Walk resolved as a link is opened through it.
    const int nofollow = relDepth == 0 && rootIsLink_ ? 0 : O_NOFOLLOW;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | nofollow | O_CLOEXEC);
    if (fd < 0) {
      readErr = NewPathErrno("open", path, errno);
    } else {
      // On success d owns fd and closedir releases both. On failure fd still has to be closed
      // here, after errno has been saved.
      DIR* d = ::fdopendir(fd);
      if (d == nullptr) {
        readErr = NewPathErrno("fdopendir", path, errno);
        ::close(fd);
      } else {
        const bool needSize = maxFileSize > 0;
        for (;;) {
          // readdir returns null both at the end and on failure; only errno tells them apart, so
          // it must be zero before the call.
          errno = 0;
          dirent* e = ::readdir(d);
          if (e == nullptr) {
            if (errno != 0) readErr = NewPathErrno("readdirent", path, errno);
            break;
          }
          const char* n = e->d_name;
          if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
          std::size_t len = std::strlen(n);
          Entry ent{nameKey(n, len), static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(len),
                    e->d_type, false, 0};
          // The stat is made only when the type is unknown or a size limit needs the size. If it
          // fails for a known regular file, the entry is kept with sized false and the limit is
          // not applied to it.
          if (ent.type == DT_UNKNOWN || (ent.type == DT_REG && needSize)) {
            struct stat st {};
            if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
              ent.type = typeFromMode(st.st_mode);
              ent.sized = true;
              ent.size = st.st_size;
            } else if (ent.type == DT_UNKNOWN) {
              continue;  // gone since it was read
            }
          }
          names.append(n, len);
          entries.push_back(ent);
        }
        ::closedir(d);
      }
    }
  }
  // After a tolerated error the walk goes on with the entries read so far, possibly none.
  if (readErr) {
    RETURN_IF_ERROR(handleError(path, readErr));
  }
  std::sort(entries.begin(), entries.end(), [&names](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    return std::string_view(names.data() + a.off, a.len) < std::string_view(names.data() + b.off, b.len);
  });

  // The whole recursion shares the path and abs buffers: a child's name is appended, used and cut
  // off again at these lengths. Any new way to reach the next entry must pass the restoring code
  // at the end of the loop.
  const std::size_t pathLen = path.size(), absLen = abs.size();
  const bool dot = path == ".";
  const int childDepth = relDepth + 1;
  for (const Entry& ent : entries) {
    std::string_view name(names.data() + ent.off, ent.len);
    pushName(path, name);
    if (relativeRoot_) pushName(abs, name);
    const std::string& absRef = relativeRoot_ ? abs : path;
    const bool childPlain = plain && name.find('\\') == std::string_view::npos;
    const bool isDir = ent.type == DT_DIR;
    debugPathf("dirwalk visiting %s path=%q", isDir ? "directory" : "file", path);

    if (!shouldSkipDirectoryTraversal(path, absRef, childDepth, childPlain)) {
      if (isDir) {
        // Listed before the descent, so a directory precedes its contents and stays in the list
        // even when it cannot be opened.
        list(absRef, path, true);
        RETURN_IF_ERROR(visitDirectory(path, abs, childDepth, childPlain));
      } else if (ent.type == DT_REG) {
        if (maxFileSize > 0 && ent.sized && ent.size > maxFileSize) {
          logger::Warn(Sprintf("Skipping large file %q - size: %d bytes (max: %d bytes)", path, ent.size, maxFileSize));
        } else {
          list(absRef, path, false);
        }
      }
    }
    if (dot) {
      path.assign(".");
    } else {
      path.resize(pathLen);
    }
    if (relativeRoot_) abs.resize(absLen);
  }
  return Error();
}

Error DirWalker::walkRoot(const std::string& root, const std::string& absRoot) {
  std::string path = root;
  std::string abs = absRoot;
  // A cleaned absolute root equals its absolute form; path then serves for both and abs is left
  // alone during the walk.
  relativeRoot_ = path != abs;
  const bool plain = root.find('\\') == std::string::npos;
  debugPathf("dirwalk visiting %s path=%q", "directory", path);
  // The root is tested in full: its ancestors above it may be excluded.
  if (shouldSkipDirectoryTraversal(path, abs, 0, false)) return Error();
  list(abs, path, true);
  return visitDirectory(path, abs, 0, plain);
}

Result<FileList> DirWalker::Walk(const Context& ctx) {
  ctx_ = &ctx;
  // Clears ctx_ on every way out, since the context is only borrowed from the caller.
  struct reset {
    const Context*& c;
    ~reset() { c = nullptr; }
  } resetCtx{ctx_};
  // Deepest roots first; a root without an absolute form keeps its place.
  struct Root {
    std::string path;
    bool hasAbs;
    std::size_t elems;
  };
  std::vector<Root> roots;
  for (const auto& r : requiredDirectoryPaths) {
    auto a = strutils::Abs(r);
    roots.push_back({r, a.ok(), a.ok() ? static_cast<std::size_t>(std::count(a->begin(), a->end(), '/')) + 1 : 0});
  }
  // Deeper roots go first to get their full depth limit. With "/r" and "/r/sub/deep" at limit 2,
  // starting at "/r" would mark "/r/sub/deep" visited at depth 2, and the second root would then
  // be skipped. A root without an absolute form ties with all others, which is not the ordering
  // std::sort requires, so adjacent swaps are used; they also keep equal depths in the given
  // order.
  auto deeper = [](const Root& a, const Root& b) { return a.hasAbs && b.hasAbs && a.elems > b.elems; };
  for (std::size_t i = 1; i < roots.size(); ++i) {
    for (std::size_t j = i; j > 0 && deeper(roots[j], roots[j - 1]); --j) std::swap(roots[j], roots[j - 1]);
  }
  requiredDirectoryPaths.clear();
  for (auto& r : roots) requiredDirectoryPaths.push_back(r.path);

  logger::Debug(Sprintf("dirwalk preparing to walk %d root path(s)", requiredDirectoryPaths.size()));
  unreadable_ = 0;
  recordVisited_ = requiredDirectoryPaths.size() > 1;
  for (std::size_t i = 0; i < requiredDirectoryPaths.size(); ++i) {
    const std::string& root = requiredDirectoryPaths[i];
    checkVisited_ = i > 0;
    std::string abs = absoluteForm(root);
    debugPathf("dirwalk evaluating root path: input=%q resolved=%q", root, abs);
    struct stat st {};
    if (::lstat(abs.c_str(), &st) != 0) {
      debugPathf("dirwalk unable to stat root path %q: %v", abs, NewPathErrno("lstat", abs, errno));
      continue;
    }
    rootIsLink_ = false;
    // Without FollowRootLinks a linked root is not a directory here and is listed as given. The
    // same happens when the target cannot be read, because st then still describes the link.
    if (followRootLinks_ && S_ISLNK(st.st_mode)) {
      struct stat target {};
      if (::stat(abs.c_str(), &target) == 0) {
        rootIsLink_ = true;
        st = target;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      depthBaseline = getDepthOfFilepath(abs);
      debugPathf("dirwalk starting traversal: root=%q baseline_depth=%d", abs, depthBaseline);
      Error err = walkRoot(root, abs);
      if (err) {
        if (err.Is(ErrPermission()) || isRecoverableFilesystemError(err)) {
          logger::Warn(Sprintf("skipping inaccessible directory %q: %v", root, err));
          continue;
        }
        fileList.clear();
        fileListAbs_.clear();
        return err;
      }
      debugPathf("dirwalk completed traversal for root=%q", abs);
    } else {
      debugPathf("dirwalk root path is a file: %q", root);
      // Only the exclusions apply to a root that is not a directory; depth, suffixes and size are
      // not consulted.
      if (isPathExcluded(root)) {
        logger::Info(Sprintf("skipping excluded path: %q", root));
      } else {
        relativeRoot_ = root != abs;
        list(abs, root, false);
        debugPathf("dirwalk queued file root path: %q", root);
      }
    }
  }

  if (unreadable_ > 0) {
    logger::Warn(Sprintf("skipped %d unreadable entries during the walk (their paths are logged at debug level)",
                         unreadable_));
  }
  FileList out;
  if (requiredDirectoryPaths.size() == 1) {
    // One root: every absolute path was visited once.
    out = std::move(fileList);
  } else {
    // Several roots may reach one path in different forms: one entry per
    // absolute path, the later visit giving the value.
    auto absAt = [this](std::uint32_t i) -> std::string_view {
      return i < fileListAbs_.size() && !fileListAbs_[i].empty() ? std::string_view(fileListAbs_[i]) : fileList[i];
    };
    std::vector<std::uint32_t> order(fileList.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stability keeps listing order among equal absolute paths. If "/t/r/a" (0), "/t/r/a/f" (1),
    // "r/a" (2) and "r/a/f" (3) were listed from "/t", the order is 0, 2, 1, 3; positions 0 and 1
    // are kept with the values of 2 and 3, giving "r/a", "r/a/f".
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return absAt(a) < absAt(b); });
    std::vector<bool> keep(fileList.size(), false);
    std::vector<std::uint32_t> valueOf(fileList.size());
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i;
      while (j + 1 < order.size() && absAt(order[j + 1]) == absAt(order[i])) ++j;
      keep[order[i]] = true;  // first position, last value
      valueOf[order[i]] = order[j];
      i = j + 1;
    }
    for (std::uint32_t i = 0; i < fileList.size(); ++i) {
      if (keep[i]) out.push_back(fileList[valueOf[i]]);
    }
  }
  fileList.clear();
  fileListAbs_.clear();
  return out;
}

}  // namespace kestrix::dirwalk
