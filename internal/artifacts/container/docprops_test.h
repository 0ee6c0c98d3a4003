#pragma once
// Reading the properties of a scanned document's components in tests.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kestrix::artifacts::container::testing {

inline const std::string kPrefix = "pelnor:quillan:sbom_generator:";

using Props = std::vector<std::pair<std::string, std::string>>;

inline Props PropsOf(const nlohmann::json& comp) {
  Props out;
  for (const auto& p : comp.value("properties", nlohmann::json::array())) out.emplace_back(p["name"], p["value"]);
  return out;
}

// The values of the prefixed property name, in order.
inline std::vector<std::string> Values(const Props& props, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : props) {
    if (n == kPrefix + name) out.push_back(v);
  }
  return out;
}

}  // namespace kestrix::artifacts::container::testing
