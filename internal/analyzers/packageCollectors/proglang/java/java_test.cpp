/*
 * Table tests that pin which version texts count as resolved and which record paths count as
 * transitive.
 */
#include "internal/analyzers/packageCollectors/proglang/java/java.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix::analyzers::packageCollectors::proglang::java {
namespace {

TEST(Java, IsResolvedVersion) {
  for (std::string v : {"1.2.3", "2.0-SNAPSHOT", "1.0-rc.1", "RELEASE", "LATEST", "31.1-jre", "1"}) {
    EXPECT_TRUE(IsResolvedVersion(v)) << v;
  }
  // Each text breaks the pattern somewhere: "1.0_01" by its underscore, "1..0" by an empty part,
  // "1.0-" by an empty qualifier; "latest" alone is refused by name.
  for (std::string v : {"", "latest", "[1.0,2.0)", "1.0_01", " 1.0", "1.0 ", "${revision}", "1.0-${x}", "1..0",
                        "1.0-", "-1.0"}) {
    EXPECT_FALSE(IsResolvedVersion(v)) << v;
  }
}

TEST(Java, IsTransitiveDependency) {
  struct Case {
    std::string path, artifact, version;
    bool want;
  };
  // The first three cases judge this one path against different coordinates: an exact match is not
  // transitive, while another artifact or only another version is.
  const std::string guava = "/app/app.jar/BOOT-INF/lib/guava-31.1.jar/META-INF/maven/com.google/guava/pom.properties";
  // The path without BOOT-INF/lib is never transitive, whatever the coordinates. The file name is
  // split at its last hyphen, so lib-1.0-SNAPSHOT.jar gives "lib-1.0" and "SNAPSHOT", which differ
  // from the coordinates and yield true.
  for (const auto& c : std::vector<Case>{
           {guava, "guava", "31.1", false},
           {guava, "failureaccess", "1.0.1", true},
           {guava, "guava", "31.0", true},
           {"/app/lib/guava-31.1.jar/META-INF/maven/com.google/guava/pom.properties", "other", "1", false},
           {"/app/app.jar/BOOT-INF/lib/lib-1.0-SNAPSHOT.jar/META-INF/maven/org.acme/lib/pom.properties", "lib",
            "1.0-SNAPSHOT", true},
           {R"(C:\app\app.jar\BOOT-INF\lib\guava-31.1.jar\META-INF\maven\com.google\guava\pom.properties)", "guava",
            "31.1", false},
           {R"(C:\app\app.jar\BOOT-INF\lib\guava-31.1.jar\META-INF\maven\com.google\guava\pom.properties)", "x", "1",
            true},
           // The last BOOT-INF/lib stretch decides.
           {"/a.jar/BOOT-INF/lib/x-1.0.jar/META-INF/maven/g/x/b.jar/BOOT-INF/lib/y-2.0.jar/META-INF/maven/g/y/"
            "pom.properties",
            "y", "2.0", false},
       }) {
    EXPECT_EQ(IsTransitiveDependency(c.path, c.artifact, c.version), c.want) << c.path << " " << c.artifact;
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::java
