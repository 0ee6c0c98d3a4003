#include "internal/analyzers/packageCollectors/proglang/globalgemsCollector/globalgemsCollector.h"

#include <re2/re2.h>

namespace kestrix::analyzers::packageCollectors::proglang::globalgemsCollector {

namespace {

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
  bool first = !name1.empty();
  return Package{.Name = first ? name1 : name2, .Version = first ? version1 : version2, .PurlType = "gem"};
}

std::vector<Package> Parse(artifacts::FS&, const std::string& path, const Environment&) {
  auto gem = GemOfDirectory(path);
  if (!gem) return {};
  return {std::move(*gem)};
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("ruby-globalgems", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::globalgemsCollector
