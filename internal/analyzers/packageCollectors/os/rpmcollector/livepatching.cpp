/*
 * Decides from the installed package keys whether live patching is set up, and lists the CVEs of
 * the enabled patch modules in a directory. The two questions are independent, so the caller asks
 * the first before using the second.
 */
#include "internal/analyzers/packageCollectors/os/rpmcollector/livepatching.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::os::rpmcollector {

namespace {

constexpr const char* kModulePrefix = "livepatch_";

}  // namespace

bool hasPackage(const ArtifactMap& installed, const std::string& name) {
  if (installed.count(name)) return true;
  std::string prefix = name + "@";
  // Keys are sorted, so the first key not below "kpatch-runtime@" is the only one to check. The
  // "@" keeps a longer name such as "kpatch-runtime-x" from matching.
  auto it = installed.lower_bound(prefix);
  return it != installed.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

bool isValidLivePatchedCVEModule(const std::string& name, bool isDir) {
  return isDir && name.rfind(kModulePrefix, 0) == 0;
}

std::string CVEFormater(const std::string& moduleName) {
  std::string s = moduleName;
  if (s.rfind(kModulePrefix, 0) == 0) s.erase(0, std::string(kModulePrefix).size());
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

Result<bool> PelnorLinuxLivePatchingDetector::IsLivePatchingEnabled(const ArtifactMap& installed) const {
  bool plugin = hasPackage(installed, "yum-plugin-kernel-livepatch") || hasPackage(installed, "kpatch-dnf");
  // Either plugin will do, but the runtime package is needed with it.
  return plugin && hasPackage(installed, "kpatch-runtime");
}

Result<std::vector<std::string>> PelnorLinuxLivePatchingDetector::GetLivePatchedCVEs() const {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  fs::file_status st = fs::status(dir_, ec);
  if (ec || !fs::exists(st)) {
    // A missing directory means no live patches and gives an empty list. Other failures are
    // reported.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Errorf("stat %s: %s", dir_, ec.message());
    }
    return out;
  }
  std::vector<std::pair<std::string, bool>> entries;
  fs::directory_iterator it(dir_, ec);
  if (ec) return Errorf("open %s: %s", dir_, ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Errorf("readdirent %s: %s", dir_, ec.message());
    // A separate code, so an entry whose type cannot be read counts as no directory and does not
    // end the loop.
    std::error_code dec;
    entries.emplace_back(it->path().filename().string(), it->is_directory(dec));
  }
  // An iterator that fails to advance becomes the end iterator, so the loop stops and the error is
  // seen here.
  if (ec) return Errorf("readdirent %s: %s", dir_, ec.message());
  // Directory order is unspecified; sorting keeps the resulting list stable.
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, isDir] : entries) {
    if (!isValidLivePatchedCVEModule(name, isDir)) continue;
    std::string cve = CVEFormater(name);
    std::ifstream in(fs::path(dir_) / name / "enabled");
    std::stringstream ss;
    if (in) ss << in.rdbuf();
    if (!in || in.bad()) {
      logger::Warnf("Unable to read LivePatch enabled file for %s: %v", cve,
                    Error::New("open " + (fs::path(dir_) / name / "enabled").string() + ": cannot be read"));
      // One unreadable module costs only its own CVE.
      continue;
    }
    // The text is trimmed because the value normally ends with a line break.
    if (strutils::Trim(ss.str()) == "1") out.push_back(cve);
  }
  return out;
}

const LiveKernelPatchingDetector& PelnorLinuxDetector() {
  static const PelnorLinuxLivePatchingDetector d;
  return d;
}

const LiveKernelPatchingDetector& NoOpDetector() {
  static const NoOpLivePatchingDetector d;
  return d;
}

}  // namespace kestrix::analyzers::packageCollectors::os::rpmcollector
