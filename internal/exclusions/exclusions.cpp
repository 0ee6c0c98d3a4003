/*
 * Builds a skip list from the user's entries and then, if wanted, the defaults of the platform.
 */
#include "internal/exclusions/exclusions.h"
#include "internal/strutils/ascii.h"

namespace kestrix::exclusions {

namespace {
}  // namespace

std::vector<std::string> DefaultExclusions(std::string_view platform) {
  // The match is exact and case-sensitive: "Windows" gets no defaults.
  if (platform == "windows") return {"C:\\pagefile.sys", "C:\\UtilityVM", "C:\\Hives"};
  return {};
}

std::vector<std::string> GetFilesToSkip(const std::vector<std::string>& userExclusions, bool defaultsDisabled,
                                        std::string_view platform, const PathTransform& transform) {
  std::vector<std::string> out;
  for (const auto& e : userExclusions) {
    if (!strutils::Trim(e).empty()) out.push_back(e);
  }
  if (defaultsDisabled || platform.empty()) return out;
  // An empty transform must not be called, as std::function would throw, so the default is then
  // added as it is.
  for (const auto& d : DefaultExclusions(platform)) out.push_back(transform ? transform(d) : d);
  return out;
}

}  // namespace kestrix::exclusions
