#pragma once
// The per-file read cap that every whole-file read of a target file obeys.
#include <cstdint>
#include <functional>
#include <string>

#include "internal/common/fs.h"
#include "internal/common/result.h"
#include "internal/config/config.h"

namespace kestrix::artifacts {

using StatFunc = std::function<Result<FileInfo>(const std::string&)>;

// What one whole-file read may hold when --max-read-file-size is not given,
// so that a sparse 1 GiB executable or a manifest that inflates to 1 GiB
// cannot make a scan hold gigabytes.
inline constexpr std::int64_t kDefaultReadCapBytes = std::int64_t{64} << 20;

// The cap of one whole-file read (or one archive entry read whole).
struct ReadCap {
  std::int64_t Bytes = 0;  // 0 or less: none
  bool Default = false;    // kDefaultReadCapBytes, as the option was not given
};
// cfg's MaxReadFileBytes, where the option's own default (4 GiB) stands for
// "not given" and gives kDefaultReadCapBytes; none without cfg or with 0.
ReadCap ReadCapOf(const config::Config* cfg);

// True (with a warning) when cap > 0 and size > cap.
bool ExceedsReadFileCap(const std::string& path, std::int64_t size, std::int64_t cap);
// As ExceedsReadFileCap; the warning of the default cap says so.
bool ExceedsReadCap(const std::string& path, std::int64_t size, const ReadCap& cap);
// As ExceedsReadFileCap with info's size; false without info.
bool ExceedsReadFileCapStat(const std::string& path, const FileInfo* info, std::int64_t cap);
bool ExceedsReadCapStat(const std::string& path, const FileInfo* info, const ReadCap& cap);
// The cap is ReadCapOf(cfg); stat is only called for a cap above 0, and a
// stat failure does not skip the file.
bool ShouldSkipReadFile(const std::string& path, const config::Config* cfg, const StatFunc& stat);

}  // namespace kestrix::artifacts
