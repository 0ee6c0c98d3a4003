#include "internal/stagingdir/removetree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/common/fs.h"

namespace kestrix::stagingdir {

namespace {

// Enough threads to keep the disk's queue busy with discards; they wait
// rather than compute, so more than the cores pay off.
constexpr unsigned kDefaultThreads = 32;
// Files of one directory are handed out in batches of this many, so that a
// directory of thousands of files is removed by all threads.
constexpr std::size_t kBatch = 48;
constexpr std::size_t kDentsBuffer = 1 << 16;

struct Dir {
  Dir* parent = nullptr;
  std::string name;  // in the parent; the whole path for the top
  int fd = -1;
  bool keep = false;  // could not be opened: not removed itself
  // The scan itself plus every task and subdirectory not yet finished.
  std::atomic<int> pending{1};
};

struct Task {
  Dir* dir = nullptr;
  bool scan = true;                // read the directory; else unlink names
  std::vector<std::string> names;  // files to unlink
};

// The names in an open directory, split into directories and the rest.
// Gives 0 or the error number of the reading.
int listDir(int fd, std::vector<std::string>& files, std::vector<std::string>& dirs) {
  thread_local std::vector<char> buf(kDentsBuffer);
  for (;;) {
    ssize_t n = ::getdents64(fd, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t off = 0; off < n;) {
      auto* e = reinterpret_cast<dirent64*>(buf.data() + off);
      off += e->d_reclen;
      const char* s = e->d_name;
      if (s[0] == '.' && (s[1] == '\0' || (s[1] == '.' && s[2] == '\0'))) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, s, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
      }
      (type == DT_DIR ? dirs : files).emplace_back(s);
    }
  }
}

// One descriptor at a time, by path: for the parts of a tree too deep to
// keep a descriptor open per level.
Error removeByPath(const std::string& top) {
  std::string p = top;
  for (;;) {
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return PathError("open", p, errno);
      // Gone already (another remover): on with its parent.
      if (p == top) return {};
      p.resize(p.rfind('/'));
      continue;
    }
    std::vector<std::string> files, dirs;
    int err = listDir(fd, files, dirs);
    if (err == ENOENT) err = 0;
    for (const auto& f : files) {
      if (err == 0 && ::unlinkat(fd, f.c_str(), 0) != 0 && errno != ENOENT) err = errno;
    }
    ::close(fd);
    if (err != 0) return PathError("unlinkat", p, err);
    if (!dirs.empty()) {
      p += "/" + dirs.front();
      continue;
    }
    if (::rmdir(p.c_str()) != 0 && errno != ENOENT) return PathError("unlinkat", p, errno);
    if (p == top) return {};
    p.resize(p.rfind('/'));
  }
}

// Directories held open at once; the rest of a deeper tree goes by path.
std::size_t maxOpenDirs() {
  struct rlimit lim {};
  rlim_t cur = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
  return static_cast<std::size_t>(std::clamp<rlim_t>(cur / 4, 8, 1024));
}

