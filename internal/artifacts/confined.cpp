/*
 * Resolves a path element by element on directory descriptors instead of handing it whole to the
 * kernel. A queue holds the names still to visit and a stack holds the directories entered so far.
 * A followed link puts its target's elements at the front of the queue, and ".." pops the stack.
 * The last name, or the directory on top when none is left, is opened with the caller's flags.
 */
#include "internal/artifacts/confined.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace kestrix::artifacts {

namespace {

// Pushes the elements of path in front of todo, dropping empty and "." ones.
void PushFront(std::deque<std::string>& todo, std::string_view path) {
  // Gathered first and inserted as one block to keep their order: "a/./b//c" puts a, b, c ahead of
  // what already waits.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view el = path.substr(start, slash - start);
    if (!el.empty() && el != ".") parts.emplace_back(el);
    start = slash + 1;
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

}  // namespace

Result<uniqueFd> OpenConfined(const std::string& root, std::string_view rel, int flags, bool followFinal,
                              const std::string& op, const std::string& hostPath, const std::string& hostRoot) {
  int rootFd = openAtRetry(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY);
  if (rootFd < 0) return PathError(op, hostPath, errno);
  // dirs[0] is the mount point; the rest are the directories walked into.
  std::vector<uniqueFd> dirs;
  dirs.emplace_back(rootFd);
  std::deque<std::string> todo;
  PushFront(todo, rel);
  int hops = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == "..") {
      if (dirs.size() > 1) dirs.pop_back();
      continue;
    }
    bool last = todo.empty();
    // O_PATH with O_NOFOLLOW gives a descriptor of the link itself, so fstat and readlinkat below
    // look at the same object.
    uniqueFd el(openAtRetry(dirs.back().get(), name.c_str(), O_PATH | O_NOFOLLOW));
    if (el.get() < 0) return PathError(op, hostPath, errno);
    struct stat st {};
    if (::fstat(el.get(), &st) != 0) return PathError(op, hostPath, errno);
    if (S_ISLNK(st.st_mode) && (!last || followFinal)) {
      if (++hops > kMaxSymlinkHops) return PathError(op, hostPath, ELOOP);
      // One byte more than the reported length: a result that fills the buffer may be cut, so the
      // loop doubles it and reads again.
      std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
      ssize_t n;
      for (;;) {
        n = ::readlinkat(el.get(), "", target.data(), target.size());
        if (n < 0) return PathError(op, hostPath, errno);
        if (static_cast<std::size_t>(n) < target.size()) break;
        target.resize(target.size() * 2);
      }
      target.resize(static_cast<std::size_t>(n));
      if (target.empty()) return PathError(op, hostPath, ENOENT);
      // The check for '/' keeps a hostRoot of "/mnt/a" from matching "/mnt/ab/x".
      if (!hostRoot.empty() && target.starts_with(hostRoot) &&
          (target.size() == hostRoot.size() || target[hostRoot.size()] == '/')) {
        target = "/" + target.substr(hostRoot.size());
      }
      if (target.front() == '/') dirs.resize(1);
      PushFront(todo, target);
      continue;
    }
    if (last) {
      if ((flags & O_PATH) != 0) return el;
      // An O_PATH descriptor cannot be read, so the name is opened again; O_NOFOLLOW makes this
      // fail if a link has taken its place.
      int fd = openAtRetry(dirs.back().get(), name.c_str(), flags | O_NOFOLLOW);
      if (fd < 0) return PathError(op, hostPath, errno);
      return uniqueFd(fd);
    }
    if (!S_ISDIR(st.st_mode)) return PathError(op, hostPath, ENOTDIR);
    dirs.push_back(std::move(el));
  }
  // The path names a directory already open (the mount point, or after "..").
  int fd = openAtRetry(dirs.back().get(), ".", flags & ~O_NOFOLLOW);
  if (fd < 0) return PathError(op, hostPath, errno);
  return uniqueFd(fd);
}

}  // namespace kestrix::artifacts
