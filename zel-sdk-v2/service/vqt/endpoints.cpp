/*
 * Picks the service URL for a call by walking a table of binary decisions. ResolveEndpoint fills
 * in default flags, checks them, and has Evaluate follow endpointRuleNodes, with evalCondition
 * answering each test; the result number it ends on is turned into a URL or an error by
 * resolveResult. The partition found by condition 2 is kept in a slot local to the call, and later
 * conditions and results read it, so the table must reach condition 2 before them.
 */
#include "zel-sdk-v2/service/vqt/endpoints.h"

#include <optional>

#include "internal/common/format.h"
#include "wexby/auth/identity.h"
#include "wexby/endpoints/rules.h"
#include "wexby/errors.h"
#include "zel-sdk-v2/internal/endpoints/partitions.h"

namespace zel::service::vqt {

using kestrix::Error;
using kestrix::Errorf;
namespace wh = wexby::transport::http;
using Partition = zel::internal::endpoints::PartitionConfig;

// The tests ask whether a flag is unset, not whether it is false, so an explicit value is kept.
// Region and Endpoint stay unset if the caller left them so.
EndpointParameters WithDefaults(const EndpointParameters& in) {
  EndpointParameters p = in;
  if (!p.UseDualStack) p.UseDualStack = false;
  if (!p.UseFIPS) p.UseFIPS = false;
  if (!p.UseGlobalEndpoint) p.UseGlobalEndpoint = false;
  return p;
}

// Guards the dereferences of the flags in evalCondition. After WithDefaults it cannot fail; it
// matters for parameters that did not pass through there.
Error ValidateRequired(const EndpointParameters& p) {
  if (!p.UseDualStack) return Error::New("parameter UseDualStack is required");
  if (!p.UseFIPS) return Error::New("parameter UseFIPS is required");
  if (!p.UseGlobalEndpoint) return Error::New("parameter UseGlobalEndpoint is required");
  return Error();
}

namespace {

// Offset that tells results from row references in the table: R + 14 means result 14 of
// resolveResult.
constexpr std::int32_t R = 100000000;

}  // namespace

// A row holds a condition, the target if true and the target if false. Targets count from 1, so
// target n is the row marked n - 1, and the start value 2 is row 1. With only Region "us-west-2"
// set, rows 1 to 7 are visited and end at R + 13, the plain regional URL. With UseGlobalEndpoint
// also set, row 7 leads into the region tests, and condition 18 ends at R + 1.
const std::vector<std::int32_t>& endpointRuleNodes() {
  static const std::vector<std::int32_t> nodes{
      -1, 1,      -1,      // 0
      0,  30,     3,       // 1
      1,  4,      R + 14,  // 2
      2,  5,      R + 14,  // 3
      3,  25,     6,       // 4
      4,  24,     7,       // 5
      5,  R + 1,  8,       // 6
      6,  9,      R + 13,  // 7
      7,  R + 1,  10,      // 8
      10, R + 1,  11,      // 9
      11, R + 1,  12,      // 10
      12, R + 1,  13,      // 11
      13, R + 1,  14,      // 12
      14, R + 1,  15,      // 13
      15, R + 1,  16,      // 14
      16, R + 1,  17,      // 15
      17, R + 1,  18,      // 16
      18, R + 1,  19,      // 17
      19, R + 1,  20,      // 18
      20, R + 1,  21,      // 19
      21, R + 1,  22,      // 20
      22, R + 1,  23,      // 21
      23, R + 1,  R + 2,   // 22
      8,  R + 11, R + 12,  // 23
      4,  28,     26,      // 24
      9,  27,     R + 10,  // 25
      24, R + 8,  R + 9,   // 26
      8,  29,     R + 7,   // 27
      9,  R + 6,  R + 7,   // 28
      3,  R + 3,  31,      // 29
      4,  R + 4,  R + 5,   // 30
  };
  return nodes;
}

namespace {

// Indexed by condition number minus 7. The two null entries hold the places of conditions 8 and 9,
// which evalCondition answers before reaching this array.
const char* const kRegionTests[] = {"eu-central-1", nullptr, nullptr, "ap-south-1", "eu-north-1", "eu-west-1", "eu-west-2",
                                    "eu-west-3",    "sa-east-1", "us-east-1", "us-east-2", "us-west-2", "us-west-1", "ca-central-1",
                                    "ap-southeast-1", "ap-northeast-1", "ap-southeast-2"};

bool evalCondition(int c, const EndpointParameters& p, std::optional<Partition>& slot) {
  const std::string region = p.Region.value_or("");
  switch (c) {
    case 0: return p.Endpoint.has_value();
    case 1: return p.Region.has_value();
    case 2:
      // The one condition with a side effect: conditions 8, 9 and 24 and the partition-based URLs
      // depend on the slot filled here.
      slot = zel::internal::endpoints::GetPartition(region);
      return slot.has_value();
    case 3: return *p.UseFIPS;
    case 4: return *p.UseDualStack;
    case 5: return region == "zel-global";
    case 6: return *p.UseGlobalEndpoint;
    case 8: return slot && slot->SupportsDualStack;
    case 9: return slot && slot->SupportsFIPS;
    case 24: return slot && slot->Name == "zel-us-gov";
    default:
      if (c == 7 || (c >= 10 && c <= 23)) return region == kRegionTests[c - 7];
      return false;
  }
}

kestrix::Result<ResolvedEndpoint> url(const std::string& text) {
  auto u = wh::URL::Parse(text);
  if (!u) return Errorf("Failed to parse uri: %s", wexby::UserText(text));
  ResolvedEndpoint e;
  e.URI = *u;
  return e;
}

// The global and regional endpoints carry their own signing values.
kestrix::Result<ResolvedEndpoint> signedURL(const std::string& text, const std::string& signingRegion) {
  // The URL is parsed first, so a bad one returns before signing properties are built.
  ASSIGN_OR_RETURN(auto e, url(text));
  wexby::auth::Option o;
  o.SchemeID = "sigv4";
  wh::SetSigV4SigningName(o.SignerProperties, "vqt");
  wh::SetSigV4ASigningName(o.SignerProperties, "vqt");
  wh::SetSigV4SigningRegion(o.SignerProperties, signingRegion);
  wexby::auth::SetAuthOptions(e.Properties, {o});
  return e;
}

kestrix::Result<ResolvedEndpoint> resolveResult(int r, const EndpointParameters& p, const std::optional<Partition>& slot) {
  const std::string region = p.Region.value_or("");
  // Empty without a partition, but the results that use these suffixes lie behind a successful
  // condition 2.
  const std::string dns = slot ? slot->DnsSuffix : "", dual = slot ? slot->DualStackDnsSuffix : "";
  auto ruleError = [](const char* m) { return Errorf("endpoint rule error, %s", std::string(m)); };
  switch (r) {
    case 0: return Error::New("endpoint resolution failed: no matching rule");
    // Signed for us-east-1 whatever region the caller gave, as the host is not regional.
    case 1: return signedURL("https://vqt." + kServiceDomain, "us-east-1");
    case 2: return signedURL("https://vqt." + region + "." + dns, region);
    case 3: return ruleError("Invalid Configuration: FIPS and custom endpoint are not supported");
    case 4: return ruleError("Invalid Configuration: Dualstack and custom endpoint are not supported");
    // The dereference holds because the table leads here only when condition 0 found an Endpoint.
    // The URL is used as given, with no signing values attached.
    case 5: return url(*p.Endpoint);
    case 6: return url("https://vqt-fips." + region + "." + dual);
    case 7: return ruleError("FIPS and DualStack are enabled, but this partition does not support one or both");
    case 8: return url("https://vqt." + region + "." + kServiceDomain);
    case 9: return url("https://vqt-fips." + region + "." + dns);
    case 10: return ruleError("FIPS is enabled but this partition does not support FIPS");
    case 11: return url("https://vqt." + region + "." + dual);
    case 12: return ruleError("DualStack is enabled but this partition does not support DualStack");
    case 13: return url("https://vqt." + region + "." + dns);
    case 14: return ruleError("Invalid Configuration: Missing Region");
    default: return Errorf("endpoint rule error, invalid result index: %d", r);
  }
}

}  // namespace

kestrix::Result<ResolvedEndpoint> resolver::ResolveEndpoint(const kestrix::ContextPtr&, const EndpointParameters& in) {
  // Works on a copy, so the caller's parameters are not changed.
  EndpointParameters p = WithDefaults(in);
  if (Error e = ValidateRequired(p)) return Errorf("endpoint parameters are not valid, %w", e);
  std::optional<Partition> slot;
  int result = wexby::endpoints::Evaluate(endpointRuleNodes(), 2, [&](int c) { return evalCondition(c, p, slot); });
  return resolveResult(result, p, slot);
}

}  // namespace zel::service::vqt
