/*
 * Lists the dependencies that a package.json declares, without looking at what is installed.
 * ParseManifest merges the two dependency maps by name, then Parse makes an npm package of each
 * entry and uses IsResolvedVersion to tell an exact version from a range or other specifier.
 */
#include "internal/analyzers/packageCollectors/proglang/rootpackagejson/rootpackagejson.h"

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"

namespace kestrix::analyzers::packageCollectors::proglang::rootpackagejson {

namespace jf = jsonfields;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// A run of digits that fits an unsigned 64-bit number; leading zeros allowed.
bool number(std::string_view s) {
  // The largest 64-bit value has 20 digits, so up to 19 digits fit without a further check.
  if (s.empty() || s.size() > 20) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  if (s.size() == 20) {
    std::string_view t = s;
    while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
    // Texts of equal length made of digits compare like the numbers they spell.
    if (t.size() == 20 && t > "18446744073709551615") return false;
  }
  return true;
}

// Dot-separated identifiers; numericNoZero: a purely numeric one may not lead with 0.
bool identifiers(std::string_view s, bool numericNoZero) {
  if (s.empty()) return false;
  for (auto id : SplitAll(s, ".")) {
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!isIdentChar(c)) return false;
      numeric = numeric && isDigit(c);
    }
    // "1.0.0-01" is refused here, while "0" alone and "0a" pass.
    if (numericNoZero && numeric && id.size() > 1 && id.front() == '0') return false;
  }
  return true;
}

}  // namespace

bool IsResolvedVersion(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  std::string_view build, pre;
  // The build part goes first because it may hold dashes: in "1.0.0+a-b" the dash must not start a
  // pre-release.
  if (auto plus = v.find('+'); plus != std::string_view::npos) {
    build = v.substr(plus + 1);
    if (!identifiers(build, false)) return false;
    v = v.substr(0, plus);
  }
  // The first dash splits, so in "1.0.0-x-y.0a" the pre-release is "x-y.0a".
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    pre = v.substr(dash + 1);
    if (!identifiers(pre, true)) return false;
    v = v.substr(0, dash);
  }
  // npm reads a bare major or major.minor ("10", "4.17") as a range.
  auto parts = SplitAll(v, ".");
  if (parts.size() != 3) return false;
  for (auto p : parts) {
    if (!number(p)) return false;
  }
  return true;
}

Result<std::map<std::string, PackageInfo>> ParseManifest(std::string_view text) {
  ASSIGN_OR_RETURN(auto doc, jf::Parse(text));
  std::map<std::string, std::string> deps, devDeps;
  RETURN_IF_ERROR(jf::Object(doc, jf::Key{"dependencies", deps}, jf::Key{"devDependencies", devDeps}));
  std::map<std::string, PackageInfo> out;
  for (auto& [name, v] : deps) out[name] = {std::move(v), false};
  // A name in both maps ends up as a development dependency with the version given here.
  for (auto& [name, v] : devDeps) out[name] = {std::move(v), true};
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto manifest = ReadAndParse(files, path, ParseManifest);
  // No manifest means that reading or parsing failed, which is not the same as one without
  // dependencies.
  if (!manifest) return {};
  std::vector<Package> out;
  for (const auto& [name, info] : *manifest) {
    auto p = javascript::NpmPackage(name, info.Version);
    // The version text is passed on unchanged; this flag tells whether it is exact.
    p.Resolved = IsResolvedVersion(info.Version);
    p.DevDependency = info.IsDevDependency;
    out.push_back(std::move(p));
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  return NewCollector("javascript-rootpackagejson", kTopic, Parse);
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::rootpackagejson
