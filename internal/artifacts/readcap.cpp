#include "internal/artifacts/readcap.h"

#include "internal/logger/logger.h"

namespace kestrix::artifacts {

bool ExceedsReadFileCap(const std::string& path, std::int64_t size, std::int64_t cap) {
  if (cap <= 0 || size <= cap) return false;
  logger::Warnf(
      "skipping ReadFile of %q: size %d bytes exceeds MaxReadFileBytes (%d). Increase --max-read-file-size to buffer "
      "this file.",
      path, size, cap);
  return true;
}

bool ExceedsReadFileCapStat(const std::string& path, const FileInfo* info, std::int64_t cap) {
  if (info == nullptr) return false;
  return ExceedsReadFileCap(path, info->Size, cap);
}

bool ShouldSkipReadFile(const std::string& path, const config::Config* cfg, const StatFunc& stat) {
  std::int64_t cap = cfg ? cfg->MaxReadFileBytes : 0;
  if (cap <= 0) return false;
  auto info = stat(path);
  if (!info.ok()) return false;
  return ExceedsReadFileCapStat(path, &info.value(), cap);
}

}  // namespace kestrix::artifacts
