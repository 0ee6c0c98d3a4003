#include "internal/analyzers/filescanners/binaries/binaries.h"

#include <cstdio>
#include <cstring>

#include "internal/logger/logger.h"

namespace kestrix::analyzers::filescanners::binaries {

namespace {

const std::string kRustMarker = "/rustc/";
const std::string kGoMarker = std::string("\xff Go buildinf:", 14);
constexpr std::size_t kChunk = 131072;

}  // namespace

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

bool isSharedLibrary(const std::string& base) {
  return (base.size() >= 3 && endsWith(base, ".so")) || contains(base, ".so.");
}

bool isExecutableMagic(const unsigned char h[4]) {
  if (h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F') return true;
  if (h[0] == 0x4D && h[1] == 0x5A) return true;
  if (h[0] == 0xFE && h[1] == 0xED && h[2] == 0xFA) return true;
  if (h[1] == 0xFA && h[2] == 0xED && h[3] == 0xFE) return true;
  return h[0] == 0xCA && h[1] == 0xFE && h[2] == 0xBA && h[3] == 0xBE;
}

Result<std::vector<bool>> ContainsMultipleBytes(artifacts::File& file, const std::vector<std::string>& patterns) {
  std::vector<bool> found(patterns.size(), false);
  auto pos = file.Seek(0, SEEK_SET);
  if (!pos.ok()) return pos.error();
  std::size_t longest = 0;
  for (const auto& p : patterns) longest = std::max(longest, p.size());
  const std::size_t carry = longest > 0 ? longest - 1 : 0;
  std::size_t remaining = patterns.size();
  std::string window;
  std::vector<char> buf(kChunk);
  while (remaining > 0) {
    auto n = file.Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    window.append(buf.data(), *n);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (!found[i] && window.find(patterns[i]) != std::string::npos) {
        found[i] = true;
        --remaining;
      }
    }
    if (window.size() > carry) window.erase(0, window.size() - carry);
  }
  return found;
}

bool FileScanner::hasExecutableBit(const std::string& path) const {
  auto info = artifact->Stat(path);
  if (!info.ok()) {
    if (!info.error().Is(ErrNotExist())) logger::Debugf("failed to read file info: %v", info.error());
    return false;
  }
  return (info->Mode & 0111) != 0;
}

bool FileScanner::isPossibleBinary(const std::string& path) const {
  std::string ext = extension(path);
  if (ext == ".exe" || ext == ".dll" || ext == ".dylib") return true;
  if (isSharedLibrary(baseName(path))) return true;
  if (!ext.empty()) return false;
  return hasExecutableBit(path);
}

void FileScanner::checkBinary(const std::string& path, bool& isRust, bool& isGo) const {
  isRust = isGo = false;
  auto f = artifact->Open(path);
  if (!f.ok()) return;
  auto& file = **f;
  unsigned char head[4] = {0, 0, 0, 0};
  auto n = file.ReadAt(reinterpret_cast<char*>(head), sizeof head, 0);
  if (n.ok() && isExecutableMagic(head)) {
    auto flags = ContainsMultipleBytes(file, {kRustMarker, kGoMarker});
    if (!flags.ok()) {
      logger::Debug(flags.error());
    } else {
      isRust = (*flags)[0];
      isGo = (*flags)[1];
    }
  }
  (void)file.Close();
}

void FileScanner::ScanFiles(const PropertyList& props) {
  if (!artifact) return;
  std::vector<std::string> rust, goBins;
  for (const auto& p : artifact->GetFileList()) {
    if (!isPossibleBinary(p)) continue;
    bool isRust = false, isGo = false;
    checkBinary(p, isRust, isGo);
    if (isRust) rust.push_back(p);
    if (isGo) goBins.push_back(p);
  }
  publish(kRustTopic, rust, props);
  publish(kGoTopic, goBins, props);
}

}  // namespace kestrix::analyzers::filescanners::binaries
