/*
 * Checks the three public operations on literal input: decoding a project file, substituting
 * placeholders, and reading a DEPENDENCIES listing. The decoding tests compare whole fields,
 * including blanks and the exact bytes after a charset conversion. The failure and placeholder
 * tests run tables of cases and print the case with each mismatch, so a new case needs just one
 * more row.
 */
#include "internal/analyzers/packageCollectors/proglang/pomxml/project.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::analyzers::packageCollectors::proglang::pomxml {
namespace {

// The input mixes a prefixed property, a repeated one, one with a nested element, and dependencies
// under profiles and build plugins that must not be collected.
TEST(PomProject, DecodesDirectChildrenByLocalName) {
  auto p = parsePOMXML(R"(<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0" xmlns:m="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <parent><groupId>org.acme</groupId><artifactId>base</artifactId><version>${revision}</version>
    <relativePath> ../base </relativePath></parent>
  <artifactId>app</artifactId>
  <version> 1.0 &amp; more</version>
  <properties>
    <lib.version>2.1</lib.version>
    <m:prefixed>p</m:prefixed>
    <nested>outer<inner>skipped</inner>text</nested>
    <lib.version>2.2</lib.version>
  </properties>
  <dependencies>
    <dependency><groupId>g</groupId><artifactId>a</artifactId><version>1</version>
      <scope>test</scope><optional>true</optional></dependency>
    <dependency><groupId>g</groupId><artifactId>b</artifactId></dependency>
  </dependencies>
  <dependencyManagement><dependencies>
    <dependency><groupId>m</groupId><artifactId>bom</artifactId><version>3</version><scope>import</scope></dependency>
  </dependencies></dependencyManagement>
  <profiles><profile><dependencies><dependency><groupId>no</groupId></dependency></dependencies></profile></profiles>
  <build><plugins><plugin><dependencies><dependency><groupId>no</groupId></dependency></dependencies></plugin></plugins></build>
</project>)");
  // ASSERT rather than EXPECT, as the lines below dereference the result; the same goes for the
  // parent and the list sizes before indexing.
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p->XMLName, "project");
  EXPECT_EQ(p->ModelVersion, "4.0.0");
  // The project has no groupId of its own, and the parent's must not be copied into it.
  EXPECT_EQ(p->GroupID, "");
  EXPECT_EQ(p->ArtifactID, "app");
  // The leading blank survives and the entity is decoded, since texts are not trimmed.
  EXPECT_EQ(p->Version, " 1.0 & more");
  ASSERT_TRUE(p->Parent.has_value());
  EXPECT_EQ(p->Parent->GroupID, "org.acme");
  EXPECT_EQ(p->Parent->Version, "${revision}");
  EXPECT_EQ(p->Parent->RelativePath, " ../base ");
  // The second lib.version replaces 2.1, the m: prefix is gone, and the text of the inner element
  // is left out.
  EXPECT_EQ(p->Properties.Entries,
            (PropertyMap{{"lib.version", "2.2"}, {"prefixed", "p"}, {"nested", "outertext"}}));
  // A count of two shows that the managed, profile and plugin dependencies did not end up in this
  // list.
  ASSERT_EQ(p->Dependencies.size(), 2u);
  EXPECT_EQ(p->Dependencies[0].Scope, "test");
  EXPECT_EQ(p->Dependencies[0].Optional, "true");
  EXPECT_EQ(p->Dependencies[1].Version, "");
  ASSERT_EQ(p->DependencyManagement.Dependencies.size(), 1u);
  EXPECT_EQ(p->DependencyManagement.Dependencies[0].Scope, "import");
}

TEST(PomProject, Latin1DecodesLikeItsUTF8Twin) {
  // Holds single bytes above 0x7F, which are not valid UTF-8 by themselves, so the text comes out
  // right only if the declared label is honoured.
  const std::string body = "<project><artifactId>caf\xE9</artifactId><properties><n>\xFC</n></properties></project>";
  auto latin = parsePOMXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body);
  auto utf8 = parsePOMXML(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><project><artifactId>caf\xC3\xA9</artifactId>"
      "<properties><n>\xC3\xBC</n></properties></project>");
  ASSERT_TRUE(latin.ok()) << latin.error().Message();
  ASSERT_TRUE(utf8.ok()) << utf8.error().Message();
  EXPECT_EQ(latin->ArtifactID, utf8->ArtifactID);
  EXPECT_EQ(latin->Properties.Entries, utf8->Properties.Entries);
  // Pins the bytes themselves; the comparisons above would also pass if both inputs were decoded
  // wrongly in the same way.
  EXPECT_EQ(latin->ArtifactID, "caf\xC3\xA9");
}

