/*
 * Serves files from a map of path to bytes through the FS interface. Each opened file shares a
 * counter with its MemFS, raised on opening and lowered once on closing or destruction, so tests
 * can see readers that were left open.
 */
#include "internal/windows/windowstest/memfs.h"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace kestrix::windows::windowstest {

namespace {

class memFile : public File {
 public:
  memFile(std::string name, const std::string* data, std::shared_ptr<int> open)
      : name_(std::move(name)), data_(data), reader_(*data), open_(std::move(open)) {
    ++*open_;
  }
  ~memFile() override {
    if (!closed_) --*open_;
  }
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override { return reader_.ReadAt(buf, n, off); }
  Result<FileInfo> Stat() override {
    FileInfo fi;
    fi.Name = name_;
    fi.Size = static_cast<std::int64_t>(data_->size());
    fi.Mode = 0644;
    return fi;
  }
  // A second Close fails without touching the counter, and closed_ keeps the destructor from
  // lowering it again.
  Error Close() override {
    if (closed_) return Error::New("close " + name_ + ": file already closed");
    closed_ = true;
    --*open_;
    return Error();
  }

 private:
  std::string name_;
  // Points into the map of the MemFS, which must outlive the file; adding other paths does not
  // move the string.
  const std::string* data_;
  ViewReaderAt reader_;
  std::shared_ptr<int> open_;
  bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<File>> MemFS::Open(const std::string& path) {
  auto it = files_.find(path);
  if (it == files_.end()) return PathError("open", path, ENOENT);
  ++opens_;
  return std::unique_ptr<File>(std::make_unique<memFile>(path, &it->second, open_));
}

Result<std::vector<DirEntry>> MemFS::ReadDir(const std::string& path) {
  std::string prefix = path;
  // The closing slash keeps "/Hives" from matching "/HivesOld/x".
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::vector<DirEntry> out;
  for (const auto& [p, _] : files_) {
    if (p.rfind(prefix, 0) != 0) continue;
    std::string rest = p.substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string::npos) continue;
    out.push_back(DirEntry{rest, 0});
  }
  // Directories exist only through their files, so one without direct files is reported as
  // missing.
  if (out.empty()) return PathError("open", path, ENOENT);
  return out;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kestrix::windows::windowstest
