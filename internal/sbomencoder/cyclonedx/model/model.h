#pragma once
// The CycloneDX 1.5 object model the encoder fills, and its JSON writer.
#include <optional>
#include <string>
#include <vector>

#include "internal/properties/property.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::sbomencoder::cyclonedx::model {

// {"alg": Algorithm, "content": Value}
using Hash = sbomclient::Hash;

struct LicenseChoice {
  std::string Expression;
  bool operator==(const LicenseChoice&) const = default;
};

// Texts and lists left empty are not written, except Type and Name, which
// always are. Properties is written whenever it is set, also as an empty list.
struct Component {
  std::string BOMRef;
  std::string MIMEType;
  std::string Type;
  std::string Author;
  std::string Name;
  std::string Version;
  std::string Scope;
  std::vector<Hash> Hashes;
  std::vector<LicenseChoice> Licenses;
  std::string PackageURL;
  std::optional<std::vector<properties::Property>> Properties;
  std::vector<Component> Components;
  bool operator==(const Component&) const = default;
};

// "tools": {"components": [...]}
struct ToolsChoice {
  std::vector<model::Component> Components;
};

struct Metadata {
  std::string Timestamp;
  ToolsChoice Tools;
  std::optional<model::Component> Component;  // the subject
};

struct BOM {
  std::string BOMFormat = "CycloneDX";
  std::string SpecVersion = "1.5";
  std::string SerialNumber;
  int Version = 1;
  std::optional<model::Metadata> Metadata;
  std::vector<model::Component> Components;  // not written when empty
};

// The document as JSON: two blanks of indentation per level, one line feed
// at the end, no HTML escaping except inside "tools", invalid UTF-8
// replaced by U+FFFD.
std::string EncodeJSON(const BOM& bom);

// The JSON string literal of s (quotes included); escapeHTML also writes
// "<", ">" and "&" as \u003c, \u003e and \u0026.
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML);

}  // namespace kestrix::sbomencoder::cyclonedx::model
