#pragma once
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"

namespace kestrix::artifacts {

// KEY=VALUE lines split at the first "="; lines without "=" or with an empty
// key are dropped; nothing is trimmed.
std::vector<EnvVars> ExtractEnvironmentVariables(const std::vector<std::string>& lines);

// The program's own secrets among environment variables (the registry
// password, the cloud credentials): never handed on to collectors or plug-ins.
bool IsSecretVariable(const std::string& key);

}  // namespace kestrix::artifacts
