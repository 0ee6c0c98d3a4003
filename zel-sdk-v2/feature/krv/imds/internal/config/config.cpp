/*
 * Reads the endpoint mode from text and looks up the client's settings across a list of
 * configuration sources. Each lookup asks the sources in list order, skips those that do not offer
 * the setting and returns an empty answer when none has it. Order is therefore precedence: earlier
 * sources override later ones.
 */
#include "zel-sdk-v2/feature/krv/imds/internal/config/config.h"

#include "internal/common/format.h"
#include "internal/strutils/ascii.h"

namespace zel::feature::krv::imds::internal::config {

namespace cs = zel::internal::configsources;
namespace su = kestrix::strutils;

kestrix::Result<EndpointModeState> EndpointModeFromString(const std::string& s) {
  std::string_view v = su::Trim(s);
  // Tested after trimming, so a blank setting counts as unset and not as an unknown mode.
  if (v.empty()) return EndpointModeState::Unset;
  if (su::EqualFold(v, "IPv6")) return EndpointModeState::IPv6;
  if (su::EqualFold(v, "IPv4")) return EndpointModeState::IPv4;
  return kestrix::Error::New("unknown KRV IMDS endpoint mode, must be either IPv6 or IPv4");
}

std::string ToString(EndpointModeState m) {
  switch (m) {
    case EndpointModeState::IPv4: return "IPv4";
    case EndpointModeState::IPv6: return "IPv6";
    default: return "";
  }
}

namespace {
// An error ends the walk just as a value does, so a broken setting in an early source is reported
// and not hidden by a later one. Cap is the interface a source must implement to be asked.
template <class T, class Cap, class Ask>
Answer<T> walk(const std::vector<std::any>& sources, Ask ask) {
  for (const auto& s : sources) {
    const Cap* c = cs::SourceAs<Cap>(s);
    if (!c) continue;
    Answer<T> a = ask(*c);
    if (a.found || a.err) return a;
  }
  return {};
}
}  // namespace

Answer<ClientEnableState> ResolveClientEnableState(const std::vector<std::any>& sources) {
  return walk<ClientEnableState, ClientEnableStateResolver>(sources, [](auto& c) { return c.GetKRVIMDSClientEnableState(); });
}
Answer<EndpointModeState> ResolveEndpointModeConfig(const std::vector<std::any>& sources) {
  return walk<EndpointModeState, EndpointModeResolver>(sources, [](auto& c) { return c.GetKRVIMDSEndpointMode(); });
}
Answer<std::string> ResolveEndpointConfig(const std::vector<std::any>& sources) {
  return walk<std::string, EndpointResolver>(sources, [](auto& c) { return c.GetKRVIMDSEndpoint(); });
}
// Has its own loop because only found ends it; the resolver interface promises no errors.
Answer<bool> ResolveV1FallbackDisabled(const std::vector<std::any>& sources) {
  for (const auto& s : sources) {
    const V1FallbackDisabledResolver* c = cs::SourceAs<V1FallbackDisabledResolver>(s);
    if (!c) continue;
    Answer<bool> a = c->GetKRVIMDSV1FallbackDisabled();
    if (a.found) return a;
  }
  return {};
}

}  // namespace zel::feature::krv::imds::internal::config
