/*
 * Finds the version resource in a PE file and decodes it. ParseVersionInfoFromBinary sets up a
 * resource parser over the reader, has getVersionInfoResourcePath choose one path from its
 * listing, then fetches that resource and hands the bytes to versioninfo. GetVersionInfo adds
 * opening and closing a file of the target. The product and file version functions each go through
 * it, so asking for both parses the file twice.
 */
#include "internal/windows/persrc/persrc.h"

#include <utility>

#include "internal/common/format.h"
#include "internal/windows/persrc/rsrcparser/rsrcparser.h"

namespace kestrix::windows::persrc {

namespace {

constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::uint32_t kVersionResourceName = 1;

Result<rsrcparser::EntryKeys> getVersionInfoResourcePath(rsrcparser::ResourceDirectoryParser& p) {
  ASSIGN_OR_RETURN(auto paths, p.ListResources(), _ << "failed to get resource path list");
  // Windows takes the version resource under any name of type 16 (pip's
  // launchers keep it at 16/102): the lowest numbered name, then the first
  // named one; its first language.
  std::vector<std::string> texts;
  const rsrcparser::EntryKeys* best = nullptr;
  auto rank = [](const rsrcparser::EntryKey& name) {
    // Pairs compare from the left: a numbered name gives (0, ID) and a text name (1, 0). So 1
    // comes before 102, and 102 before any text name.
    return std::make_pair(name.EntryName ? 1 : 0, name.EntryName ? 0u : name.IntegerID);
  };
  for (const auto& path : paths) {
    // Gathered for each path, matching or not, so that the error can list what the file does hold.
    texts.push_back(path.String());
    if (path.Keys.size() < 2 || path.Keys[0].EntryName || path.Keys[0].IntegerID != kVersionResourceType) continue;
    // Strictly less keeps the path listed first among equals, which is what settles the language
    // and the choice between text names.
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
  ASSIGN_OR_RETURN(auto parser, rsrcparser::NewResourceDirectoryParser(file), _ << "failed to initialize resource directory parser");
  auto path = getVersionInfoResourcePath(*parser);
  RETURN_IF_ERROR(path) << "failed to get version info resource path";
  auto data = parser->GetResource(*path);
  RETURN_IF_ERROR(data) << "failed to get version info resource";
  auto vi = versioninfo::ParseVersionInfo(*data);
  RETURN_IF_ERROR(vi) << "failed to parse version info";
  return vi;
}

Result<VersionInfo> GetVersionInfo(FSWithConfigReader& target, const std::string& path) {
  ASSIGN_OR_RETURN(auto f, target.Open(path));
  // The result is held until the file is closed, so a failed parse closes it too.
  auto vi = ParseVersionInfoFromBinary(*f);
  (void)f->Close();
  return vi;
}

Result<std::string> ParseProductVersion(FSWithConfigReader& target, const std::string& path) {
  ASSIGN_OR_RETURN(auto vi, GetVersionInfo(target, path));
  return vi.FixedFileInfo.GetProductVersion();
}

Result<std::string> ParseFileVersion(FSWithConfigReader& target, const std::string& path) {
  ASSIGN_OR_RETURN(auto vi, GetVersionInfo(target, path));
  return vi.FixedFileInfo.GetFileVersion();
}

}  // namespace kestrix::windows::persrc
