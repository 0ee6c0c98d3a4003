#pragma once
// Test-only: builds small PE files with a resource section, and version
// resources (VS_VERSIONINFO blocks) to put in them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrix::windows::windowstest {

// One step of a resource path: a name (UTF-8, stored as UTF-16) or an ID.
struct ResID {
  std::optional<std::string> name;
  std::uint32_t id = 0;
};
inline ResID RID(std::uint32_t id) { return ResID{std::nullopt, id}; }
inline ResID RName(std::string n) { return ResID{std::move(n), 0}; }

struct PEResource {
  std::vector<ResID> path;  // type, name, language
  std::string data;
};

struct PESpec {
  bool pe32plus = true;
  std::vector<PEResource> resources;
  bool resourceDirectory = true;  // fill data directory entry 2
  std::uint32_t numberOfRvaAndSizes = 16;
  std::uint32_t rsrcVA = 0x3000;
};

struct BuiltPE {
  std::string bytes;
  std::uint32_t rsrcFileOffset = 0;  // the resource directory's first byte
  std::uint32_t rsrcVA = 0;
  std::uint32_t rsrcSize = 0;
  std::uint32_t optionalHeaderOffset = 0;
};

BuiltPE BuildPE(const PESpec& spec);

struct StringTableSpec {
  std::string key;  // e.g. "040904b0"
  std::vector<std::pair<std::string, std::string>> strings;
};

struct VersionSpec {
  std::array<std::uint16_t, 4> file{1, 0, 0, 0};
  std::array<std::uint16_t, 4> product{1, 0, 0, 0};
  std::vector<StringTableSpec> tables;
  bool fixedInfo = true;
  bool varFileInfo = true;
  std::uint32_t signature = 0xFEEF04BD;
};

std::string BuildVersionInfo(const VersionSpec& spec);

// A PE32+ file whose version resource (16/1/1033) is built from spec.
std::string BuildPEWithVersion(const VersionSpec& spec);

}  // namespace kestrix::windows::windowstest
