#pragma once
// Temporary trees and file contents for tests.
#include <string>
#include <vector>

namespace kestrix::testutil {

// Makes a fresh private directory <temporary directory>/<prefix>XXXXXX and
// gives its path; on failure the test fails and "" is given.
std::string MakeTempDir(const std::string& prefix);

// Removes path with everything below it, first reopening directories a
// test closed to its owner; errors are ignored.
void RemoveTree(const std::string& path);

// Writes content to path, making the missing parent directories.
void WriteFile(const std::string& path, const std::string& content);

// The whole content of a file; "" when it cannot be read.
std::string Slurp(const std::string& path);

// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// A temporary directory that lives as long as the object.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kx-test-") : path_(MakeTempDir(prefix)) {}
  ~TempDir() {
    if (!path_.empty()) RemoveTree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with rel.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

}  // namespace kestrix::testutil
