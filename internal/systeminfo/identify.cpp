// Which system a file tree holds: the ordered tests for images and volumes,
// the scratch heuristics and the hardened-image names.
#include <algorithm>
#include <cctype>

#include "internal/logger/logger.h"
#include "internal/systeminfo/builders.h"
#include "internal/systeminfo/shellvar.h"
#include "internal/systeminfo/systeminfo.h"
#include "internal/systeminfo/winregistry.h"
#include "internal/strutils/ascii.h"

namespace kestrix::systeminfo {
namespace {

const char* const kPropPrefix = "pelnor:quillan:sbom_generator:";

std::shared_ptr<SystemInfo> wrap(systemInfo info) {
  return std::make_shared<DefaultSystemInfo>(std::make_shared<systemInfo>(std::move(info)));
}

// Any release file of the image list, then of the volume list, parses.
bool isLinux(sysInfoFS& fsys) {
  shellVarParser parser;
  for (const auto* list : {&hostReleaseFiles(), &volumeReleaseFiles()}) {
    for (const auto& file : *list) {
      // Counts only success: a file that is missing, refused or broken is passed over, and a later
      // one may still match. The Linux builder is stricter and stops at the first failure other
      // than a missing file.
      if (parser.parse(fsys, file).ok()) return true;
    }
  }
  return false;
}

bool isNixOS(sysInfoFS& fsys) {
  for (const char* marker : {"/etc/NIXOS", "/etc/nix/nix.conf"}) {
    // Existence is enough here, whatever the marker's type or size.
    if (fsys.Stat(marker).ok()) return true;
  }
  return false;
}

bool isBusyBox(sysInfoFS& fsys) {
  logger::Debug("Checking if system is running BusyBox");
  auto st = fsys.Stat("/bin/busybox");
  // A directory does not count, since the builder has to read the version out of this file.
  if (st.ok() && st->IsRegular()) {
    logger::Debug("BusyBox binary found");
    return true;
  }
  logger::Debug("BusyBox binary not found");
  return false;
}

bool isFreeBSD(sysInfoFS& fsys) {
  for (const char* marker : {"/var/run/os-release", "/bin/freebsd-version"}) {
    auto st = fsys.Stat(marker);
    // An empty file is no marker, as it could supply no version.
    if (st.ok() && st->IsRegular() && st->Size > 0) return true;
  }
  return false;
}


}  // namespace

// The first test that matches decides, so the order matters: an image with both a release file and
// /bin/busybox is taken as Linux. No error is returned; an unmatched tree gives the default record
// and a warning.
std::shared_ptr<SystemInfo> InitSystemInfoForContainerImage(sysInfoFS& fsys, bool enableScratchHeuristics) {
  logger::Info("initializing artifact system info");
  auto nop = nopSetSystemInfoFromUnameFunc;
  // isLinux also accepts files below /root, but this builder reads only the host list. An image
  // with nothing but /root/etc/os-release comes back as linux with an empty name.
  if (isLinux(fsys)) return wrap(linuxSystemInfoBuilder(fsys, nop, hostReleaseFiles()).build());
  if (isNixOS(fsys)) return wrap(nixosSystemInfoBuilder(fsys, nop).build());
  if (isBusyBox(fsys)) return wrap(busyBoxSystemInfoBuilder(fsys, nop).build());
  if (isFreeBSD(fsys)) return wrap(freebsdSystemInfoBuilder(fsys, nop).build());
  if (auto registry = NewFileBaseRegistryAccessor(fsys, kRegistryContainerImage); registry.ok()) {
    return wrap(windowsSystemInfoBuilder(*registry, nop).build());
  }
  // The guess comes last and only on request, so it cannot replace a system recognised above.
  if (enableScratchHeuristics && isScratch(fsys)) {
    logger::Info(
        "operating system could not be identified and the filesystem lacks the expected OS directory layout; "
        "labeling image as scratch because --enable-scratch-heuristics is enabled");
    auto info = NewDefaultSystemInfo();
    // Only name and version change; ID and platform keep the default record's values.
    info->SetOSName("scratch");
    info->SetOSVersion("");
    return info;
  }
  logger::Warn("unable to initialize system info");
  return NewDefaultSystemInfo();
}

// Volumes get fewer tests than images: none for NixOS, BusyBox or scratch. The Linux builder gets
// the volume list here, so release files below /root supply names too.
std::shared_ptr<SystemInfo> InitVolumeSystemInfo(sysInfoFS& fsys) {
  logger::Info("initializing artifact system info");
  auto nop = nopSetSystemInfoFromUnameFunc;
  if (isLinux(fsys)) return wrap(linuxSystemInfoBuilder(fsys, nop, volumeReleaseFiles()).build());
  if (isFreeBSD(fsys)) return wrap(freebsdSystemInfoBuilder(fsys, nop).build());
  if (auto registry = NewFileBaseRegistryAccessor(fsys, kRegistryVolume); registry.ok()) {
    return wrap(windowsSystemInfoBuilder(*registry, nop).build());
  }
  logger::Error(
      "unable to identify operating system on the volume. The volume scan only support Linux/Windows/FreeBSD volumes");
  return NewDefaultSystemInfo();
}

// A signal holds when none of its paths exists, so a single shell from the list cancels
// missing_shell.
const std::vector<ScratchSignal>& ScratchSignals() {
  static const std::vector<ScratchSignal> table = [] {
    std::string p = std::string(kPropPrefix) + "scratch:heuristic:";
    return std::vector<ScratchSignal>{
        {p + "missing_lib_dir", {"/lib"}},
        {p + "missing_bin_dir", {"/bin"}},
        {p + "missing_var_dir", {"/var"}},
        {p + "missing_shell",
         {"/bin/sh", "/usr/bin/sh", "/bin/bash", "/usr/bin/bash", "/bin/ash", "/usr/bin/ash", "/bin/dash",
          "/usr/bin/dash", "/bin/zsh", "/usr/bin/zsh", "/bin/busybox", "/usr/bin/busybox"}},
    };
  }();
  return table;
}

std::vector<std::string> matchedScratchSignals(const statFunc& stat) {
  std::vector<std::string> keys;
  for (const auto& signal : ScratchSignals()) {
    // Any failed stat counts as absent, not just a missing file. The search stops at the first
    // path that exists.
    bool noneExists = std::none_of(signal.Paths.begin(), signal.Paths.end(),
                                   [&](const std::string& path) { return stat(path).ok(); });
    if (noneExists) keys.push_back(signal.Key);
  }
  return keys;
}

std::vector<std::string> matchedScratchSignals(sysInfoFS& fsys) {
  return matchedScratchSignals([&](const std::string& path) { return fsys.Stat(path); });
}

// One missing directory is not enough. A tree with only /bin/sh lacks /lib and /var, which makes
// two and passes; a tree lacking only /var does not.
bool isScratch(sysInfoFS& fsys) { return matchedScratchSignals(fsys).size() >= 2; }

// Compares the whole string in any letter case: "dHi" matches, "dhi2" does not.
bool IsDHI(const std::string& osID) { return strutils::EqualFold(osID, "dhi"); }

// The ID decides first, in any letter case. Only then is the name searched, as a case-sensitive
// substring; no match gives an empty string.
std::string GetHardenedVendor(const std::string& osID, const std::string& osName) {
  if (IsDHI(osID)) return "Docker";
  if (strutils::EqualFold(osID, "hummingbird")) return "Red Hat";
  // Fixed order, so a name holding several keys always gives the same vendor.
  static const std::pair<const char*, const char*> names[] = {
      {"Chainguard", "Chainguard"},
      {"MinimOS", "Minimus"},
      {"Docker Hardened Images", "Docker"},
      {"Echo", "Echo"},
  };
  for (const auto& [key, vendor] : names) {
    if (osName.find(key) != std::string::npos) return vendor;
  }
  return "";
}

std::string NormalizeHardenedOSName(const std::string& osID, const std::string& osName) {
  static const std::string suffix = " (Docker Hardened Image)";
  static const std::string prefix = "Docker Hardened Images (";
  // A name that already ends in the suffix is returned as it is, so the suffix is not doubled.
  if (IsDHI(osID)) return osName.ends_with(suffix) ? osName : osName + suffix;
  if (osName.size() >= prefix.size() + 1 && osName.starts_with(prefix) && osName.ends_with(")")) {
    // Keeps what lies between the parentheses. The prefix has 24 characters, so a 34-character
    // name ending in "(Debian 12)" gives substr(24, 9), which is "Debian 12".
    return osName.substr(prefix.size(), osName.size() - prefix.size() - 1) + suffix;
  }
  return osName;
}

}  // namespace kestrix::systeminfo
