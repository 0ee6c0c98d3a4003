/*
 * Turns the configured limit into a read cap and tests file sizes against it, logging a warning
 * for each file that is too large. ReadCapOf picks the cap, and the tests end in one of two
 * comparisons that differ in the warning they give.
 */
#include "internal/artifacts/readcap.h"

#include "internal/logger/logger.h"

namespace kestrix::artifacts {

ReadCap ReadCapOf(const config::Config* cfg) {
  const std::int64_t given = cfg ? cfg->MaxReadFileBytes : 0;
  if (given <= 0) return {};
  // Compared by value alone, so the default value typed out by a user gives the same 64 MiB cap.
  if (given == config::kDefaultMaxReadFileBytes) return {kDefaultReadCapBytes, true};
  return {given, false};
}

bool ExceedsReadFileCap(const std::string& path, std::int64_t size, std::int64_t cap) {
  if (cap <= 0 || size <= cap) return false;
  logger::Warnf(
      "skipping ReadFile of %q: size %d bytes exceeds MaxReadFileBytes (%d). Increase --max-read-file-size to buffer "
      "this file.",
      path, size, cap);
  return true;
}

bool ExceedsReadCap(const std::string& path, std::int64_t size, const ReadCap& cap) {
  if (!cap.Default) return ExceedsReadFileCap(path, size, cap.Bytes);
  // A file exactly at the cap still passes: 67108864 bytes are read, 67108865 are not.
  if (size <= cap.Bytes) return false;
  logger::Warnf(
      "skipping ReadFile of %q: size %d bytes exceeds the default read cap (%d bytes). Set --max-read-file-size to "
      "buffer this file.",
      path, size, cap.Bytes);
  return true;
}

bool ExceedsReadFileCapStat(const std::string& path, const FileInfo* info, std::int64_t cap) {
  return ExceedsReadCapStat(path, info, ReadCap{cap, false});
}

bool ExceedsReadCapStat(const std::string& path, const FileInfo* info, const ReadCap& cap) {
  if (info == nullptr) return false;
  return ExceedsReadCap(path, info->Size, cap);
}

bool ShouldSkipReadFile(const std::string& path, const config::Config* cfg, const StatFunc& stat) {
  const ReadCap cap = ReadCapOf(cfg);
  if (cap.Bytes <= 0) return false;
  auto info = stat(path);
  if (!info.ok()) return false;
  return ExceedsReadCapStat(path, &info.value(), cap);
}

}  // namespace kestrix::artifacts
