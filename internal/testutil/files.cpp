/*
 * Makes, fills, reads and removes files and trees for the tests. Failure to make a temporary
 * directory is reported to gtest; the other functions carry on without reporting errors.
 */
#include "internal/testutil/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrix::testutil {

namespace fs = std::filesystem;

std::string MakeTempDir(const std::string& prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the X's in tmpl itself, so the same string then holds the real path.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    return "";
  }
  return tmpl;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links: when path is a link, its target's permissions stay
  // untouched and just the link is removed.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // A separate code, since an error left in ec would end the loop. Each directory is reopened
      // before increment tries to enter it.
      std::error_code e2;
      if (it->is_directory(e2) && !it->is_symlink(e2)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e2);
    }
  }
  fs::remove_all(path, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream(path, std::ios::binary) << content;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "", "b": empty lines are kept, but the final newline adds none.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace kestrix::testutil
