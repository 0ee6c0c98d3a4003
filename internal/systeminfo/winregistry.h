#pragma once
// What identification needs of a Windows registry: open a key, read integer
// and text values, close it. The registry readers of internal/windows stand
// behind this interface.
#include <cstdint>
#include <memory>
#include <string>

#include "internal/common/error.h"
#include "internal/common/result.h"
#include "internal/systeminfo/systeminfo.h"

namespace kestrix::systeminfo {

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual void Close() = 0;
  virtual Result<std::uint64_t> GetIntegerValue(const std::string& name) = 0;
  virtual Result<std::string> GetStringValue(const std::string& name) = 0;
};

class RegistryAccessor {
 public:
  virtual ~RegistryAccessor() = default;
  virtual Result<std::unique_ptr<RegistryKey>> OpenKey(const std::string& path) = 0;
};

// Resource types whose trees carry hive files.
inline constexpr int kRegistryContainerImage = 2;
inline constexpr int kRegistryVolume = 5;

// A registry over the target's SOFTWARE hive (staged hives of an image,
// "/Windows/System32/config/SOFTWARE" of a volume). Fails when no hive can be
// opened, and for a view that does not offer positioned reads (PositionedView).
Result<std::shared_ptr<RegistryAccessor>> NewFileBaseRegistryAccessor(sysInfoFS& fsys, int resourceType);

// The live registry of a running Windows host; on other systems every
// OpenKey fails with "registry is not supported on this platform".
std::shared_ptr<RegistryAccessor> NewWindowsAPIRegistryAccessor();

// "SOFTWARE\Microsoft\Windows NT\CurrentVersion"
extern const char* const kWindowsVersionKey;

struct windowsVersion {
  std::uint64_t major = 0, minor = 0, build = 0, ubr = 0;
  std::string String() const;
  bool greaterThanOrEqual(const windowsVersion& o) const;
};

// Product name with "Windows 10" turned into "Windows 11" from build 22000 on.
std::string resolveOSName(const std::string& productName, const windowsVersion& v);

// Fills osVersion, osCodename and osName of info from the version key.
Error setWindowsOSInfoFromRegistry(systemInfo& info, RegistryAccessor& registry);

}  // namespace kestrix::systeminfo
