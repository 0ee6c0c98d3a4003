/*
 * Gives the plug-in loader one way to read a tree, whether it lies on disk or in memory. Paths are
 * relative to the tree's root, "." being the root itself, and listings come sorted by name, so a
 * walk has the same order for both kinds. dirFS asks the system on each call and keeps only the
 * root path. memFS answers from a sorted map of path to text and may also carry bytecode and
 * records, in tables that the caller owns and must keep alive. The New functions at the end choose
 * between them.
 */
#include "internal/luaplugin/loader/pluginfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/strutils/filepath.h"

namespace kestrix::luaplugin::loader {
namespace {

// Plug-in sources are small; this bounds a file a tree may hand the loader.
constexpr std::size_t kMaxSourceBytes = 16u << 20;

class dirFS final : public PluginFS {
 public:
  explicit dirFS(std::string root) : root_(std::move(root)) {}

  Result<std::vector<TreeEntry>> ReadDir(const std::string& path) const override {
    std::string full = join(path);
    DIR* d = ::opendir(full.c_str());
    if (d == nullptr) return PathError("open", full, errno);
    std::vector<TreeEntry> out;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      bool isDir = false;
      struct stat st {};
      // stat follows links, so a link to a directory counts as a directory.
      if (::stat((full + "/" + name).c_str(), &st) == 0) isDir = S_ISDIR(st.st_mode);
      out.push_back({name, isDir});
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return PathError("readdir", full, err);
    // The system lists entries in no fixed order; sorting makes the walk, and with it the order of
    // warnings and plug-ins, repeatable.
    std::sort(out.begin(), out.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.Name < b.Name; });
    return out;
  }

  Result<std::string> ReadFile(const std::string& path) const override {
    std::string full = join(path);
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PathError("open", full, errno);
    struct stat st {};
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // read below. A directory can be opened for reading and is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Errorf("read %s: not a regular file", full);
    }
    // A file of exactly 16777216 bytes still passes. The check comes before the buffer is
    // allocated, so a huge file costs no memory.
    if (static_cast<std::size_t>(st.st_size) > kMaxSourceBytes) {
      ::close(fd);
      return Errorf("read %s: file is larger than %d bytes", full, kMaxSourceBytes);
    }
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    // The result is checked only after the close, so a failed read does not leak the descriptor.
    // The resize cuts the buffer to the bytes really read, should the file have shrunk since
    // fstat.
    auto n = ReadFullAt(fd, data.data(), data.size(), 0, full);
    ::close(fd);
    RETURN_IF_ERROR(n);
    data.resize(*n);
    return data;
  }

  // Gives the path with links resolved, relative to the tree's root, so that callers can compare
  // it with other tree paths.
  Result<std::string> RealPath(const std::string& path) const override {
    char buf[PATH_MAX];
    // The root is resolved too: if it is itself reached through a link, its unresolved form would
    // not match the start of the resolved file path. It is copied out because buf is used again.
    if (::realpath(root_.c_str(), buf) == nullptr) return PathError("realpath", root_, errno);
    std::string root = buf;
    std::string full = join(path);
    std::string resolved;
    if (::realpath(full.c_str(), buf) != nullptr) {
      resolved = buf;
    } else {
      // A missing file: resolve its directory, which must exist.
      std::string dir = strutils::Dir(full);
      // With root /t and a/b a link to /t/c, a missing a/b/x.lua becomes /t/c/x.lua and the result
      // is c/x.lua.
      if (::realpath(dir.c_str(), buf) == nullptr) return PathError("realpath", full, errno);
      resolved = strutils::Join(buf, strutils::Base(full));
    }
    ASSIGN_OR_RETURN(auto rel, strutils::Rel(root, resolved));
    // The slash in "../" matters: /u/x seen from /t is "../u/x" and is refused, while a name that
    // merely starts with two dots, such as "..x", is allowed.
    if (rel == ".." || rel.rfind("../", 0) == 0) return Errorf("%s resolves outside the plugin tree", path);
    return rel;
  }

 private:
  std::string join(const std::string& path) const { return path == "." ? root_ : root_ + "/" + path; }
  std::string root_;
};

// A tree without real directories: one exists only as the leading part of some file's path. The
// object must not be copied, since the copy's views would still point into the owned_ of the
// original.
class memFS final : public PluginFS {
 public:
  memFS(std::map<std::string, std::string> files, const std::map<std::string, PrecompiledChunk>* chunks,
        const std::map<std::string, RecordedCollector>* collectors, const std::map<std::string, RecordedScanner>* scanners)
      : owned_(std::move(files)), chunks_(chunks), collectors_(collectors), scanners_(scanners) {
    // The views point into the strings of owned_, not of the argument. They stay valid because a
    // map does not move its elements, and owned_ is declared before files_, so it is built first
    // and destroyed last.
    for (const auto& [p, data] : owned_) files_.emplace(p, data);
  }
  // Copies no text: owned_ stays empty and the views refer to the caller's data.
  memFS(std::map<std::string_view, std::string_view> files, const std::map<std::string, PrecompiledChunk>* chunks,
        const std::map<std::string, RecordedCollector>* collectors, const std::map<std::string, RecordedScanner>* scanners)
      : files_(files.begin(), files.end()), chunks_(chunks), collectors_(collectors), scanners_(scanners) {}

