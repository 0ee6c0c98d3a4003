/*
 * Maps a defaults mode name to its timeouts, and picks a mode for "auto" by comparing the client's
 * region with the one it runs in.
 */
#include "zel-sdk-v2/zel/defaults/defaults.h"

#include <strings.h>

namespace zel::defaults {

using std::chrono::milliseconds;

// Has no entry for "auto" or "legacy": both end in the error, as does empty text, which becomes
// legacy. Resolve auto first with ResolveDefaultsModeAuto.
kestrix::Result<Configuration> GetModeConfiguration(const std::string& mode) {
  DefaultsMode m;
  m.SetFromString(mode);
  auto cfg = [](int ms) { return Configuration{RetryModeStandard, milliseconds(ms), milliseconds(ms)}; };
  if (m.value == "standard" || m.value == "cross-region") return cfg(3100);
  if (m.value == "in-region") return cfg(1100);
  if (m.value == "mobile") return cfg(30000);
  return kestrix::Error::New("unsupported defaults mode: " + mode);
}

std::function<std::string()>& OSFunc() {
  static std::function<std::string()> f = [] { return std::string("linux"); };
  return f;
}

std::string ResolveDefaultsModeAuto(const std::string& region, const RuntimeEnvironment& env) {
  std::string os = OSFunc()();
  if (os == "android" || os == "ios") return "mobile";
  // Region counts just when an environment is identified; otherwise the instance metadata region
  // decides.
  std::string envRegion = env.EnvironmentIdentifier.empty() ? "" : env.Region;
  if (envRegion.empty()) envRegion = env.KRVInstanceMetadataRegion;
  if (region.empty() || envRegion.empty()) return "standard";
  return strcasecmp(region.c_str(), envRegion.c_str()) == 0 ? "in-region" : "cross-region";
}

}  // namespace zel::defaults
