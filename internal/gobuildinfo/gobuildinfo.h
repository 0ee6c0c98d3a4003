#pragma once
// The build information of Go executables (ELF, PE, Mach-O and the first
// slice of a universal Mach-O file): the toolchain version and the module
// list, in both the pointer layout of older linkers and the inline layout of
// Go 1.18 and later.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/reader.h"
#include "internal/common/result.h"

namespace kestrix::gobuildinfo {

struct Module {
  std::string Path;
  std::string Version;
  std::string Sum;
  std::shared_ptr<Module> Replace;  // what replaced it in the build, if anything
};

struct BuildSetting {
  std::string Key;
  std::string Value;
  bool operator==(const BuildSetting&) const = default;
};

struct BuildInfo {
  std::string GoVersion;  // e.g. "go1.22.3" or "go1.22.3 X:boringcrypto"
  std::string Path;       // the main package's import path
  Module Main;
  std::vector<Module> Deps;
  std::vector<BuildSetting> Settings;
};

// "unrecognized file format" for bytes that are no executable of a known
// format, "not a Go executable" for one without build information.
const Error& ErrUnrecognizedFormat();
const Error& ErrNotGoExe();

// Reads the build information from an executable's bytes.
Result<BuildInfo> LoadBuildInfo(const std::shared_ptr<SizedReaderAt>& r);

// The two raw strings: toolchain version and module text (framing removed;
// empty when the executable carries none).
struct RawBuildInfo {
  std::string Version;
  std::string ModInfo;
};
Result<RawBuildInfo> ReadRawBuildInfo(const std::shared_ptr<SizedReaderAt>& r);

// The module text as the linker writes it ("path", "mod", "dep", "=>" and
// "build" lines).
Result<BuildInfo> ParseModInfo(std::string_view text);

// A Go string literal, "..." with escapes or `...` raw, as its text.
Result<std::string> Unquote(std::string_view quoted);

}  // namespace kestrix::gobuildinfo