TEST(PomProject, Failures) {
  struct Case {
    std::string name, data, want;
  };
  // Messages are compared by prefix. The last two cases give only the wrapper text, which leaves
  // the parser's own wording free to change.
  for (const auto& c : std::vector<Case>{
           {"other root", "<settings/>", "failed to unmarshal pom.xml: expected element type <project> but have <settings>"},
           {"unknown label", "<?xml version=\"1.0\" encoding=\"x-klingon\"?><project/>",
            "failed to unmarshal pom.xml: unsupported charset: \"x-klingon\""},
           {"empty", "", "failed to unmarshal pom.xml: "},
           {"truncated", "<project><properties><a>1</a>", "failed to unmarshal pom.xml: "},
       }) {
    auto p = parsePOMXML(c.data);
    ASSERT_FALSE(p.ok()) << c.name;
    EXPECT_TRUE(p.error().Message().starts_with(c.want)) << c.name << ": " << p.error().Message();
  }
}

TEST(PomProject, ResolvePlaceHolder) {
  struct Case {
    std::string text;
    PropertyMap map;
    std::string want;
  };
  const PropertyMap a1{{"a", "1"}};
  // Besides plain hits, the rows cover blanks inside the braces, unknown names, nested and empty
  // braces, values that bring in placeholders, self-reference, a cycle of two names, and the
  // parent version as fallback for the project's own.
  for (const auto& c : std::vector<Case>{
           {"${a}", a1, "1"},
           {"${ a }", a1, "1"},
           {"${a}-${a}", a1, "1-1"},  // every occurrence of a name is replaced
           {"${b}", a1, "${b}"},
           {"${a${b}}", a1, "${a${b}}"},
           {"x${}y${a}", a1, "x${}y1"},
           {"${a}", {{"a", "${b}"}, {"b", "2"}}, "2"},
           {"${a}", {{"a", "x${a}"}}, "x${a}"},
           {"${a}", {{"a", "${b}"}, {"b", "${a}"}}, "${a}"},
           {"${project.version}", {{"project.parent.version", "3"}}, "3"},
           {"${project.version}", {{"project.parent.version", "3"}, {"project.version", "4"}}, "4"},
           {"plain", a1, "plain"},
       }) {
    EXPECT_EQ(resolvePlaceHolder(c.text, c.map), c.want) << c.text;
  }
}

TEST(PomProject, ResolvePlaceHolderStopsGrowingValues) {
  // Each level doubles the text; the substitution stops before it gets huge.
  PropertyMap map;
  // Each value names the next level twice, and every name is new, so the rule of one pass per name
  // does not stop the growth. Pass 17 leaves 2^17 placeholders of 6 characters, 786,432 bytes;
  // pass 18 would double that beyond 1 MiB and is dropped.
  for (int i = 0; i < 40; ++i) map["p" + std::to_string(i)] = "${p" + std::to_string(i + 1) + "}${p" + std::to_string(i + 1) + "}";
  std::string got = resolvePlaceHolder("${p0}", map);
  // The bound of 2 MiB is deliberately looser than the limit in the code, so the test does not
  // depend on its exact value.
  EXPECT_LE(got.size(), 2u << 20);
  // Stopping early leaves placeholders of a deeper level in the text, not an empty or cut-off
  // result.
  EXPECT_TRUE(HasPlaceholder(got));
}

// The listing mixes CRLF and LF line ends, and has URLs with colons that must not pass for
// records.
TEST(PomProject, DependenciesListing) {
  auto got = parseStandaloneDEPENDENCIESFile(
      "// ------------------------------------------------------------------\r\n"
      "// Transitive dependencies of this project determined from the\n"
      "From: 'The Apache Software Foundation' (https://www.apache.org/)\n"
      "  - Commons Lang (https://commons.apache.org/lang) org.example:lib-core:jar:1.2.3\n"
      "    License: Apache-2.0  (https://www.apache.org/licenses/LICENSE-2.0.txt)\n"
      "  - Org.Example:Lib:jar:1.0\n"
      "  - org.x:y:jar:2.0.Final\n");
  ASSERT_THAT(got, IsOk());
  // The record after the URL is found although it stands mid-line. The one with capitals in group
  // and artifact is skipped, while the capital in "2.0.Final" is allowed.
  EXPECT_EQ(*got, (std::vector<Coordinates>{{"org.example", "lib-core", "1.2.3"}, {"org.x", "y", "2.0.Final"}}));
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pomxml
