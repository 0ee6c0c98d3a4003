#pragma once
// The entry to a scan target's Windows registry: which hive files are read
// for a target, and the keys handed out from them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/result.h"
#include "internal/config/config.h"
#include "internal/windows/fsview.h"
#include "internal/windows/registry/regfparser/layeredregfparser.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::windows::registry {

using regfparser::TypedValue;

// An opened key; closing it (or destroying it) releases its hive files.
class Key {
 public:
  virtual ~Key() = default;
  virtual void Close() = 0;
  virtual Result<std::vector<std::string>> GetAllSubKeyNames() = 0;
  virtual Result<TypedValue<std::uint64_t>> GetIntegerValue(const std::string& name) = 0;
  virtual Result<TypedValue<std::string>> GetStringValue(const std::string& name) = 0;
  virtual Result<TypedValue<std::vector<std::string>>> GetStringsValue(const std::string& name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  virtual Result<std::unique_ptr<Key>> OpenKey(const std::string& keyPath) = 0;
};

// "registry is not supported on this platform"
const Error& ErrRegistryNotSupported();

// Where the stager of Windows images writes the hive files: "/" joined
// with "Hives".
const std::string& StagedHiveDir();
// The SOFTWARE hive of a mounted Windows volume.
inline constexpr const char* kVolumeSoftwareHive = "/Windows/System32/config/SOFTWARE";

class fileBaseRegistryAccessor : public Registry {
 public:
  explicit fileBaseRegistryAccessor(regfparser::LayeredRegistryFilesParser parser) : parser_(std::move(parser)) {}
  Result<std::unique_ptr<Key>> OpenKey(const std::string& keyPath) override;
  const regfparser::LayeredRegistryFilesParser& parser() const { return parser_; }

 private:
  regfparser::LayeredRegistryFilesParser parser_;
};

class nopRegistryAccessor : public Registry {
 public:
  Result<std::unique_ptr<Key>> OpenKey(const std::string& keyPath) override;
};

// The live registry of a running Windows host; this build runs on Linux,
// where it is not available.
class windowsAPIRegistryAccessor : public nopRegistryAccessor {
 public:
  Result<std::unique_ptr<Key>> OpenKey(const std::string& keyPath) override;
};

std::unique_ptr<Registry> NewWindowsAPIRegistryAccessor();

// File-based accessor for platform "windows" (exactly); otherwise one whose
// every key fails with ErrRegistryNotSupported.
Result<std::unique_ptr<Registry>> NewRegistryAccessor(std::shared_ptr<FS> fs, const config::Config& cfg,
                                                      const std::string& platform);

// Container images read the staged SOFTWARE hives, volumes their SOFTWARE
// hive file; other kinds get an accessor that finds no key.
Result<std::unique_ptr<Registry>> NewFileBaseRegistryAccessor(std::shared_ptr<FS> fs, sbomclient::ResourceType rt);

// The staged files of one hive, top delta first, base last.
Result<std::vector<std::string>> getLayeredHiveFiles(FS& fs, const std::string& hiveName);

}  // namespace kestrix::windows::registry
