#include "internal/windows/persrc/persrc.h"

#include "internal/common/format.h"
#include "internal/windows/persrc/rsrcparser/rsrcparser.h"

namespace kestrix::windows::persrc {

namespace {

constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::uint32_t kVersionResourceName = 1;

Result<rsrcparser::EntryKeys> getVersionInfoResourcePath(rsrcparser::ResourceDirectoryParser& p) {
  auto paths = p.ListResources();
  if (!paths.ok()) return Errorf("failed to get resource path list: %w", paths.error());
  const std::string& prefix = VersionPathPrefix();
  std::vector<std::string> texts;
  for (const auto& path : *paths) {
    std::string t = path.String();
    // Name 1 exactly: "int(16)/int(10)" must not pass for "int(16)/int(1)".
    if (t == prefix || t.starts_with(prefix + "/")) return path;
    texts.push_back(std::move(t));
  }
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
