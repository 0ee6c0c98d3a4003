#include "internal/analyzers/filescanners/proglang/installed/installed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix::analyzers::filescanners::proglang::installed {
namespace {

TEST(InsideInstalledPackage, Paths) {
  struct Case {
    std::string path;
    bool want;
  };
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
       }) {
    EXPECT_EQ(InsideInstalledPackage(c.path), c.want) << c.path;
  }
}

}  // namespace
}  // namespace kestrix::analyzers::filescanners::proglang::installed
