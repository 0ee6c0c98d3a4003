#include "internal/analyzers/filescanners/proglang/installed/installed.h"

#include <re2/re2.h>

namespace kestrix::analyzers::filescanners::proglang::installed {

bool InsideInstalledPackage(std::string_view path) {
  // The final "/" makes the matched name a directory of the path.
  static const RE2 re(
      R"((?:^|/)node_modules/|(?:^|/)(?:\d+\.\d+\.\d+|all|gems)/gems/[^/]+-\d[^/]*/|(?:^|/)bundler/gems/[^/]+-[0-9a-f]+/)");
  return RE2::PartialMatch(path, re);
}

}  // namespace kestrix::analyzers::filescanners::proglang::installed
