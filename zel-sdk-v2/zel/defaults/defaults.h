#pragma once
// Named sets of connection defaults, and the choice behind "auto".
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "internal/common/result.h"
#include "zel-sdk-v2/zel/config.h"

namespace zel::defaults {

struct Configuration {
  RetryMode RetryMode_;
  std::optional<std::chrono::milliseconds> ConnectTimeout, TLSNegotiationTimeout;
  std::pair<std::chrono::milliseconds, bool> GetConnectTimeout() const { return {ConnectTimeout.value_or(std::chrono::milliseconds(0)), ConnectTimeout.has_value()}; }
  std::pair<std::chrono::milliseconds, bool> GetTLSNegotiationTimeout() const {
    return {TLSNegotiationTimeout.value_or(std::chrono::milliseconds(0)), TLSNegotiationTimeout.has_value()};
  }
};

kestrix::Result<Configuration> GetModeConfiguration(const std::string& mode);
// The running operating system; replaceable by tests.
std::function<std::string()>& OSFunc();
std::string ResolveDefaultsModeAuto(const std::string& region, const RuntimeEnvironment& env);

}  // namespace zel::defaults
