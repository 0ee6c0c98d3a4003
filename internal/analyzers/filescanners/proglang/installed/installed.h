#pragma once
// Where installed packages keep their own files: a lock file or a manifest
// there is the package's (its development lock, its test fixtures, its
// vendored copies), not one of the scanned project, and adds nothing that
// is installed. Every lock and manifest scanner asks this one predicate.
#include <string_view>

namespace kestrix::analyzers::filescanners::proglang::installed {

// True when a directory of path lies inside an installed package:
//   - below a node_modules directory;
//   - in a package folder of Debian's node trees: "/usr/share/nodejs/NAME/",
//     "/usr/lib/nodejs/NAME/", "/usr/lib/TRIPLET/nodejs/NAME/" (scopes
//     included);
//   - in a package folder of a Python tree: "site-packages/NAME/",
//     "dist-packages/NAME/";
//   - in an installed gem's directory (a "gems/NAME-VERSION" directory of a
//     gem home: ".../ruby/gems/3.1.0/gems/", "/var/lib/gems/3.1.0/gems/",
//     "/usr/share/rubygems-integration/all/gems/", "/usr/share/gems/gems/",
//     Bundler's "bundler/gems/NAME-REVISION/");
//   - in a module of a Go module cache ("pkg/mod/PATH@VERSION/") or its
//     download area ("pkg/mod/cache/");
//   - in a Go toolchain's tree ("/usr/share/go-1.19/", "/usr/lib/go-1.19/",
//     "/usr/share/go/", "/usr/lib/go/", "/usr/lib/golang/", "/usr/local/go/")
//     or in Debian's tree of Go module sources ("/usr/share/gocode/src/");
//   - in a Debian package's documentation folder ("/usr/share/doc/NAME/"):
//     its examples and the requirements of its documentation's build.
// The path may be the target's path joined to a directory outside it.
bool InsideInstalledPackage(std::string_view path);

}  // namespace kestrix::analyzers::filescanners::proglang::installed
