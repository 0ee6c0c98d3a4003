// Endpoint rules as a table, the parameters binding and the FIPS
// pseudo-region handling shared by the generated clients.
#include "internal/common/format.h"
#include "wexby/endpoints/rules.h"
#include "wexby/errors.h"
#include "zel-sdk-v2/internal/endpoints/partitions.h"
#include "zel-sdk-v2/internal/serviceframe/frame.h"

namespace zel::internal::serviceframe {

using kestrix::Errorf;

// The flags are optionals, so these tests ask whether a flag was given, not whether it is true. An
// explicit false or true is kept.
EndpointParameters EndpointParameters::WithDefaults() const {
  EndpointParameters p = *this;
  if (!p.UseDualStack) p.UseDualStack = false;
  if (!p.UseFIPS) p.UseFIPS = false;
  return p;
}

// Checks presence only. EvaluateRules calls it after WithDefaults, which has filled both flags by
// then, so the errors concern callers that validate parameters directly.
Error EndpointParameters::ValidateRequired() const {
  if (!UseDualStack) return Error::New("parameter UseDualStack is required");
  if (!UseFIPS) return Error::New("parameter UseFIPS is required");
  return Error();
}

// Rows are tried from top to bottom and the first match decides, so their order is part of the
// rules. The narrow rows stand above the wide ones: with FIPS on in a partition that supports it,
// the row requiring kFIPS | kPartitionFIPS builds a host, and the plain kFIPS row below is left to
// mean "not supported". Moving that one up would refuse each FIPS request that reaches it.
EndpointRuleTable RegionalRules(const std::string& p) {
  using O = EndpointRule::Outcome;
  return {
      {kEndpointSet | kFIPS, 0, O::RuleError, "Invalid Configuration: FIPS and custom endpoint are not supported"},
      {kEndpointSet | kDualStack, 0, O::RuleError, "Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {kEndpointSet, 0, O::CustomEndpoint, ""},
      {0, kRegionSet, O::RuleError, "Invalid Configuration: Missing Region"},
      {0, kPartitionFound, O::PlainError, "Endpoint resolution failed. Invalid operation or environment input."},
      {kFIPS | kDualStack | kPartitionFIPS | kPartitionDualStack, 0, O::Host, p + "-fips.{Region}.{DualStackDnsSuffix}"},
      {kFIPS | kDualStack, 0, O::RuleError, "FIPS and DualStack are enabled, but this partition does not support one or both"},
      {kFIPS | kPartitionFIPS, 0, O::Host, p + "-fips.{Region}.{DnsSuffix}"},
      {kFIPS, 0, O::RuleError, "FIPS is enabled but this partition does not support FIPS"},
      {kDualStack | kPartitionDualStack, 0, O::Host, p + ".{Region}.{DualStackDnsSuffix}"},
      {kDualStack, 0, O::RuleError, "DualStack is enabled but this partition does not support DualStack"},
      {0, 0, O::Host, p + ".{Region}.{DnsSuffix}"},
  };
}

// The leading rows that settle custom endpoints and missing regions. There is no host row, so the
// table is meant to be extended: on its own, a region in a known partition matches nothing here.
EndpointRuleTable CustomEndpointAndRegionRules() {
  using O = EndpointRule::Outcome;
  return {
      {kEndpointSet | kFIPS, 0, O::RuleError, "Invalid Configuration: FIPS and custom endpoint are not supported"},
      {kEndpointSet | kDualStack, 0, O::RuleError, "Invalid Configuration: Dualstack and custom endpoint are not supported"},
      {kEndpointSet, 0, O::CustomEndpoint, ""},
      {0, kRegionSet, O::RuleError, "Invalid Configuration: Missing Region"},
      {0, kPartitionFound, O::RuleError, "Invalid Configuration: Missing Region"},
  };
}

// Differs from RegionalRules in the FIPS rows. Lack of support is refused first, by forbidding
// kPartitionFIPS; then the kPartitionZelUSGov partition gets govDomain with no "-fips" in the
// host, and the remaining partitions get the usual "-fips" name. The government row must stay
// above the plain kFIPS row, which would match it too.
EndpointRuleTable RegionalRulesWithGovDomain(const std::string& p, const std::string& govDomain) {
  using O = EndpointRule::Outcome;
  EndpointRuleTable t = CustomEndpointAndRegionRules();
  t.insert(t.end(), {
                        {kFIPS | kDualStack | kPartitionFIPS | kPartitionDualStack, 0, O::Host, p + "-fips.{Region}.{DualStackDnsSuffix}"},
                        {kFIPS | kDualStack, 0, O::RuleError, "FIPS and DualStack are enabled, but this partition does not support one or both"},
                        {kFIPS, kPartitionFIPS, O::RuleError, "FIPS is enabled but this partition does not support FIPS"},
                        {kFIPS | kPartitionZelUSGov, 0, O::Host, p + ".{Region}." + govDomain},
                        {kFIPS, 0, O::Host, p + "-fips.{Region}.{DnsSuffix}"},
                        {kDualStack | kPartitionDualStack, 0, O::Host, p + ".{Region}.{DualStackDnsSuffix}"},
                        {kDualStack, 0, O::RuleError, "DualStack is enabled but this partition does not support DualStack"},
                        {0, 0, O::Host, p + ".{Region}.{DnsSuffix}"},
                    });
  return t;
}

namespace {
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement containing the placeholder cannot
  // loop. The placeholder itself must not be empty.
  for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) s.replace(i, from.size(), to);
}

kestrix::Result<ResolvedEndpoint> parsed(const std::string& text) {
  auto u = wh::URL::Parse(text);
  if (!u) return Errorf("endpoint rule error, %s", "Failed to parse uri: " + wexby::UserText(text));
  ResolvedEndpoint e;
  e.URI = *u;
  return e;
}
}  // namespace

