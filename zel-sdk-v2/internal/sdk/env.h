#pragma once
// The environment the cloud stack reads. A context may carry an environment
// of its own (tests, embedding programs); otherwise the process's is read.
#include <map>
#include <string>

#include "internal/common/context.h"

namespace zel::internal::sdk {

using Environment = std::map<std::string, std::string>;

// A child of ctx whose environment is exactly env.
kestrix::ContextPtr WithEnvironment(const kestrix::ContextPtr& ctx, Environment env);
// The variable's value; unset and empty both read as "".
std::string Getenv(const kestrix::ContextPtr& ctx, const std::string& name);
// HOME of the environment when set, else the account's home directory
// (only for the process environment), else "".
std::string HomeDir(const kestrix::ContextPtr& ctx);

}  // namespace zel::internal::sdk
