/*
 * Matches a directory's path against two install layouts to get a gem's name and version, then
 * looks in the gem home above it for a specification that gives the same pair. Parse returns the
 * gem only when no such specification is found.
 */
#include "internal/analyzers/packageCollectors/proglang/globalgemsCollector/globalgemsCollector.h"

#include <re2/re2.h>

#include "internal/analyzers/packageCollectors/proglang/gemspecCollector/gemspecCollector.h"

namespace kestrix::analyzers::packageCollectors::proglang::globalgemsCollector {

namespace {

// The version must be the last part and hold only digits and dots, so "rails-html-sanitizer-1.6.0"
// splits at its last dash, and a folder with a platform suffix doesn't match.
const RE2& gemDirectory() {
  static const RE2 re(
      R"((?:/ruby)/gems/(\d+\.\d+\.\d+)/gems/([\w-]+)-([\d.]+)/?$|(?:/usr)/share/gems/gems/([\w-]+)-([\d.]+)/?$)");
  return re;
}

}  // namespace

std::optional<Package> GemOfDirectory(const std::string& path) {
  std::string rubyVersion, name1, version1, name2, version2;
  if (!RE2::PartialMatch(path, gemDirectory(), &rubyVersion, &name1, &version1, &name2, &version2)) {
    return std::nullopt;
  }
  // Groups of the layout that didn't match come back empty, and a matched name never is.
  bool first = !name1.empty();
  return Package{.Name = first ? name1 : name2, .Version = first ? version1 : version2, .PurlType = "gem"};
}

namespace {

// Whether the gem home above dir keeps a specification of gem that names it.
bool specifiedInItsHome(artifacts::FS& files, const std::string& dir, const Package& gem) {
  // For ".../3.1.0/gems/rake-13.0.6/" the home is ".../3.1.0" and the file sought is
  // "rake-13.0.6.gemspec".
  std::string_view d = dir;
  while (d.ends_with('/')) d.remove_suffix(1);
  const auto slash = d.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view gems = d.substr(0, slash);  // ".../gems"
  const auto homeEnd = gems.rfind('/');
  if (homeEnd == std::string_view::npos || gems.substr(homeEnd + 1) != "gems") return false;
  const std::string home(gems.substr(0, homeEnd));
  const std::string spec = std::string(d.substr(slash + 1)) + ".gemspec";
  for (const char* folder : {"/specifications/", "/specifications/default/"}) {
    auto text = files.ReadFile(home + folder + spec);
    if (!text.ok() || text->empty()) continue;
    auto parsed = gemspecCollector::ParseGemspec(*text);
    // The file's existence isn't enough: if its version can't be parsed, the gemspec collector
    // reports nothing, and the gem would be lost.
    if (parsed.ok() && parsed->Name == gem.Name && parsed->Version == gem.Version) return true;
  }
  return false;
}

}  // namespace

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto gem = GemOfDirectory(path);
  if (!gem || specifiedInItsHome(files, path, *gem)) return {};
  return {std::move(*gem)};
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("ruby-globalgems", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::globalgemsCollector
