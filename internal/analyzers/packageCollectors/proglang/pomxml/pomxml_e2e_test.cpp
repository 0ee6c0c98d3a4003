// A directory scan of a small Maven project: a managed version from the
// parent pom resolved with the child's own property, and a ranged test
// dependency left unresolved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/testutil/files.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::proglang::pomxml {
namespace {

class MavenProjectScan : public testutil::ProgramRun {
 protected:
  MavenProjectScan() : ProgramRun("kx-pom-e2e-") {}
};

TEST_F(MavenProjectScan, ManagedVersionAndRangedTestDependency) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string root = (dir_ / "proj").string();
  // The managed version uses a property that this pom does not define, so 2.1 can only come from
  // the properties of the pom that inherits the entry.
  testutil::WriteFile(root + "/pom.xml", R"(<project xmlns="http://maven.apache.org/POM/4.0.0">
  <groupId>org.acme</groupId><artifactId>parent</artifactId><version>1.0</version>
  <dependencyManagement><dependencies>
    <dependency><groupId>org.acme</groupId><artifactId>lib</artifactId><version>${lib.version}</version></dependency>
  </dependencies></dependencyManagement>
</project>)");
  // app states no group, version or relativePath: org.acme and 1.0 come from its parent
  // declaration, and the parent pom is found by looking upwards from proj/app to proj.
  testutil::WriteFile(root + "/app/pom.xml", R"(<project xmlns="http://maven.apache.org/POM/4.0.0">
  <parent><groupId>org.acme</groupId><artifactId>parent</artifactId><version>1.0</version></parent>
  <artifactId>app</artifactId>
  <properties><lib.version>2.1</lib.version></properties>
  <dependencies>
    <dependency><groupId>org.acme</groupId><artifactId>lib</artifactId></dependency>
    <dependency><groupId>junit</groupId><artifactId>junit</artifactId><version>[4.0,5.0)</version><scope>test</scope></dependency>
  </dependencies>
</project>)");
  ASSERT_EQ(Run("directory --path " + root + " --scanners java-pomxml --outfile out.json"), 0) << Logs();
  std::ifstream in(dir_ / "out.json");
  // A set, because order does not matter and parent can come from both poms: as a project in one
  // and as the declared parent in the other.
  std::set<std::string> purls;
  // A report without components becomes an empty array, so it fails as a mismatch below and not as
  // an exception.
  for (const auto& c : nlohmann::json::parse(in).value("components", nlohmann::json::array())) {
    if (c.contains("purl")) purls.insert(c.value("purl", ""));
  }
  // The range [4.0,5.0) names no single version, so junit has no @version and carries
  // unresolved=true beside its scope.
  EXPECT_EQ(purls, (std::set<std::string>{"pkg:maven/org.acme/parent@1.0", "pkg:maven/org.acme/app@1.0",
                                          "pkg:maven/org.acme/lib@2.1",
                                          "pkg:maven/junit/junit?scope=test&unresolved=true"}));
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pomxml