class Remover {
 public:
  Error Run(const std::string& path, unsigned threads) {
    auto* top = new Dir;
    top->name = path;
    // The top alone first: a missing path, a file or a small directory needs
    // no helpers.
    scan(top);
    {
      std::lock_guard<std::mutex> l(mu_);
      if (stack_.empty()) return first_;
    }
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads still remove everything
      }
    }
    work();
    for (auto& t : helpers) t.join();
    std::lock_guard<std::mutex> l(mu_);
    return first_;
  }

 private:
  void push(Task t) {
    {
      std::lock_guard<std::mutex> l(mu_);
      stack_.push_back(std::move(t));
      ++outstanding_;
    }
    cv_.notify_one();
  }

  void work() {
    for (;;) {
      Task t;
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [this] { return !stack_.empty() || outstanding_ == 0; });
        if (stack_.empty()) return;
        // Newest first: the tree is taken depth first, which keeps few
        // directories open at a time.
        t = std::move(stack_.back());
        stack_.pop_back();
      }
      if (t.scan) {
        scan(t.dir);
      } else {
        unlinkNames(t.dir, t.names);
      }
      bool done = false;
      {
        std::lock_guard<std::mutex> l(mu_);
        done = --outstanding_ == 0;
      }
      if (done) cv_.notify_all();
    }
  }

  static std::string pathOf(const Dir* d, std::string_view name = {}) {
    std::string p = d->name;
    for (const Dir* a = d->parent; a != nullptr; a = a->parent) p = a->name + "/" + p;
    if (!name.empty()) p += "/" + std::string(name);
    return p;
  }

  void fail(const char* op, const Dir* d, std::string_view name, int err) {
    failWith(PathError(op, pathOf(d, name), err));
  }
  void failWith(Error e) {
    std::lock_guard<std::mutex> l(mu_);
    if (!first_) first_ = std::move(e);
  }

  void subdir(Dir* d, std::string name) {
    auto* c = new Dir;
    c->parent = d;
    c->name = std::move(name);
    d->pending.fetch_add(1);
    push(Task{c, true, {}});
  }

  void scan(Dir* d) {
    if (openDirs_.fetch_add(1) >= maxOpen_) {
      openDirs_.fetch_sub(1);
      d->keep = true;
      if (Error e = removeByPath(pathOf(d))) failWith(std::move(e));
      release(d);
      return;
    }
    const int at = d->parent != nullptr ? d->parent->fd : AT_FDCWD;
    d->fd = ::openat(at, d->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d->fd < 0) {
      int err = errno;
      openDirs_.fetch_sub(1);
      d->keep = true;
      if (d->parent == nullptr && (err == ENOTDIR || err == ELOOP)) {
        // The top is a file or a link: removed as it is.
        if (::unlink(d->name.c_str()) != 0 && errno != ENOENT) fail("unlinkat", d, {}, errno);
      } else if (err != ENOENT) {
        fail("open", d, {}, err);
      }
      release(d);
      return;
    }
    // The whole listing first: removing while the directory is still read
    // could make the reading skip entries.
    std::vector<std::string> files, dirs;
    // A directory that another remover took meanwhile reads as gone.
    if (int err = listDir(d->fd, files, dirs); err != 0 && err != ENOENT) fail("readdirent", d, {}, err);
    for (auto& name : dirs) subdir(d, std::move(name));
    // Batches for the other threads; the last one is done here.
    while (files.size() > kBatch) {
      std::vector<std::string> batch(std::make_move_iterator(files.end() - kBatch),
                                     std::make_move_iterator(files.end()));
      files.resize(files.size() - kBatch);
      d->pending.fetch_add(1);
      push(Task{d, false, std::move(batch)});
    }
    unlinkNames(d, files);
  }

  // Takes one pending count of d.
  void unlinkNames(Dir* d, const std::vector<std::string>& names) {
    for (const auto& n : names) {
      if (::unlinkat(d->fd, n.c_str(), 0) == 0) continue;
      int err = errno;
      if (err == ENOENT) continue;
      if (err == EISDIR) {
        subdir(d, n);  // turned into a directory since it was listed
        continue;
      }
      fail("unlinkat", d, n, err);
    }
    release(d);
  }

  void release(Dir* d) {
    while (d != nullptr && d->pending.fetch_sub(1) == 1) {
      if (d->fd >= 0) {
        ::close(d->fd);
        openDirs_.fetch_sub(1);
      }
      Dir* parent = d->parent;
      if (!d->keep) {
        int rc = parent != nullptr ? ::unlinkat(parent->fd, d->name.c_str(), AT_REMOVEDIR)
                                   : ::rmdir(d->name.c_str());
        if (rc != 0 && errno != ENOENT) fail("unlinkat", d, {}, errno);
      }
      delete d;
      d = parent;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Task> stack_;
  std::size_t outstanding_ = 0;  // tasks queued or running
  Error first_;
  std::atomic<std::size_t> openDirs_{0};
  const std::size_t maxOpen_ = maxOpenDirs();
};

}  // namespace

Error RemoveTree(const std::string& path, unsigned threads) {
  if (path.empty()) return {};
  Remover r;
  return r.Run(path, threads == 0 ? kDefaultThreads : threads);
}

}  // namespace kestrix::stagingdir
