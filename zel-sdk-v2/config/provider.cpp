/*
 * Defines the lookups from a single macro, so they share one order and one stop rule. The other
 * two functions reshape a source list: one wraps the sources in std::any, the other sorts them by
 * concrete type.
 */
#include "zel-sdk-v2/config/provider.h"

#include "zel-sdk-v2/config/env_config.h"
#include "zel-sdk-v2/config/shared_config.h"

namespace zel::config {

// A failure ends the search as a found value does, so a later source cannot hide it.
#define ZEL_CONFIG_LOOKUP_DEF(T, name)                                  \
  Answer<T> name(const ContextPtr& ctx, const Configs& configs) {       \
    for (const auto& s : configs) {                                     \
      if (!s) continue;                                                 \
      std::optional<Answer<T>> a = s->name(ctx);                        \
      if (!a) continue;                                                 \
      if (a->found || a->err) return std::move(*a);                     \
    }                                                                   \
    return Answer<T>{};                                                 \
  }
ZEL_CONFIG_LOOKUPS(ZEL_CONFIG_LOOKUP_DEF)
#undef ZEL_CONFIG_LOOKUP_DEF

std::vector<std::any> AsAny(const Configs& configs) {
  std::vector<std::any> out;
  out.reserve(configs.size());
  // The any holds a shared_ptr to the Source base, and an any_cast has to name exactly that type.
  for (const auto& c : configs) out.emplace_back(std::shared_ptr<zel::internal::configsources::Source>(c));
  return out;
}

ConfigSplit getZELConfigSources(const Configs& configs) {
  ConfigSplit out;
  for (const auto& c : configs) {
    if (auto e = std::dynamic_pointer_cast<const EnvConfig>(c)) {
      if (!out.env) out.env = e;
    } else if (auto s = std::dynamic_pointer_cast<const SharedConfig>(c)) {
      if (!out.shared) out.shared = s;
    } else {
      out.other.push_back(c);
    }
  }
  // Lets callers use env and shared without a null check.
  if (!out.env) out.env = std::make_shared<EnvConfig>();
  if (!out.shared) out.shared = std::make_shared<SharedConfig>();
  return out;
}

}  // namespace zel::config
