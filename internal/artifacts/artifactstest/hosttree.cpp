/*
 * Each call puts root_ in front of the path by plain concatenation, so with root "/tmp/t" the path
 * "/etc/hosts" becomes "/tmp/t/etc/hosts"; the path has to bring its own leading slash.
 */
#include "internal/artifacts/artifactstest/hosttree.h"

#include "internal/artifacts/hostfs.h"

namespace kestrix::artifacts::artifactstest {

Result<std::unique_ptr<File>> HostTreeFS::Open(const std::string& path) { return OpenHostFile(root_ + path); }

Result<std::vector<DirEntry>> HostTreeFS::ReadDir(const std::string& path) { return ReadHostDir(root_ + path); }

Result<std::string> HostTreeFS::ReadFile(const std::string& path) { return ReadHostFile(root_ + path); }

Result<FileInfo> HostTreeFS::Stat(const std::string& path) { return Lstat(root_ + path); }

}  // namespace kestrix::artifacts::artifactstest
