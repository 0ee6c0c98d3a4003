/*
 * Implements sysInfoFS twice for tests. FixtureFS passes a path through Resolve, which walks the
 * links by hand because the kernel would start an absolute target at the host's own root; the
 * result is appended to root_ and opened on disk. Its Stat resolves just the parent folder, so a
 * link in last place stays visible, and ReadFile relies on that to apply its LinkRead mode. MemFS
 * answers from two maps that a test fills directly, and looks in errors before files.
 */
#pragma once
// Test views of a target: a fixture folder mapped to "/", and files held in memory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/systeminfo/systeminfo.h"
#include "internal/testutil/logcapture.h"
#include "pkg/logiface/logiface.h"

namespace kestrix::systeminfo::testing {

// How ReadFile treats a path whose last element is a symbolic link.
enum class LinkRead {
  Skip,     // no content and no error, as an image does
  Follow,   // resolved inside the root, as a volume does
  Refuse,   // an error that is not the not-found error
};

// "/x" is FIXTURE/x. Links are resolved inside the root: absolute targets
// start at the root and ".." never climbs above it.
class FixtureFS : public sysInfoFS, public SymlinkResolver {
 public:
  // With resolver false, EvalSymlinks fails, while the other methods go on resolving links as
  // before.
  explicit FixtureFS(std::string root, LinkRead mode = LinkRead::Skip, bool resolver = true)
      : root_(std::move(root)), mode_(mode), resolver_(resolver) {}

  Result<std::unique_ptr<std::istream>> Open(const std::string& path) override {
    ASSIGN_OR_RETURN(auto real, Resolve(path));
    auto in = std::make_unique<std::ifstream>(root_ + real, std::ios::binary);
    if (!*in) return PathError("open", path, errno);
    return std::unique_ptr<std::istream>(std::move(in));
  }
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override {
    ASSIGN_OR_RETURN(auto real, Resolve(path));
    std::error_code ec;
    std::vector<DirEntry> out;
    // A folder that cannot be opened sets ec and yields the end iterator, so the loop is skipped
    // and the error is returned after it.
    for (auto& e : std::filesystem::directory_iterator(root_ + real, ec)) {
      out.push_back({e.path().filename().string(), e.is_directory() ? ModeDir : 0});
    }
    if (ec) return PathError("open", path, ec.value());
    // Directory iteration has no fixed order; sorting by name gives a test the same list on every
    // machine.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
    return out;
  }
  Result<std::string> ReadFile(const std::string& path) override {
    // The mode applies to a link in last place; linked folders earlier in the path are followed in
    // every mode. A failing Stat is not returned, so the error comes from the resolving and
    // opening below.
    auto st = Stat(path);
    if (st.ok() && (st->Mode & ModeSymlink) != 0) {
      if (mode_ == LinkRead::Skip) return std::string();
      if (mode_ == LinkRead::Refuse) return Errorf("refusing to read %q: %s", path, "path resolves outside the artifact");
    }
    ASSIGN_OR_RETURN(auto real, Resolve(path));
    std::ifstream in(root_ + real, std::ios::binary);
    if (!in) return PathError("open", path, errno);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  Result<FileInfo> Stat(const std::string& path) override {
    // "/etc/os-release" splits into the parent "/etc", which is resolved, and the base
    // "os-release", which is not, so Lstat describes the link itself rather than its target.
    ASSIGN_OR_RETURN(auto parent, Resolve(Parent(path)));
    std::string base = path.substr(path.rfind('/') + 1);
    return Lstat(root_ + parent + (parent.ends_with('/') ? "" : "/") + base);
  }
  Result<std::string> EvalSymlinks(const std::string& path) override {
    if (!resolver_) return Error::New("no resolver");
    return Resolve(path);
  }

 private:
  static std::string Parent(const std::string& p) {
    auto i = p.rfind('/');
    return i == 0 || i == std::string::npos ? "/" : p.substr(0, i);
  }
  // The target path with every link resolved inside the root.
  Result<std::string> Resolve(const std::string& path, int depth = 0) {
    if (depth > 40) return Error::New("too many links");
    std::vector<std::string> done;
    std::vector<std::string> todo;
    std::stringstream ss(path);
    for (std::string part; std::getline(ss, part, '/');) {
      if (!part.empty()) todo.push_back(part);
    }
    // Reversed so that the next element is at the back, where it can be popped and where the parts
    // of a link target can be put in front of the rest.
    std::reverse(todo.begin(), todo.end());
    int links = 0;
    while (!todo.empty()) {
      std::string part = todo.back();
      todo.pop_back();
      if (part == ".") continue;
      if (part == "..") {
        if (!done.empty()) done.pop_back();
        continue;
      }
      std::string cur;
      for (auto& d : done) cur += "/" + d;
      cur += "/" + part;
      char buf[4096];
      ssize_t n = readlink((root_ + cur).c_str(), buf, sizeof buf);
      // readlink fails for ordinary entries and for missing ones. Both are kept as written, so a
      // missing path still resolves and the later open reports it.
      if (n < 0) {
        done.push_back(part);
        continue;
      }
      // Ends link cycles: the 41st link met in one walk is an error.
      if (++links > 40) return Error::New("too many links");
      std::string target(buf, static_cast<std::size_t>(n));
      // An absolute target restarts at the root. A relative one continues from the link's folder,
      // since the link's own name was never added to done.
      if (target.starts_with('/')) done.clear();
      std::vector<std::string> parts;
      std::stringstream ts(target);
      for (std::string t; std::getline(ts, t, '/');) {
        if (!t.empty()) parts.push_back(t);
      }
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
    }
    std::string out;
    for (auto& d : done) out += "/" + d;
    return out.empty() ? std::string("/") : out;
  }

  std::string root_;
  LinkRead mode_;
  bool resolver_;
};

// Files in memory; a path mapped to an Error fails with it.
class MemFS : public sysInfoFS {
 public:
  std::map<std::string, std::string> files;
  // An entry here wins over one in files for the same path, in Open, ReadFile and Stat alike.
  std::map<std::string, Error> errors;

  Result<std::unique_ptr<std::istream>> Open(const std::string& path) override {
    ASSIGN_OR_RETURN(auto c, ReadFile(path));
    return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(c));
  }
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override { return PathError("open", path, ENOENT); }
  Result<std::string> ReadFile(const std::string& path) override {
    if (auto e = errors.find(path); e != errors.end()) return e->second;
    if (auto f = files.find(path); f != files.end()) return f->second;
    return PathError("open", path, ENOENT);
  }
  Result<FileInfo> Stat(const std::string& path) override {
    if (auto e = errors.find(path); e != errors.end()) return e->second;
    if (auto f = files.find(path); f != files.end()) {
      return FileInfo{path.substr(path.rfind('/') + 1), static_cast<std::int64_t>(f->second.size()), 0644, 0};
    }
    return PathError("lstat", path, ENOENT);
  }
};

using LogRecorder = testutil::LogCapture;

inline std::string Fixture(const std::string& name) { return std::string(KX_TESTDATA_DIR) + "/" + name; }

}  // namespace kestrix::systeminfo::testing
