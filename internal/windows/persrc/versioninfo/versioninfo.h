#pragma once
// The VS_VERSIONINFO block of a version resource: the fixed file
// information and the string tables.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/common/result.h"

namespace kestrix::windows::persrc::versioninfo {

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

struct Header {
  std::uint16_t Length = 0;  // the structure's whole length in bytes
  std::uint16_t ValueLength = 0;
  std::uint16_t Type = 0;
};

struct FixedFileInfo {
  std::uint32_t Signature = 0;
  std::uint32_t StructVersion = 0;
  std::uint32_t FileVersionMS = 0;
  std::uint32_t FileVersionLS = 0;
  std::uint32_t ProductVersionMS = 0;
  std::uint32_t ProductVersionLS = 0;
  std::uint32_t FileFlagsMask = 0;
  std::uint32_t FileFlags = 0;
  std::uint32_t FileOS = 0;
  std::uint32_t FileType = 0;
  std::uint32_t FileSubtype = 0;
  std::uint32_t FileDateMS = 0;
  std::uint32_t FileDateLS = 0;

  // "major.minor.build.revision"
  std::string GetProductVersion() const;
  std::string GetFileVersion() const;
};

struct VersionInfo {
  versioninfo::FixedFileInfo FixedFileInfo;
  // Upper-cased table key (language and code page, e.g. "040904B0") to
  // string name to value.
  std::map<std::string, std::map<std::string, std::string>> StringFileInfo;
};

Result<VersionInfo> ParseVersionInfo(std::string_view data);

}  // namespace kestrix::windows::persrc::versioninfo
