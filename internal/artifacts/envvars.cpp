/*
 * Splits raw environment lines into key and value pairs and tells by exact, case-sensitive name
 * which keys are secrets.
 */
#include "internal/artifacts/envvars.h"

#include <set>

namespace kestrix::artifacts {

std::vector<EnvVars> ExtractEnvironmentVariables(const std::vector<std::string>& lines) {
  std::vector<EnvVars> out;
  for (const auto& line : lines) {
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    // "A=b=c" gives key "A" with value "b=c", and "A=" is kept with an empty value.
    out.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return out;
}

bool IsSecretVariable(const std::string& key) {
  static const std::set<std::string> secrets = {
      "QUILLAN_KESTRIX_PASSWORD", "ZEL_ACCESS_KEY_ID",     "ZEL_ACCESS_KEY",
      "ZEL_SECRET_ACCESS_KEY",    "ZEL_SECRET_KEY",        "ZEL_SESSION_TOKEN",
      "ZEL_SECURITY_TOKEN",       "ZEL_CONTAINER_AUTHORIZATION_TOKEN"};
  return secrets.count(key) > 0;
}

}  // namespace kestrix::artifacts
