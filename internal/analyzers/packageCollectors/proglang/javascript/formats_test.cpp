// One project's lock files as npm, yarn 1, yarn 2+ and pnpm wrote them
// (testdata/workspaces/README.md): every format gives the packages
// `npm ls --all` lists, each once under its real name and version; the
// workspaces the yarn and pnpm locks name without a version are read from
// their own package.json.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"
#include "internal/analyzers/packageCollectors/proglang/pnpmYaml/pnpmYaml.h"
#include "internal/analyzers/packageCollectors/proglang/yarnDotLock/yarnDotLock.h"

namespace kestrix::analyzers::packageCollectors::proglang::javascript {
namespace {

// What `npm ls --all` lists for the project.
const std::set<std::string> kNpmLs = {"@p1/wa@2.0.0", "@p1/wb@3.0.0",    "is-number@6.0.0", "is-number@7.0.0",
                                      "is-odd@3.0.1", "left-pad@1.3.0",  "local-lib@1.0.0", "lodash@4.17.20",
                                      "lodash@4.17.21", "ms@2.0.0",      "ms@2.1.3"};

TEST(JavaScriptLockFormats, OneProjectOneSet) {
  const std::set<std::string>& all = kNpmLs;
  struct Case {
    std::string folder, lock, topic;
    analyzers::CollectorPtr collector;
    std::set<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"npm3", "/package-lock.json", npmPackagelock::kTopic, npmPackagelock::NewPackageCollector(), all},
           {"npm1", "/package-lock.json", npmPackagelock::kTopic, npmPackagelock::NewPackageCollector(), all},
           {"yarn1", "/yarn.lock", yarnDotLock::kTopic, yarnDotLock::NewPackageCollector(), all},
           {"berry", "/yarn.lock", yarnDotLock::kTopic, yarnDotLock::NewPackageCollector(), all},
           {"pnpm", "/pnpm-lock.yaml", pnpmYaml::kTopic, pnpmYaml::NewPackageCollector(), all},
       }) {
    auto art = os::testartifact::NewTestArtifact(KX_SOURCE_DIR
                                                 "/internal/analyzers/packageCollectors/proglang/javascript/testdata/"
                                                 "workspaces/" +
                                                 c.folder);
    ASSERT_FALSE(c.collector->Init(*art)) << c.folder;
    c.collector->CollectFindings("test-scanner", {c.lock}, {});
    std::multiset<std::string> got;
    for (const auto& f : art->PackageFindings()) got.insert(f->GetName() + "@" + f->GetVersion());
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.want) << c.folder;
    EXPECT_EQ(got.size(), c.want.size()) << c.folder << ": a package listed more than once";
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript
