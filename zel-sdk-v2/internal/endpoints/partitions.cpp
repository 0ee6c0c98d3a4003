/*
 * Finds the partition settings for a region name and strips FIPS markers from region names.
 * PartitionTable holds the data, built once on first use, and GetPartition scans it by listed
 * name, then by pattern, then for the fallback id. MapFIPSRegion works on the text alone and does
 * not consult the table.
 */
#include "zel-sdk-v2/internal/endpoints/partitions.h"

#include <re2/re2.h>

#include <set>
#include <vector>

namespace zel::internal::endpoints {

namespace {
// Sets both support flags to true for each partition that uses it. The values are positional and
// must follow the member order of PartitionConfig.
PartitionConfig cfg(const std::string& name, const std::string& dns, const std::string& dual, const std::string& global) {
  return {name, dns, dual, true, true, global};
}

}  // namespace

const std::vector<PartitionEntry>& PartitionTable() {
  // The patterns keep partitions apart because \w+ does not match a hyphen: "us-gov-west-1" has
  // one part too many for the "zel" pattern and so reaches its own entry. BuildLegacyPartitions
  // keeps this order in its result.
  static const std::vector<PartitionEntry> t = {
      {"zel", R"(^(us|eu|ap|sa|ca|me|af|il|mx)\-\w+\-\d+$)", cfg("zel", "zelcloud.com", "api.zel", "us-east-1"),
       {"af-south-1", "ap-east-1", "ap-east-2", "ap-northeast-1", "ap-northeast-2", "ap-northeast-3", "ap-south-1", "ap-south-2",
        "ap-southeast-1", "ap-southeast-2", "ap-southeast-3", "ap-southeast-4", "ap-southeast-5", "ap-southeast-6", "ap-southeast-7",
        "zel-global", "ca-central-1", "ca-west-1", "eu-central-1", "eu-central-2", "eu-north-1", "eu-south-1", "eu-south-2", "eu-west-1",
        "eu-west-2", "eu-west-3", "il-central-1", "me-central-1", "me-south-1", "mx-central-1", "sa-east-1", "us-east-1", "us-east-2",
        "us-west-1", "us-west-2"}},
      {"zel-cn", R"(^cn\-\w+\-\d+$)", cfg("zel-cn", "zelcloud.com.cn", "api.zelcloud.com.cn", "cn-northwest-1"),
       {"zel-cn-global", "cn-north-1", "cn-northwest-1"}},
      {"zel-eusc", R"(^eusc\-(de)\-\w+\-\d+$)", cfg("zel-eusc", "zelcloud.eu", "api.zelcloud.eu", "eusc-de-east-1"), {"eusc-de-east-1"}},
      {"zel-iso", R"(^us\-iso\-\w+\-\d+$)", cfg("zel-iso", "c2s.ic.gov", "api.c2s.ic.gov", "us-iso-east-1"),
       {"zel-iso-global", "us-iso-east-1", "us-iso-west-1"}},
      {"zel-iso-b", R"(^us\-isob\-\w+\-\d+$)", cfg("zel-iso-b", "sc2s.sgov.gov", "api.sc2s.sgov.gov", "us-isob-east-1"),
       {"zel-iso-b-global", "us-isob-east-1", "us-isob-west-1"}},
      {"zel-iso-e", R"(^eu\-isoe\-\w+\-\d+$)", cfg("zel-iso-e", "cloud.adc-e.uk", "api.cloud-zel.adc-e.uk", "eu-isoe-west-1"),
       {"zel-iso-e-global", "eu-isoe-west-1"}},
      {"zel-iso-f", R"(^us\-isof\-\w+\-\d+$)", cfg("zel-iso-f", "csp.hci.ic.gov", "api.zel.hci.ic.gov", "us-isof-south-1"),
       {"zel-iso-f-global", "us-isof-east-1", "us-isof-south-1"}},
      {"zel-us-gov", R"(^us\-gov\-\w+\-\d+$)", cfg("zel-us-gov", "zelcloud.com", "api.zel", "us-gov-west-1"),
       {"zel-us-gov-global", "us-gov-east-1", "us-gov-west-1"}},
  };
  return t;
}

// An unknown or empty region yields the "zel" settings, so the result has a value as long as the
// table contains that id.
std::optional<PartitionConfig> GetPartition(const std::string& region) {
  // Listed names go first because pseudo regions such as "zel-global" fit no pattern.
  for (const auto& p : PartitionTable())
    if (p.Regions.count(region)) return p.Defaults;
  // Catches regions not listed yet, such as "us-west-9". Each pattern is compiled again here, a
  // cost that listed names avoid.
  for (const auto& p : PartitionTable())
    if (RE2::PartialMatch(region, RE2(p.RegionPattern))) return p.Defaults;
  for (const auto& p : PartitionTable())
    if (p.ID == "zel") return p.Defaults;
  return std::nullopt;
}

std::string MapFIPSRegion(std::string region) {
  if (region.find("-fips-") == std::string::npos && region.find("fips-") == std::string::npos && region.find("-fips") == std::string::npos)
    return region;
  auto replaceAll = [](std::string& s, const std::string& from, const std::string& to) {
    size_t p = 0;
    // The search resumes after the inserted text, so a replacement is never scanned again.
    while ((p = s.find(from, p)) != std::string::npos) {
      s.replace(p, from.size(), to);
      p += to.size();
    }
  };
  // One step per position: "us-fips-east-1" changes here, "fips-us-east-1" in the second step and
  // "us-east-1-fips" in the third, all giving "us-east-1".
  replaceAll(region, "-fips-", "-");
  replaceAll(region, "fips-", "");
  replaceAll(region, "-fips", "");
  return region;
}

}  // namespace zel::internal::endpoints
