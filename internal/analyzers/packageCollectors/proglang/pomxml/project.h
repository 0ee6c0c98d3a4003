#pragma once
// The Maven project file as the pom.xml collector reads it, placeholder
// substitution from a property map, and the Maven DEPENDENCIES listing.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/result.h"

namespace kestrix::analyzers::packageCollectors::proglang::pomxml {

struct Parent {
  std::string GroupID{};
  std::string ArtifactID{};
  std::string Version{};
  std::string RelativePath{};
};

struct Dependency {
  std::string GroupID{};
  std::string ArtifactID{};
  std::string Version{};
  std::string Scope{};
  std::string Optional{};
};

struct DependencyManagement {
  std::vector<Dependency> Dependencies{};
};

struct Properties {
  std::map<std::string, std::string> Entries{};
};

// Elements are matched by local name among the direct children; texts are
// kept as written (entities decoded, blanks kept).
struct Project {
  std::string XMLName{};  // local name of the root, always "project"
  std::string ModelVersion{};
  std::string GroupID{};
  std::string ArtifactID{};
  std::string Version{};
  std::optional<pomxml::Parent> Parent{};
  pomxml::Properties Properties{};
  std::vector<Dependency> Dependencies{};
  pomxml::DependencyManagement DependencyManagement{};
};

using PropertyMap = std::map<std::string, std::string>;

// Fails as "failed to unmarshal pom.xml: <cause>" on malformed XML, another
// root element or an encoding label that cannot be converted to UTF-8.
Result<Project> parsePOMXML(std::string_view data);

// Substitutes ${name} placeholders from props, pass after pass, so values
// that bring in placeholders are resolved too. Each name is substituted in
// one pass only (every occurrence of it), which ends self-references; an
// unknown name stays in the text.
std::string resolvePlaceHolder(std::string_view text, const PropertyMap& props);
// The value of one matched "${name}": the property, else "project.parent.version"
// for "project.version", else the match unchanged.
std::string resolvePlaceholderHelper(std::string_view match, const PropertyMap& props);
// Whether a text still holds "$", "{" or "}".
bool HasPlaceholder(std::string_view text);

struct Coordinates {
  std::string Group{};
  std::string Artifact{};
  std::string Version{};
  bool operator==(const Coordinates&) const = default;
};
// The group:artifact:type:version records of a DEPENDENCIES listing, in line
// order; never fails.
Result<std::vector<Coordinates>> parseStandaloneDEPENDENCIESFile(std::string_view data);

}  // namespace kestrix::analyzers::packageCollectors::proglang::pomxml
