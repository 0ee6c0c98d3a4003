#include "internal/artifacts/envvars.h"

namespace kestrix::artifacts {

std::vector<EnvVars> ExtractEnvironmentVariables(const std::vector<std::string>& lines) {
  std::vector<EnvVars> out;
  for (const auto& line : lines) {
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return out;
}

}  // namespace kestrix::artifacts
