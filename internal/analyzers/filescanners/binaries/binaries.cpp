#include "internal/analyzers/filescanners/binaries/binaries.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "internal/common/format.h"
#include "internal/common/hash.h"
#include "internal/common/taskgroup.h"
#include "internal/fileutils/fileutils.h"
#include "internal/fileutils/knowndigests.h"
#include "internal/logger/logger.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::filescanners::binaries {

namespace {

const std::string kRustMarker = "/rustc/";
const std::string kGoMarker = std::string("\xff Go buildinf:", 14);

// The Go executable collector hashes every file it is handed. For a file
// whose first bytes show Go's build note, the search's own reads are hashed
// as they come (it reads such a file to its end anyway, the Go marker lying
// near the end), and the sum is kept for the collector.
class goSum {
 public:
  bool operator()(std::string_view bytes, std::int64_t offset) {
    if (offset == 0) on_ = bytes.starts_with("\x7f" "ELF") && hasGoBuildNote(bytes);
    if (!on_ || offset != next_) return on_ = false;  // a skipped hole is not hashed
    if (!h_) h_.emplace(HashAlgorithm::SHA256);  // made only for those
    h_->Update(bytes);
    next_ += static_cast<std::int64_t>(bytes.size());
    return true;
  }
  // Whether every byte read so far was hashed.
  bool Whole() const { return on_; }
  // The sum when every byte of a file of that size was hashed.
  std::optional<std::string> Sum(std::int64_t size) {
    if (!on_ || !h_ || next_ != size) return std::nullopt;
    return Hex(h_->Sum());
  }

 private:
  std::optional<Hasher> h_;
  bool on_ = false;
  std::int64_t next_ = 0;
};

// Keeps the sum for the collector when the file read is the one described
// before (Stat of its path, or of the opened file) and did not change
// meanwhile: its inode change time would have moved.
void keepSum(artifacts::File& file, const std::optional<FileInfo>& before, goSum& sum) {
  if (!before || !sum.Whole()) return;
  auto now = file.Stat();
  if (!now.ok()) return;
  auto key = fileutils::ContentsKeyOf(*now);
  if (!key || fileutils::ContentsKeyOf(*before) != key) return;
  if (auto hex = sum.Sum(now->Size)) fileutils::RememberSHA256(*key, std::move(*hex));
}

}  // namespace

bool hasGoBuildNote(std::string_view head) {
  // The linker writes it in the first page; a little more for the headers
  // of an externally linked one.
  head = head.substr(0, std::min<std::size_t>(head.size(), 16 << 10));
  static const std::string_view kTypeAndOwner("\x04\0\0\0Go\0\0", 8);
  static const std::string_view kOwnerSize("\x04\0\0\0", 4);
  for (auto at = head.find(kTypeAndOwner); at != std::string_view::npos; at = head.find(kTypeAndOwner, at + 1)) {
    if (at >= 8 && head.substr(at - 8, 4) == kOwnerSize) return true;
  }
  return false;
}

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

std::optional<FileInfo> FileScanner::hasExecutableBit(const std::string& path, bool anyMode) const {
  auto info = artifact->Stat(path);
  if (!info.ok()) {
    if (!info.error().Is(ErrNotExist())) logger::Debugf("failed to read file info: %v", info.error());
    return std::nullopt;
  }
  // The file list holds directories, which carry execute bits too: opening
  // them is wasted work.
  if (!info->IsRegular() || !(anyMode || (info->Mode & 0111) != 0)) return std::nullopt;
  return std::move(*info);
}

std::optional<FileInfo> FileScanner::isPossibleBinary(std::string_view path) const {
  // Views into the path: this runs for every listed file.
  std::string_view p = path;
  auto slash = p.rfind('/');
  std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
  auto dot = base.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : base.substr(dot);
  if (ext == ".exe" || ext == ".dll" || ext == ".dylib" || isSharedLibrary(base)) {
    return hasExecutableBit(std::string(path), true);
  }
  if (!ext.empty()) return std::nullopt;
  return hasExecutableBit(std::string(path), false);
}

void FileScanner::checkBinary(const std::string& path, const std::optional<FileInfo>& info, bool& isRust,
                              bool& isGo) const {
  isRust = isGo = false;
  auto f = artifact->Open(path);
  if (!f.ok()) return;
  auto& file = **f;
  unsigned char head[4] = {0, 0, 0, 0};
  auto n = file.ReadAt(reinterpret_cast<char*>(head), sizeof head, 0);
  if (n.ok() && isExecutableMagic(head)) {
    std::optional<FileInfo> before = info;
    if (!before) {
      if (auto st = file.Stat(); st.ok()) before = std::move(*st);
    }
    goSum sum;
    auto flags = fileutils::ContainsMultipleBytes(file, {kRustMarker, kGoMarker}, std::ref(sum));
    if (!flags.ok()) {
      logger::Debug(flags.error());
    } else {
      isRust = (*flags)[0];
      isGo = (*flags)[1];
      if (isGo) keepSum(file, before, sum);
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
  // The links of one file (a tree may hold a dozen names of one 25 MB
  // library) are read once: the others take the first one's marks.
  std::mutex linksMu;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> firstLink;
  std::vector<std::pair<std::size_t, std::size_t>> sameAs;
  ForEachIndex(ctx, list.size(), TaskGroup::DefaultWidth(8), Sprintf("file scanner %q", name), [&](std::size_t i) {
    std::optional<FileInfo> info;
    if (list[i] != named) {
      info = isPossibleBinary(list[i]);
      if (!info) return;
      if (info->Links > 1 && info->Inode != 0) {
        std::lock_guard<std::mutex> lock(linksMu);
        auto [it, first] = firstLink.try_emplace({info->Device, info->Inode}, i);
        if (!first) {
          sameAs.emplace_back(i, it->second);
          return;
        }
      }
    }
    bool isRust = false, isGo = false;
    checkBinary(std::string(list[i]), info, isRust, isGo);
    marks[i] = static_cast<std::uint8_t>((isRust ? kRust : 0) | (isGo ? kGo : 0));
  });
  if (ctx.Done()) return;
  for (const auto& [i, first] : sameAs) marks[i] = marks[first];
  std::vector<std::string> rust, goBins;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (marks[i] & kRust) rust.emplace_back(list[i]);
    if (marks[i] & kGo) goBins.emplace_back(list[i]);
  }
  publish(kRustTopic, rust, props);
  publish(kGoTopic, goBins, props);
}

}  // namespace kestrix::analyzers::filescanners::binaries
