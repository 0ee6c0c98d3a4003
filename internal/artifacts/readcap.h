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

// True (with a warning) when cap > 0 and size > cap.
bool ExceedsReadFileCap(const std::string& path, std::int64_t size, std::int64_t cap);
// As ExceedsReadFileCap with info's size; false without info.
bool ExceedsReadFileCapStat(const std::string& path, const FileInfo* info, std::int64_t cap);
// The cap is cfg's MaxReadFileBytes (0 without cfg); stat is only called for a
// cap above 0, and a stat failure does not skip the file.
bool ShouldSkipReadFile(const std::string& path, const config::Config* cfg, const StatFunc& stat);

}  // namespace kestrix::artifacts
