/*
 * Path patterns and a directory check for telling installed node packages from projects.
 */
#include "internal/analyzers/filescanners/proglang/javascript/javascript.h"

#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::filescanners::proglang::javascript {

// The leading ".*" is greedy, so for "/app/node_modules/a/node_modules/b/package.json" the group
// holds "b". "node_modules/package.json" does not match.
const RE2& NodeModulesPattern() {
  static const RE2 re(R"(^.*node_modules/(.*)/package\.json$)");
  return re;
}

bool IsDebianNodePackageRecord(std::string_view path) {
  // The tree, then NAME or @scope/NAME, then the record itself.
  static const RE2 re(R"((?:^|/)usr/(?:share|lib|lib/[^/]*-linux-gnu[^/]*)/nodejs/(?:@[^/]+/)?[^/@][^/]*/package\.json$)");
  return RE2::PartialMatch(path, re);
}

// Stats the sibling path through the artifact, not the running host.
bool HasNodeModulesInSameDir(artifacts::Artifact& artifact, const std::string& path) {
  auto info = artifact.Stat(strutils::Join(strutils::Dir(path), "node_modules"));
  return info.ok() && info->IsDir();
}

}  // namespace kestrix::analyzers::filescanners::proglang::javascript
