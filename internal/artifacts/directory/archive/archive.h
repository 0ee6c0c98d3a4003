#pragma once
// Deciding by content whether a path is an archive, and unpacking the
// supported kinds (zip, tar, and tar inside gzip, zstd or bzip2) into a
// fresh private directory below the temporary directory. Only directories
// and regular files are written, each entry name checked first.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "internal/artifacts/directory/archive/mimetype.h"
#include "internal/common/context.h"
#include "internal/common/result.h"

namespace kestrix::artifacts::directory::archive {

struct UnpackOptions {
  // Entries larger than this are skipped; 0 or less: no limit.
  std::int64_t MaxFileSizeBytes = 0;
};

// Each unpacker takes the archive's path and gives the directory it made.
// The directory is registered with ctx's clean-up list the moment it is
// made; once ctx is done unpacking stops with ctx's error and removes it.
using Unpacker =
    std::function<Result<std::string>(const Context& ctx, const std::string& path, const UnpackOptions& opts)>;

// Content type -> unpacker.
const std::map<std::string, Unpacker>& unpackers();

// True when path is (after following links) a regular file whose content
// type has an unpacker.
bool isArchive(const std::string& path);

// Unpacks path with the unpacker of its content type. The directory belongs
// to the caller, who removes it; a failed unpack leaves nothing behind.
Result<std::string> unpackArchive(const Context& ctx, const std::string& path, const UnpackOptions& opts = {});
inline Result<std::string> unpackArchive(const std::string& path, const UnpackOptions& opts = {}) {
  return unpackArchive(*Context::Background(), path, opts);
}

Result<std::string> unpackZip(const Context& ctx, const std::string& path, const UnpackOptions& opts);
Result<std::string> unpackTar(const Context& ctx, const std::string& path, const UnpackOptions& opts);
Result<std::string> unpackTarGZ(const Context& ctx, const std::string& path, const UnpackOptions& opts);
Result<std::string> unpackTarZstd(const Context& ctx, const std::string& path, const UnpackOptions& opts);
Result<std::string> unpackBzip2(const Context& ctx, const std::string& path, const UnpackOptions& opts);

// The temporary directory: TMPDIR, or "/tmp" when unset or empty.
std::string tempDir();

}  // namespace kestrix::artifacts::directory::archive
