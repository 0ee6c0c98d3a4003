#include "internal/windows/persrc/persrc.h"

#include <utility>

#include "internal/common/format.h"
#include "internal/windows/persrc/rsrcparser/rsrcparser.h"

namespace kestrix::windows::persrc {

namespace {

constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::uint32_t kVersionResourceName = 1;

Result<rsrcparser::EntryKeys> getVersionInfoResourcePath(rsrcparser::ResourceDirectoryParser& p) {
  auto paths = p.ListResources();
  if (!paths.ok()) return Errorf("failed to get resource path list: %w", paths.error());
  // Windows takes the version resource under any name of type 16 (pip's
  // launchers keep it at 16/102): the lowest numbered name, then the first
  // named one; its first language.
  std::vector<std::string> texts;
  const rsrcparser::EntryKeys* best = nullptr;
  auto rank = [](const rsrcparser::EntryKey& name) {
    return std::make_pair(name.EntryName ? 1 : 0, name.EntryName ? 0u : name.IntegerID);
  };
  for (const auto& path : *paths) {
    texts.push_back(path.String());
    if (path.Keys.size() < 2 || path.Keys[0].EntryName || path.Keys[0].IntegerID != kVersionResourceType) continue;
    if (best == nullptr || rank(path.Keys[1]) < rank(best->Keys[1])) best = &path;
  }
  if (best != nullptr) return *best;
  return Errorf("version info not found in resource section list: %v", texts);
}

}  // namespace

const std::string& VersionPathPrefix() {
  static const std::string prefix =
      rsrcparser::EntryKeys{{rsrcparser::EntryKey::ID(kVersionResourceType), rsrcparser::EntryKey::ID(kVersionResourceName)}}
          .String();
  return prefix;
}

Result<VersionInfo> ParseVersionInfoFromBinary(ReaderAt& file) {
  auto parser = rsrcparser::NewResourceDirectoryParser(file);
  if (!parser.ok()) return Errorf("failed to initialize resource directory parser: %w", parser.error());
  auto path = getVersionInfoResourcePath(**parser);
  if (!path.ok()) return Errorf("failed to get version info resource path: %w", path.error());
  auto data = (*parser)->GetResource(*path);
  if (!data.ok()) return Errorf("failed to get version info resource: %w", data.error());
  auto vi = versioninfo::ParseVersionInfo(*data);
  if (!vi.ok()) return Errorf("failed to parse version info: %w", vi.error());
  return vi;
}

Result<VersionInfo> GetVersionInfo(FSWithConfigReader& target, const std::string& path) {
  auto f = target.Open(path);
  if (!f.ok()) return f.error();
  auto vi = ParseVersionInfoFromBinary(**f);
  (void)(*f)->Close();
  return vi;
}

Result<std::string> ParseProductVersion(FSWithConfigReader& target, const std::string& path) {
  auto vi = GetVersionInfo(target, path);
  if (!vi.ok()) return vi.error();
  return vi->FixedFileInfo.GetProductVersion();
}

Result<std::string> ParseFileVersion(FSWithConfigReader& target, const std::string& path) {
  auto vi = GetVersionInfo(target, path);
  if (!vi.ok()) return vi.error();
  return vi->FixedFileInfo.GetFileVersion();
}

}  // namespace kestrix::windows::persrc
