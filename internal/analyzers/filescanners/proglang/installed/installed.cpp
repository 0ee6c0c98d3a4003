#include "internal/analyzers/filescanners/proglang/installed/installed.h"

#include <re2/re2.h>

namespace kestrix::analyzers::filescanners::proglang::installed {

bool InsideInstalledPackage(std::string_view path) {
  // Each alternative ends in "/" after the package's own folder, so the
  // matched name is a directory of the path, not the path itself.
  static const RE2 re(
      "(?:^|/)(?:"
      "node_modules/"
      "|usr/(?:share|lib|lib/[^/]*-linux-gnu[^/]*)/nodejs/[^/]+/"
      "|(?:site|dist)-packages/[^/]+/"
      "|(?:\\d+\\.\\d+\\.\\d+|all|gems)/gems/[^/]+-\\d[^/]*/"
      "|bundler/gems/[^/]+-[0-9a-f]+/"
      "|pkg/mod/(?:cache/|(?:[^/]+/)*[^/@]+@[^/]+/)"
      "|usr/(?:share|lib)/go(?:-\\d[^/]*)?/"
      "|usr/lib/golang/"
      "|usr/local/go/"
      "|usr/share/gocode/src/"
      "|usr/share/doc/[^/]+/"
      ")");
  return RE2::PartialMatch(path, re);
}

}  // namespace kestrix::analyzers::filescanners::proglang::installed
