/*
 * Turns four kinds of NuGet manifest into package lists. Each collector ties a topic to a parse
 * function, which reads the file, passes its text to the matching public parser and maps the
 * entries through nuget(). The two XML kinds share parseRoot and children, while the two JSON
 * kinds decode into structs. A file that cannot be read or parsed is logged and gives an empty
 * list. Versions are checked for the XML kinds, where ranges and MSBuild properties can be
 * written, and taken as they stand for the JSON kinds.
 */
#include "internal/analyzers/packageCollectors/proglang/dotnet/dotnet.h"

#include <re2/re2.h>

#include <charconv>
#include <pugixml.hpp>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::proglang::dotnet {

namespace jf = jsonfields;

namespace {

// Compiled on the first call and reused. The groups allow one to four dot-separated numbers, then
// an optional pre-release and build part, each needing at least one character after its sign. The
// pattern does not limit how long a number is, so the caller checks the range.
const RE2& nugetVersion() {
  static const RE2 re(R"(^(\d+)(\.\d+)?(\.\d+)?(\.\d+)?(-[0-9A-Za-z-.]+)?(\+[0-9A-Za-z-.]+)?$)");
  return re;
}

// Element names without a namespace prefix, as project files written with
// the MSBuild namespace still name their elements.
std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  // The text after the first colon is the local name: "msb:ItemGroup" gives "ItemGroup". The view
  // points into the document's own text and must not outlive it.
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The returned node is a handle into doc, so the caller owns the document and must keep it alive
// while walking the tree. Syntax errors, a failed nesting check and a wrong root name all come
// back as errors, in that order.
Result<pugi::xml_node> parseRoot(pugi::xml_document& doc, std::string_view text, std::string_view rootName) {
  pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) return Error::New(Sprintf("%s at offset %d", r.description(), static_cast<std::int64_t>(r.offset)));
  RETURN_IF_ERROR(nesting::CheckXML(doc));
  pugi::xml_node root = doc.document_element();
  // The comparison is case-sensitive: <Packages> does not pass for "packages".
  if (localName(root) != rootName) {
    return Error::New(Sprintf("expected element type <%s> but have <%s>", rootName, localName(root)));
  }
  return root;
}

// Looks at direct children and skips comments and text nodes. The values are copied into strings,
// so the result may outlive the document.
std::vector<PackageRef> children(const pugi::xml_node& parent, std::string_view element, const char* nameAttr,
                                 const char* versionAttr) {
  std::vector<PackageRef> out;
  for (pugi::xml_node n : parent.children()) {
    if (n.type() != pugi::node_element || localName(n) != element) continue;
    // pugixml gives an empty value for an absent attribute, so an entry without a version is kept
    // with "" and not dropped.
    out.push_back({n.attribute(nameAttr).value(), n.attribute(versionAttr).value()});
  }
  return out;
}

// A declared version: resolved when it names one release, else kept only in
// the unresolved-version property.
Package nuget(std::string name, std::string version, bool checkVersion) {
  Package p{.Name = std::move(name), .Version = std::move(version), .PurlType = "nuget"};
  // Reads p.Version because version has already been moved from. When the check fails,
  // BuildFinding leaves the version out of the finding and the purl, and marks the purl
  // unresolved=true. Without the check, Resolved keeps its default.
  if (checkVersion) p.Resolved = IsValidNuGetVersion(p.Version);
  return p;
}

}  // namespace

bool IsValidNuGetVersion(std::string_view version) {
  if (strutils::Trim(version).empty()) return false;
  if (!RE2::FullMatch(version, nugetVersion())) return false;
  // Cuts off the pre-release and build parts, leaving the dotted numbers: "1.0.0-rc-1+sha.abc"
  // becomes "1.0.0". With no such sign, find gives npos and substr keeps the whole text.
  std::string_view numbers = version.substr(0, version.find('-'));
  numbers = numbers.substr(0, numbers.find('+'));
  for (std::string_view piece : SplitAll(numbers, ".")) {
    std::int64_t n = 0;
    // from_chars reports an error for a number above 9223372036854775807, which is how an overlong
    // number that fits the pattern is refused.
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return false;
  }
  return true;
}

std::string GetPURLPackageVersion(std::string_view version) {
  return IsValidNuGetVersion(version) ? std::string(version) : std::string();
}

Error Decode(const jf::Json& v, Library& out) {
  return jf::Object(v, jf::Key{"type", out.Type}, jf::Key{"version", out.Version});
}

Error Decode(const jf::Json& v, LibraryV2& out) {
  return jf::Object(v, jf::Key{"type", out.Type}, jf::Key{"requested", out.Requested},
                    jf::Key{"resolved", out.Resolved}, jf::Key{"contentHash", out.ContentHash},
                    jf::Key{"dependencies", out.Dependencies});
}

// A document without "libraries" is not an error and gives an empty map.
Result<Libraries> ParseDepsJSON(std::string_view text) {
  ASSIGN_OR_RETURN(auto doc, jf::Parse(text));
  Libraries libs;
  RETURN_IF_ERROR(jf::Object(doc, jf::Key{"libraries", libs.Libraries}));
  return libs;
}

