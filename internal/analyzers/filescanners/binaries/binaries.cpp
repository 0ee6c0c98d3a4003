#include "internal/analyzers/filescanners/binaries/binaries.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "internal/common/format.h"
#include "internal/common/taskgroup.h"
#include "internal/fileutils/fileutils.h"
#include "internal/logger/logger.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::filescanners::binaries {

namespace {

const std::string kRustMarker = "/rustc/";
const std::string kGoMarker = std::string("\xff Go buildinf:", 14);

}  // namespace

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)) {}

bool isSharedLibrary(std::string_view base) {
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
  // The file itself, so the search can skip the holes of a sparse file.
  return fileutils::ContainsMultipleBytes(file, patterns);
}

bool FileScanner::hasExecutableBit(const std::string& path, bool anyMode) const {
  auto info = artifact->Stat(path);
  if (!info.ok()) {
    if (!info.error().Is(ErrNotExist())) logger::Debugf("failed to read file info: %v", info.error());
    return false;
  }
  // The file list holds directories, which carry execute bits too: opening
  // them is wasted work.
  return info->IsRegular() && (anyMode || (info->Mode & 0111) != 0);
}

bool FileScanner::isPossibleBinary(std::string_view path) const {
  // Views into the path: this runs for every listed file.
  std::string_view p = path;
  auto slash = p.rfind('/');
  std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
  auto dot = base.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : base.substr(dot);
  if (ext == ".exe" || ext == ".dll" || ext == ".dylib" || isSharedLibrary(base)) {
    return hasExecutableBit(std::string(path), true);
  }
  if (!ext.empty()) return false;
  return hasExecutableBit(std::string(path), false);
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

void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  if (!artifact) return;
  // The executable the user named is a candidate whatever its name and
  // whether it is a link: the name rules are for files found in a tree.
  std::string named;
  if (auto cfg = artifact->GetConfig(); cfg && cfg->ResourceType == sbomclient::kBinary) named = cfg->PathToInputArtifact;
  // Reading candidate executables dominates a scan of a large tree, so the
  // candidates are checked by a few workers; results keep file-list order.
  const artifacts::FileList& list = files.Files();
  constexpr std::uint8_t kRust = 1, kGo = 2;
  std::vector<std::uint8_t> marks(list.size(), 0);
  ForEachIndex(ctx, list.size(), TaskGroup::DefaultWidth(8), Sprintf("file scanner %q", name), [&](std::size_t i) {
    if (list[i] != named && !isPossibleBinary(list[i])) return;
    bool isRust = false, isGo = false;
    checkBinary(std::string(list[i]), isRust, isGo);
    marks[i] = static_cast<std::uint8_t>((isRust ? kRust : 0) | (isGo ? kGo : 0));
  });
  if (ctx.Done()) return;
  std::vector<std::string> rust, goBins;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (marks[i] & kRust) rust.emplace_back(list[i]);
    if (marks[i] & kGo) goBins.emplace_back(list[i]);
  }
  publish(kRustTopic, rust, props);
  publish(kGoTopic, goBins, props);
}

}  // namespace kestrix::analyzers::filescanners::binaries
