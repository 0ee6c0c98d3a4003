#pragma once
// A host directory seen as the root of a target's file system.
#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"

namespace kestrix::artifacts::artifactstest {

// "/x" is <root>/x on the host; files are read whole, without a read cap.
class HostTreeFS : public FS {
 public:
  explicit HostTreeFS(std::string root) : root_(std::move(root)) {}
  Result<std::unique_ptr<File>> Open(const std::string& path) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;

 private:
  std::string root_;
};

}  // namespace kestrix::artifacts::artifactstest