// The version must be a JSON number: "version":"1" fails the whole decode, so no package of that
// file is reported.
Result<Dependencies> ParsePackageLock(std::string_view text) {
  ASSIGN_OR_RETURN(auto doc, jf::Parse(text));
  Dependencies deps;
  RETURN_IF_ERROR(jf::Object(doc, jf::Key{"version", deps.Version}, jf::Key{"dependencies", deps.Dependencies}));
  return deps;
}

Result<std::vector<PackageRef>> ParsePackagesConfig(std::string_view text) {
  pugi::xml_document doc;
  ASSIGN_OR_RETURN(pugi::xml_node root, parseRoot(doc, text, "packages"));
  return children(root, "package", "id", "version");
}

Result<std::vector<PackageRef>> ParseProject(std::string_view text) {
  pugi::xml_document doc;
  ASSIGN_OR_RETURN(pugi::xml_node root, parseRoot(doc, text, "Project"));
  std::vector<PackageRef> out;
  // Item groups directly under the root are read in document order. Their Condition is not
  // evaluated, so references meant for one configuration are listed too.
  for (pugi::xml_node group : root.children()) {
    if (group.type() != pugi::node_element || localName(group) != "ItemGroup") continue;
    auto refs = children(group, "PackageReference", "Include", "Version");
    out.insert(out.end(), refs.begin(), refs.end());
  }
  return out;
}

namespace {

std::vector<Package> parseDepsJSON(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = ReadFileOrWarn(files, path);
  if (!text) return {};
  auto libs = ParseDepsJSON(*text);
  if (!libs.ok()) {
    // The decoder's error alone does not say which file it was.
    WarnFileFailure("parse", path, libs.error());
    return {};
  }
  std::vector<Package> out;
  // The map iterates in key order, not in the order of the file.
  for (const auto& [key, lib] : libs->Libraries) {
    if (lib.Type != "package") continue;
    // "Newtonsoft.Json/13.0.1" splits into name and version, and further pieces are ignored.
    // SplitAll returns at least one piece even for an empty key, so pieces[0] exists.
    auto pieces = SplitAll(key, "/");
    // A key without "/" names no version; the package is still reported.
    out.push_back(nuget(std::string(pieces[0]), pieces.size() > 1 ? std::string(pieces[1]) : "", false));
  }
  return out;
}

std::vector<Package> parsePackagesConfig(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = files.ReadFile(path);
  if (!text.ok()) {
    logger::Warnf("Failed to read %s: %v", path, text.error());
    return {};
  }
  auto refs = ParsePackagesConfig(*text);
  if (!refs.ok()) {
    logger::Warnf("Failed to parse %s: %v", path, refs.error());
    return {};
  }
  std::vector<Package> out;
  // The strings are moved out of refs, which is not used again. The version is checked here:
  // "[3.0,4.0)" stays as unresolved text.
  for (auto& r : *refs) out.push_back(nuget(std::move(r.Name), std::move(r.Version), true));
  return out;
}

std::vector<Package> parsePackageLock(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = ReadFileOrWarn(files, path);
  if (!text) return {};
  auto lock = ParsePackageLock(*text);
  if (!lock.ok()) {
    logger::Warnf("malformed csharp package file at %s - could not extract packages", path);
    return {};
  }
  std::vector<Package> out;
  for (const auto& [framework, pkgs] : lock->Dependencies) {
    // A package locked for two frameworks is added twice. An entry without "resolved", such as a
    // project reference, is added with an empty version; its "requested" range is not used.
    for (const auto& [name, lib] : pkgs) out.push_back(nuget(name, lib.Resolved, false));
  }
  return out;
}

std::vector<Package> parseProject(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = files.ReadFile(path);
  if (!text.ok()) {
    logger::Warnf("Failed to read file %s: %v", path, text.error());
    return {};
  }
  auto refs = ParseProject(*text);
  if (!refs.ok()) {
    logger::Warnf("Failed to parse XML in file %s: %v", path, refs.error());
    return {};
  }
  std::vector<Package> out;
  for (auto& r : *refs) out.push_back(nuget(std::move(r.Name), std::move(r.Version), true));
  return out;
}

}  // namespace

// The first argument is the collector name recorded with each finding's source, and the topic is
// what Init subscribes to.
std::shared_ptr<analyzers::Collector> NewDepsJSONCollector() {
  return NewCollector("csharp-depsjson", kDepsJSONTopic, parseDepsJSON);
}
std::shared_ptr<analyzers::Collector> NewPackagesConfigCollector() {
  return NewCollector("csharp-pkgconfig", kPackagesConfigTopic, parsePackagesConfig);
}
std::shared_ptr<analyzers::Collector> NewPackageLockCollector() {
  return NewCollector("csharp-pkglock", kPackageLockTopic, parsePackageLock);
}
std::shared_ptr<analyzers::Collector> NewProjectCollector() {
  return NewCollector("csharp-csproj", kProjectTopic, parseProject);
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::dotnet
