#pragma once
// The per-system builders that fill a systemInfo record from a target's
// files, and the two kernel fillers.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/systeminfo/systeminfo.h"
#include "internal/systeminfo/winregistry.h"

namespace kestrix::systeminfo {

// Sets kernel, kernelVersion and arch of a record.
using setSystemInfoFromUnameFunc = std::function<void(systemInfo&)>;

// The running kernel's identity (uname); on failure logs and leaves the fields.
void setSystemInfoFromUname(systemInfo& info);
// Images and volumes: the three kernel facts are "unknown".
void nopSetSystemInfoFromUnameFunc(systemInfo& info);

// Release files of the host and of images, in the order tried.
const std::vector<std::string>& hostReleaseFiles();
// Release files of volumes: the host list, then the same below "/root".
const std::vector<std::string>& volumeReleaseFiles();

class systemInfoBuilder {
 public:
  virtual ~systemInfoBuilder() = default;
  virtual systemInfo build() = 0;
};

class linuxSystemInfoBuilder : public systemInfoBuilder {
 public:
  linuxSystemInfoBuilder(sysInfoFS& fsys, setSystemInfoFromUnameFunc filler, std::vector<std::string> osReleaseFiles);
  systemInfo build() override;

 private:
  systemInfo info_;
  sysInfoFS* fsys_;
  setSystemInfoFromUnameFunc filler_;
  std::vector<std::string> osReleaseFiles_;
};

class darwinSystemInfoBuilder : public systemInfoBuilder {
 public:
  darwinSystemInfoBuilder(sysInfoFS& fsys, setSystemInfoFromUnameFunc filler);
  systemInfo build() override;

 private:
  systemInfo info_;
  sysInfoFS* fsys_;
  setSystemInfoFromUnameFunc filler_;
};

class freebsdSystemInfoBuilder : public systemInfoBuilder {
 public:
  freebsdSystemInfoBuilder(sysInfoFS& fsys, setSystemInfoFromUnameFunc filler);
  systemInfo build() override;

 private:
  systemInfo info_;
  sysInfoFS* fsys_;
  setSystemInfoFromUnameFunc filler_;
};

class nixosSystemInfoBuilder : public systemInfoBuilder {
 public:
  nixosSystemInfoBuilder(sysInfoFS& fsys, setSystemInfoFromUnameFunc filler);
  systemInfo build() override;

 private:
  systemInfo info_;
  sysInfoFS* fsys_;
  setSystemInfoFromUnameFunc filler_;
};

class busyBoxSystemInfoBuilder : public systemInfoBuilder {
 public:
  busyBoxSystemInfoBuilder(sysInfoFS& fsys, setSystemInfoFromUnameFunc filler);
  systemInfo build() override;

 private:
  systemInfo info_;
  sysInfoFS* fsys_;
  setSystemInfoFromUnameFunc filler_;
};

class windowsSystemInfoBuilder : public systemInfoBuilder {
 public:
  windowsSystemInfoBuilder(std::shared_ptr<RegistryAccessor> registry, setSystemInfoFromUnameFunc filler);
  systemInfo build() override;

 private:
  systemInfo info_;
  std::shared_ptr<RegistryAccessor> registry_;
  setSystemInfoFromUnameFunc filler_;
};

// The key-value pairs of a property list: each "string" element's text under
// the text of the "key" element before it. Stops at the first XML error.
std::map<std::string, std::string> parsePlist(const std::string& content);

// The NixOS version in a profile manifest ("name = \"nix-X\"" entries), or empty.
std::string nixVersionFromManifest(const std::string& manifest);

// The version in a BusyBox binary's banner, or an error.
Result<std::string> busyBoxVersion(const std::string& content, const std::string& path);

// Running operating system name -> builder over (view, kernel filler).
using builderConstructor =
    std::function<std::unique_ptr<systemInfoBuilder>(sysInfoFS&, setSystemInfoFromUnameFunc)>;
const std::map<std::string, builderConstructor>& hostBuilderTable();

// Host identification for a named running system; the public entry passes
// the system the program was built for.
Result<std::shared_ptr<SystemInfo>> initSystemInfoForOS(const std::string& osName, sysInfoFS& fsys,
                                                        setSystemInfoFromUnameFunc filler);

// The name of the operating system the program was built for ("linux", ...).
std::string runningOSName();

}  // namespace kestrix::systeminfo
