/*
 * Resolves the registry credentials anew at each call: a non-empty field wins, then the
 * environment variable, then an empty string.
 */
#include "internal/config/config.h"

#include <cstdlib>

namespace kestrix::config {
namespace {

std::string getValueOrEnvVar(const std::string& value, const char* var) {
  if (!value.empty()) return value;
  const char* v = std::getenv(var);
  // getenv gives null for an unset name.
  return v ? v : "";
}

}  // namespace

std::string Config::GetContainerRegistryUsername() const {
  return getValueOrEnvVar(ContainerRegistryUsername, "QUILLAN_KESTRIX_USERNAME");
}

std::string Config::GetContainerRegistryPassword() const {
  return getValueOrEnvVar(ContainerRegistryPassword, "QUILLAN_KESTRIX_PASSWORD");
}

}  // namespace kestrix::config
