#pragma once
// Settings the clients ask their configuration sources for, first answer wins.
#include <any>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "zel-sdk-v2/zel/config.h"

namespace zel::internal::configsources {

// Base of the configuration loader's sources: a list entry holding a
// std::shared_ptr<Source> answers every capability its kind derives from.
class Source {
 public:
  virtual ~Source() = default;
};

template <class T>
struct Answer {
  T value{};
  bool found = false;
  kestrix::Error err;
};

class UseDualStackEndpointProvider {
 public:
  virtual ~UseDualStackEndpointProvider() = default;
  virtual Answer<DualStackEndpointState> GetUseDualStackEndpoint(const kestrix::ContextPtr& ctx) = 0;
};
class UseFIPSEndpointProvider {
 public:
  virtual ~UseFIPSEndpointProvider() = default;
  virtual Answer<FIPSEndpointState> GetUseFIPSEndpoint(const kestrix::ContextPtr& ctx) = 0;
};
class IgnoreConfiguredEndpointsProvider {
 public:
  virtual ~IgnoreConfiguredEndpointsProvider() = default;
  virtual Answer<bool> GetIgnoreConfiguredEndpoints(const kestrix::ContextPtr& ctx) = 0;
};
class ServiceBaseEndpointProvider {
 public:
  virtual ~ServiceBaseEndpointProvider() = default;
  virtual Answer<std::string> GetServiceBaseEndpoint(const kestrix::ContextPtr& ctx, const std::string& serviceID) = 0;
};

// The capability Cap of one list entry: a std::shared_ptr<Cap>, or a
// std::shared_ptr<Source> whose kind derives from Cap; null otherwise.
template <class Cap>
Cap* SourceAs(const std::any& a) {
  if (auto p = std::any_cast<std::shared_ptr<Cap>>(&a)) return p->get();
  if (auto p = std::any_cast<std::shared_ptr<Source>>(&a)) return dynamic_cast<Cap*>(p->get());
  return nullptr;
}

// Each source in the list is a std::shared_ptr of the capability class it
// offers, or a std::shared_ptr<Source>.
Answer<DualStackEndpointState> ResolveUseDualStackEndpoint(const kestrix::ContextPtr& ctx, const std::vector<std::any>& sources);
Answer<FIPSEndpointState> ResolveUseFIPSEndpoint(const kestrix::ContextPtr& ctx, const std::vector<std::any>& sources);
Answer<bool> GetIgnoreConfiguredEndpoints(const kestrix::ContextPtr& ctx, const std::vector<std::any>& sources);
Answer<std::string> ResolveServiceBaseEndpoint(const kestrix::ContextPtr& ctx, const std::string& serviceID, const std::vector<std::any>& sources);

}  // namespace zel::internal::configsources
