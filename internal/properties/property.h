#pragma once
// The name/value pair attached to components and to the document metadata.
#include <string>
#include <string_view>

namespace kestrix::properties {

// Every property name of this system begins with this text.
inline constexpr std::string_view kPrefix = "pelnor:quillan:sbom_generator:";

// kPrefix followed by suffix: Prefixed("source_path").
inline std::string Prefixed(std::string_view suffix) {
  std::string s;
  s.reserve(kPrefix.size() + suffix.size());
  s.append(kPrefix).append(suffix);
  return s;
}

// The names that tell where a finding comes from.
inline const std::string& SourcePathName() {
  static const std::string n = Prefixed("source_path");
  return n;
}
inline const std::string& SourceFileScannerName() {
  static const std::string n = Prefixed("source_file_scanner");
  return n;
}
inline const std::string& SourcePackageCollectorName() {
  static const std::string n = Prefixed("source_package_collector");
  return n;
}

struct Property {
  std::string Name;
  std::string Value;
  bool operator==(const Property&) const = default;
};

// JSON form {"name", "value"}, each key left out when its text is empty.
// Written for any nlohmann::basic_json, found by argument lookup, so this
// header needs no JSON header of its own.
template <class BasicJson>
void to_json(BasicJson& j, const Property& p) {
  j = BasicJson::object();
  if (!p.Name.empty()) j["name"] = p.Name;
  if (!p.Value.empty()) j["value"] = p.Value;
}

template <class BasicJson>
void from_json(const BasicJson& j, Property& p) {
  p.Name = j.contains("name") ? j.at("name").template get<std::string>() : std::string();
  p.Value = j.contains("value") ? j.at("value").template get<std::string>() : std::string();
}

}  // namespace kestrix::properties
