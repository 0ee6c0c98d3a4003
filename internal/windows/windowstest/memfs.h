#pragma once
// Test-only: a file view over files held in memory, counting open files so
// tests can check that readers close what they open.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/windows/fsview.h"

namespace kestrix::windows::windowstest {

class MemFS : public FS {
 public:
  void Add(const std::string& path, std::string bytes) { files_[path] = std::move(bytes); }
  Result<std::unique_ptr<File>> Open(const std::string& path) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  int OpenFiles() const { return *open_; }
  int Opens() const { return opens_; }

 private:
  std::map<std::string, std::string> files_;
  std::shared_ptr<int> open_ = std::make_shared<int>(0);
  int opens_ = 0;
};

// The bytes of a file on the host.
std::string ReadHostFile(const std::string& path);

}  // namespace kestrix::windows::windowstest