  Result<std::vector<TreeEntry>> ReadDir(const std::string& path) const override {
    // The closing slash keeps "a/b" from matching "a/bc/init.lua". The root's empty prefix matches
    // all keys.
    std::string prefix = path == "." ? "" : strutils::Clean(path) + "/";
    std::map<std::string, bool> names;
    // Keys with the same prefix stand next to each other in the sorted map, so the loop starts at
    // the first and ends at the first that differs.
    for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it) {
      std::string_view rest = it->first.substr(prefix.size());
      auto slash = rest.find('/');
      if (slash == std::string_view::npos) {
        names.emplace(rest, false);
      } else {
        // Assigns where the file case uses emplace: if a name occurs both as a file and as a
        // directory, directory wins in either order.
        names[std::string(rest.substr(0, slash))] = true;
      }
    }
    // No match means that the directory does not exist, as an empty one cannot be expressed. The
    // root is exempt, so an empty tree lists as empty without an error.
    if (names.empty() && !prefix.empty()) return PathError("open", path, ENOENT);
    std::vector<TreeEntry> out;
    for (const auto& [n, d] : names) out.push_back({n, d});
    return out;
  }

  Result<std::string> ReadFile(const std::string& path) const override {
    // Only the requested path is cleaned, so the keys must already be in clean form.
    auto it = files_.find(strutils::Clean(path));
    if (it == files_.end()) return PathError("open", path, ENOENT);
    return std::string(it->second);
  }

  // There are no links to follow, so cleaning the text is enough, and the file need not exist.
  Result<std::string> RealPath(const std::string& path) const override { return strutils::Clean(path); }

  std::optional<std::string_view> Precompiled(const std::string& path, const std::string& chunkName) const override {
    if (chunks_ == nullptr) return std::nullopt;
    auto it = chunks_->find(strutils::Clean(path));
    // Bytecode carries the chunk name it was compiled under, and Lua's messages show it. Under
    // another name the caller gets nothing and compiles the source.
    if (it == chunks_->end() || it->second.ChunkName != chunkName) return std::nullopt;
    return it->second.Bytecode;
  }

  // The directory is looked up exactly as given, without cleaning. The pointer leads into the
  // caller's table; null means no table or no record.
  const RecordedCollector* Recorded(const std::string& pluginDir) const override {
    if (collectors_ == nullptr) return nullptr;
    auto it = collectors_->find(pluginDir);
    return it == collectors_->end() ? nullptr : &it->second;
  }

  const RecordedScanner* RecordedDiscovery(const std::string& pluginDir) const override {
    if (scanners_ == nullptr) return nullptr;
    auto it = scanners_->find(pluginDir);
    return it == scanners_->end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, std::string> owned_;
  // Views of owned_ or of data that outlives the tree.
  std::map<std::string_view, std::string_view, std::less<>> files_;
  // Not owned, and each may be null when the tree carries no such data.
  const std::map<std::string, PrecompiledChunk>* chunks_;
  const std::map<std::string, RecordedCollector>* collectors_;
  const std::map<std::string, RecordedScanner>* scanners_;
};

}  // namespace

std::shared_ptr<PluginFS> NewDirFS(const std::string& root) { return std::make_shared<dirFS>(root); }
std::shared_ptr<PluginFS> NewMemFS(std::map<std::string, std::string> files) {
  return std::make_shared<memFS>(std::move(files), nullptr, nullptr, nullptr);
}
// For data that lives as long as the tree, such as constants in the program: neither the texts nor
// the tables are copied.
std::shared_ptr<PluginFS> NewStaticMemFS(std::map<std::string_view, std::string_view> files,
                                         const std::map<std::string, PrecompiledChunk>* chunks,
                                         const std::map<std::string, RecordedCollector>* collectors,
                                         const std::map<std::string, RecordedScanner>* scanners) {
  return std::make_shared<memFS>(std::move(files), chunks, collectors, scanners);
}
// Takes over the texts but keeps only pointers to the tables, which must outlive the tree.
std::shared_ptr<PluginFS> NewMemFS(std::map<std::string, std::string> files,
                                   const std::map<std::string, PrecompiledChunk>* chunks,
                                   const std::map<std::string, RecordedCollector>* collectors,
                                   const std::map<std::string, RecordedScanner>* scanners) {
  return std::make_shared<memFS>(std::move(files), chunks, collectors, scanners);
}

}  // namespace kestrix::luaplugin::loader
