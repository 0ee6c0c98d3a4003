#pragma once
// Where installed packages keep their own files: a lock file or a root
// manifest there is the package's (its development lock, say), not one of
// the scanned project.
#include <string_view>

namespace kestrix::analyzers::filescanners::proglang::installed {

// True when a directory of path is a node_modules directory, or lies inside
// an installed gem's directory (a "gems/NAME-VERSION" directory of a gem
// home: ".../ruby/gems/3.1.0/gems/", "/var/lib/gems/3.1.0/gems/",
// "/usr/share/rubygems-integration/all/gems/", "/usr/share/gems/gems/",
// Bundler's "bundler/gems/NAME-REVISION/").
bool InsideInstalledPackage(std::string_view path);

}  // namespace kestrix::analyzers::filescanners::proglang::installed
