/*
 * Checks InsideInstalledPackage against a table of literal paths, without touching the file
 * system. Paths inside package folders stand beside near misses that differ in one detail, so a
 * loosened or tightened alternative of the pattern shows up as a failing row.
 */
#include "internal/analyzers/filescanners/proglang/installed/installed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix::analyzers::filescanners::proglang::installed {
namespace {

// A new alternative in the pattern needs rows of both kinds: a file inside the package folder, and
// a path that just fails to reach it.
TEST(InsideInstalledPackage, Paths) {
  struct Case {
    // Passed as it stands; it may be absolute, relative ("node_modules/a/pnpm-lock.yaml") or below
    // another root ("/tmp/root/usr/share/...").
    std::string path;
    // True when a directory of the path belongs to an installed package, false for a project's own
    // file and for the package folder itself.
    bool want;
  };
  // The false rows mark the limits. "/app/node_modules" has no slash after the name, so it is not
  // inside; "/app/my_node_modules/x/yarn.lock" fails because a match must begin at a path element.
  // "/srv/gems/tool/Gemfile.lock" lacks both the second "gems" level and a "-VERSION" ending.
  // "/src/pkg/mod/go.mod" has no "@" element, and "/srv/go-1.19/src/go.mod" is not below
  // "usr/share" or "usr/lib". The temporary vector lives until the loop ends, so the reference c
  // stays valid.
  for (const Case& c : std::vector<Case>{
           {"/app/node_modules/uri-js/yarn.lock", true},
           {"/app/node_modules/@s/x/sub/package-lock.json", true},
           {"node_modules/a/pnpm-lock.yaml", true},
           {"/usr/lib/ruby/gems/3.1.0/gems/typeprof-0.21.2/Gemfile.lock", true},
           {"/usr/lib/ruby/gems/3.1.0/gems/typeprof-0.21.2/vscode/package-lock.json", true},
           {"/var/lib/gems/3.1.0/gems/nokogiri-1.15.4-x86_64-linux/Gemfile.lock", true},
           {"/usr/share/rubygems-integration/all/gems/rake-13.0.6/Gemfile.lock", true},
           {"/usr/share/gems/gems/json-2.6.3/Gemfile.lock", true},
           {"/app/vendor/bundle/ruby/3.1.0/bundler/gems/rails-0123abcd/Gemfile.lock", true},
           {"/app/package-lock.json", false},
           {"/app/Gemfile.lock", false},
           {"/app/node_modules", false},
           {"/app/my_node_modules/x/yarn.lock", false},
           {"/app/node_modules.bak/yarn.lock", false},
           {"/usr/lib/ruby/gems/3.1.0/gems/Gemfile.lock", false},
           {"/srv/gems/Gemfile.lock", false},
           {"/srv/gems/tool/Gemfile.lock", false},
           {"/usr/lib/ruby/gems/3.1.0/gems/rake-13.0.6", false},
           // Debian's node trees: a package's folder, scoped or not.
           {"/usr/share/nodejs/lodash-cli/npm-shrinkwrap.json", true},
           {"/usr/share/nodejs/@types/node/package.json", true},
           {"/usr/lib/nodejs/acorn/package.json", true},
           {"/usr/lib/x86_64-linux-gnu/nodejs/x/sub/yarn.lock", true},
           {"/tmp/root/usr/share/nodejs/lodash/package.json", true},
           {"/usr/share/nodejs/package.json", false},
           {"/opt/usr/share/nodejsfoo/x/package.json", false},
           // Python trees.
           {"/usr/lib/python3/dist-packages/pkg/requirements.txt", true},
           {"/app/.venv/lib/python3.11/site-packages/pkg/sub/poetry.lock", true},
           {"/usr/lib/python3/dist-packages/requirements.txt", false},
           {"/app/site-packages-old/pkg/requirements.txt", false},
           // The Go module cache and toolchains.
           {"/root/go/pkg/mod/github.com/x/y@v1.2.3/go.mod", true},
           {"/go/pkg/mod/github.com/!acme/z@v0.0.0-20210101-abcdef/sub/go.mod", true},
           {"/root/go/pkg/mod/cache/download/x/@v/v1.0.0.mod", true},
           {"/root/go/pkg/mod/github.com/x/y@v1.2.3", false},
           {"/src/pkg/mod/go.mod", false},
           {"/usr/share/go-1.19/src/cmd/vendor/github.com/google/pprof/third_party/d3flamegraph/package-lock.json", true},
           {"/usr/lib/go-1.19/src/go.mod", true},
           {"/usr/share/go-1.19/misc/go.mod", true},
           {"/usr/lib/go/src/go.mod", true},
           {"/usr/lib/golang/src/go.mod", true},
           {"/usr/local/go/src/go.mod", true},
           {"/usr/share/gocode/src/github.com/x/y/go.mod", true},
           {"/usr/share/gopher/go.mod", false},
           {"/srv/go-1.19/src/go.mod", false},
           // A Debian package's documentation (python3-pip ships the
           // requirements of its documentation's build).
           {"/usr/share/doc/python3-pip/requirements.txt", true},
           {"/tmp/root/usr/share/doc/node-x/examples/app/package-lock.json", true},
           {"/usr/share/doc/requirements.txt", false},
           {"/srv/share/doc/app/requirements.txt", false},
       }) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row, and the
    // streamed path tells which it was.
    EXPECT_EQ(InsideInstalledPackage(c.path), c.want) << c.path;
  }
}

}  // namespace
}  // namespace kestrix::analyzers::filescanners::proglang::installed
