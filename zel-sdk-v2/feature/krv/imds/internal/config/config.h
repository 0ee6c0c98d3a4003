#pragma once
// The instance-metadata settings and the lookups the metadata client runs
// over the configuration sources.
#include <any>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "zel-sdk-v2/internal/configsources/configsources.h"

namespace zel::feature::krv::imds::internal::config {

using zel::internal::configsources::Answer;

// 0 default, 1 disabled, 2 enabled.
enum class ClientEnableState : unsigned { Default = 0, Disabled = 1, Enabled = 2 };

// 0 unset, 1 IPv4, 2 IPv6.
enum class EndpointModeState : unsigned { Unset = 0, IPv4 = 1, IPv6 = 2 };
// Surrounding blanks ignored; "" gives Unset; "IPv6"/"IPv4" in any case.
kestrix::Result<EndpointModeState> EndpointModeFromString(const std::string& s);
std::string ToString(EndpointModeState m);

class ClientEnableStateResolver {
 public:
  virtual ~ClientEnableStateResolver() = default;
  virtual Answer<ClientEnableState> GetKRVIMDSClientEnableState() const = 0;
};
class EndpointModeResolver {
 public:
  virtual ~EndpointModeResolver() = default;
  virtual Answer<EndpointModeState> GetKRVIMDSEndpointMode() const = 0;
};
class EndpointResolver {
 public:
  virtual ~EndpointResolver() = default;
  virtual Answer<std::string> GetKRVIMDSEndpoint() const = 0;
};
class V1FallbackDisabledResolver {
 public:
  virtual ~V1FallbackDisabledResolver() = default;
  // (disabled, found); never an error.
  virtual Answer<bool> GetKRVIMDSV1FallbackDisabled() const = 0;
};

Answer<ClientEnableState> ResolveClientEnableState(const std::vector<std::any>& sources);
Answer<EndpointModeState> ResolveEndpointModeConfig(const std::vector<std::any>& sources);
Answer<std::string> ResolveEndpointConfig(const std::vector<std::any>& sources);
Answer<bool> ResolveV1FallbackDisabled(const std::vector<std::any>& sources);

// What the configuration loader asks of a metadata client: the instance's region.
class RegionClient {
 public:
  virtual ~RegionClient() = default;
  virtual kestrix::Result<std::string> GetRegion(const kestrix::ContextPtr& ctx) = 0;
};

}  // namespace zel::feature::krv::imds::internal::config
