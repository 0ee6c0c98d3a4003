/*
 * Searches a list of type-erased sources for one setting and returns the first answer or error.
 * Each public function picks a capability class and a getter, and walk does the search in list
 * order. The base endpoint lookup runs two searches over the same list, the first for the ignore
 * flag.
 */
#include "zel-sdk-v2/internal/configsources/configsources.h"

namespace zel::internal::configsources {

namespace {
template <class T, class Cap, class Ask>
Answer<T> walk(const std::vector<std::any>& sources, Ask ask) {
  for (const auto& s : sources) {
    // Entries without the capability are skipped, so one list can serve every lookup.
    Cap* c = SourceAs<Cap>(s);
    if (!c) continue;
    Answer<T> a = ask(*c);
    // An error ends the walk too, so a later source cannot hide it.
    if (a.found || a.err) return a;
  }
  return {};
}
}  // namespace

Answer<DualStackEndpointState> ResolveUseDualStackEndpoint(const kestrix::ContextPtr& ctx, const std::vector<std::any>& sources) {
  return walk<DualStackEndpointState, UseDualStackEndpointProvider>(sources, [&](auto& c) { return c.GetUseDualStackEndpoint(ctx); });
}
Answer<FIPSEndpointState> ResolveUseFIPSEndpoint(const kestrix::ContextPtr& ctx, const std::vector<std::any>& sources) {
  return walk<FIPSEndpointState, UseFIPSEndpointProvider>(sources, [&](auto& c) { return c.GetUseFIPSEndpoint(ctx); });
}
Answer<bool> GetIgnoreConfiguredEndpoints(const kestrix::ContextPtr& ctx, const std::vector<std::any>& sources) {
  return walk<bool, IgnoreConfiguredEndpointsProvider>(sources, [&](auto& c) { return c.GetIgnoreConfiguredEndpoints(ctx); });
}
Answer<std::string> ResolveServiceBaseEndpoint(const kestrix::ContextPtr& ctx, const std::string& serviceID, const std::vector<std::any>& sources) {
  auto ignore = GetIgnoreConfiguredEndpoints(ctx, sources);
  // A true flag gives an answer with found false, and no source is asked for an endpoint.
  if (ignore.found && ignore.value) return {};
  auto detached = kestrix::Context::WithoutCancel(ctx, true);
  return walk<std::string, ServiceBaseEndpointProvider>(sources, [&](auto& c) { return c.GetServiceBaseEndpoint(detached, serviceID); });
}

}  // namespace zel::internal::configsources