// Reduces the parameters to a set of bits, then lets the table decide. Apart from the region and
// the custom endpoint text, a row sees only these bits, so a new condition needs a new bit set
// here before a table can use it.
kestrix::Result<ResolvedEndpoint> EvaluateRules(const EndpointRuleTable& table, const EndpointParameters& in) {
  EndpointParameters p = in.WithDefaults();
  if (Error e = p.ValidateRequired()) return Errorf("endpoint parameters are not valid, %w", e);
  unsigned facts = 0;
  if (p.Endpoint) facts |= kEndpointSet;
  if (*p.UseFIPS) facts |= kFIPS;
  if (*p.UseDualStack) facts |= kDualStack;
  // Declared outside the region block because the host templates need its suffixes later.
  std::optional<endpoints::PartitionConfig> part;
  if (p.Region) {
    facts |= kRegionSet;
    part = endpoints::GetPartition(*p.Region);
    if (part) {
      facts |= kPartitionFound;
      if (part->SupportsFIPS) facts |= kPartitionFIPS;
      if (part->SupportsDualStack) facts |= kPartitionDualStack;
      if (part->Name == "zel") facts |= kPartitionZel;
      if (part->Name == "zel-cn") facts |= kPartitionZelCN;
      if (part->Name == "zel-us-gov") facts |= kPartitionZelUSGov;
    }
  }
  for (const auto& row : table) {
    // All Require bits must be set and no Forbid bit may be. For example, {0, kRegionSet} matches
    // exactly when no region was given, and {0, 0} matches everything, which is why it belongs
    // last.
    if ((facts & row.Require) != row.Require || (facts & row.Forbid) != 0) continue;
    switch (row.Kind) {
      case EndpointRule::Outcome::RuleError: return Errorf("endpoint rule error, %s", row.Text);
      case EndpointRule::Outcome::PlainError: return Error::New(row.Text);
      // The row must require kEndpointSet, as the tables above do, because Endpoint is
      // dereferenced without a check.
      case EndpointRule::Outcome::CustomEndpoint: return parsed(*p.Endpoint);
      case EndpointRule::Outcome::Host: {
        // Works on a copy, since the table is shared between calls. With the prefix "queue", the
        // region "us-east-1" and the row "queue.{Region}.{DnsSuffix}", the host becomes
        // "queue.us-east-1." followed by the partition's suffix.
        std::string host = row.Text;
        replaceAll(host, "{Region}", p.Region.value_or(""));
        replaceAll(host, "{DnsSuffix}", part ? part->DnsSuffix : "");
        replaceAll(host, "{DualStackDnsSuffix}", part ? part->DualStackDnsSuffix : "");
        return parsed("https://" + host);
      }
    }
  }
  // Reached when no row matched, which a table ending in a {0, 0} row rules out.
  return Error::New("Endpoint resolution failed. Invalid operation or environment input.");
}

kestrix::Result<ResolvedEndpoint> RuleResolver::ResolveEndpoint(const ContextPtr&, const EndpointParameters& params) {
  return EvaluateRules(table_, params);
}

namespace {
// Finds the marker at either end or in the middle: "fips-us-east-1" and "us-east-1-fips" both
// count. The match is case-sensitive.
bool isFIPSRegion(const std::string& r) {
  return r.find("-fips-") != std::string::npos || r.find("fips-") != std::string::npos || r.find("-fips") != std::string::npos;
}
}  // namespace

// An empty region becomes an absent one, so the rule tables can report it as missing instead of
// this function failing. Otherwise the label is checked before the mapping, because the region
// ends up inside a host name.
kestrix::Result<std::optional<std::string>> bindRegion(const std::string& region) {
  if (region.empty()) return std::optional<std::string>();
  if (!wexby::endpoints::IsValidHostLabel(region, true)) return Errorf("invalid input region %s", wexby::UserText(region));
  return std::optional<std::string>(endpoints::MapFIPSRegion(region));
}

void finalizeClientEndpointResolverOptions(Options& o) {
  // Set ahead of the early return, so it follows the client's log mode even when the region is
  // already resolved.
  o.EndpointOptions.LogDeprecated = o.ClientLogMode_.IsDeprecatedUsage();
  // A region resolved earlier is kept, which also makes a second call harmless.
  if (!o.EndpointOptions.ResolvedRegion.empty()) return;
  if (isFIPSRegion(o.Region)) {
    // The pseudo-region is split in two: the real region goes to ResolvedRegion and the FIPS wish
    // to UseFIPSEndpoint. o.Region keeps its original text.
    o.EndpointOptions.ResolvedRegion = endpoints::MapFIPSRegion(o.Region);
    o.EndpointOptions.UseFIPSEndpoint = FIPSEndpointState::Enabled;
  }
}

}  // namespace zel::internal::serviceframe
