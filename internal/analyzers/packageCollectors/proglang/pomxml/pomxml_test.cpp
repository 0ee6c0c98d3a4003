/*
 * Checks the Maven collector on anything from a single pom to whole parent chains. Small helpers
 * build the pom text; table cases pass it to ExpectCatalog with the findings wanted, while the
 * other tests call Init with a target first and then CollectFindings or one of the chain methods.
 * Those cover what a table shows badly: how often a file is read, that the order of poms does not
 * change inherited properties, that cycles end, and that a parent outside the scan root is not
 * followed. A collector remembers the poms it has read, so a test that rewrites one needs another
 * Init.
 */
#include "internal/analyzers/packageCollectors/proglang/pomxml/pomxml.h"

#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/filescanners/proglang/pomxml/pomxml.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/packageurl/packageurl.h"
#include "internal/properties/property.h"

namespace kestrix::analyzers::packageCollectors::proglang::pomxml {
namespace {

using collectortest::ExpectCatalog;
using os::testartifact::NewTestArtifact;
using os::testartifact::ScopedCapture;
using os::testartifact::TempTree;
using testing::HasSubstr;
// Holds the version text as declared, such as [4.0,5.0) or ${revision}, and is present but empty
// when the dependency has no version element at all.
const std::string kUnresolved = properties::Prefixed("unresolved_version");
// Expected on a record whose coordinates differ from those in the archive path its pom was found
// under.
const std::string kTransitive = properties::Prefixed("experimental:transitive_dependency");

std::string pom(const std::string& body) {
  return "<project xmlns=\"http://maven.apache.org/POM/4.0.0\"><modelVersion>4.0.0</modelVersion>" + body +
         "</project>";
}
// An empty rel leaves the relativePath element out, which makes the collector search the folders
// above for the nearest pom.xml; any other value is written as it stands, spaces included.
std::string parentOf(const std::string& g, const std::string& a, const std::string& v, const std::string& rel = "") {
  return "<parent><groupId>" + g + "</groupId><artifactId>" + a + "</artifactId><version>" + v + "</version>" +
         (rel.empty() ? "" : "<relativePath>" + rel + "</relativePath>") + "</parent>";
}
// An empty v leaves the version element out, so the version has to come from a parent or from
// managed dependencies.
std::string coords(const std::string& g, const std::string& a, const std::string& v) {
  return "<groupId>" + g + "</groupId><artifactId>" + a + "</artifactId>" + (v.empty() ? "" : "<version>" + v + "</version>");
}
// The extra text goes in raw after the coordinates, for elements such as scope, optional or type.
std::string dep(const std::string& g, const std::string& a, const std::string& v, const std::string& extra = "") {
  return "<dependency>" + coords(g, a, v) + extra + "</dependency>";
}

// Manages lib through a property it does not define itself, so the entry resolves only with the
// properties of a child pom.
const std::string kParentPom =
    pom(coords("org.acme", "parent", "1.0") +
        "<dependencyManagement><dependencies>" + dep("org.acme", "lib", "${lib.version}") +
        "</dependencies></dependencyManagement>");

// Each case isolates one rule of version or group resolution. In the first, only the app pom is
// scanned and its parent is read merely as an ancestor: lib has no version, the parent manages it
// as ${lib.version}, and app's own property turns that into 2.1. With an unresolvable ${revision}
// the project svc is not listed at all, whereas its parent and its dependencies are, marked
// unresolved with the raw text. Managed entries follow the stricter rule: g:skipped with ${nope}
// gives no finding, though a plain dependency in that state would.
TEST(PomXMLCollector, ManagedVersionsAndScopes) {
  // In the project.groupId case the project's own group is org.own, yet sib and bom land in
  // org.parent, while ${project.version} is the project's own 3. Without a parent the group
  // becomes empty, giving the name ":x" and a purl with no namespace. In the fat-archive case the
  // path names org.acme/lib, so org.acme:lib stays unmarked and org.other:x is flagged transitive.
  // The last case expects no findings: a broken pom and an unreadable listing each cost one
  // warning, and other.txt is passed over without a log line.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "managed version from the parent, property from the child; ranged test dependency",
       .Files = {{"/src/pom.xml", kParentPom},
                 {"/src/app/pom.xml",
                  pom(parentOf("org.acme", "parent", "1.0") + "<artifactId>app</artifactId>" +
                      "<properties><lib.version>2.1</lib.version></properties><dependencies>" +
                      dep("org.acme", "lib", "") +
                      dep("junit", "junit", "[4.0,5.0)", "<scope>test</scope>") +
                      dep("org.x", "opt", "1.2", "<optional>true</optional>") + "</dependencies>")}},
       .Paths = {"/src/app/pom.xml"},
       .Want = {{.Name = "org.acme:app", .Version = "1.0", .PURL = "pkg:maven/org.acme/app@1.0"},
                {.Name = "org.acme:parent", .Version = "1.0", .PURL = "pkg:maven/org.acme/parent@1.0"},
                {.Name = "org.acme:lib", .Version = "2.1", .PURL = "pkg:maven/org.acme/lib@2.1"},
                {.Name = "junit:junit",
                 .PURL = "pkg:maven/junit/junit?scope=test&unresolved=true",
                 .Properties = {{kUnresolved, "[4.0,5.0)"}}},
                {.Name = "org.x:opt", .Version = "1.2", .PURL = "pkg:maven/org.x/opt@1.2?optional=true"}}},
      {.Name = "unresolvable revision",
       .Files = {{"/p/pom.xml", pom(parentOf("org.acme", "base", "${revision}") +
                                    "<artifactId>svc</artifactId><version>${revision}</version><dependencies>" +
                                    dep("g", "d", "1.0") + dep("g", "noversion", "") + "</dependencies>")}},
       .Want = {{.Name = "org.acme:base",
                 .PURL = "pkg:maven/org.acme/base?unresolved=true",
                 .Properties = {{kUnresolved, "${revision}"}}},
                {.Name = "g:d", .Version = "1.0", .PURL = "pkg:maven/g/d@1.0"},
                {.Name = "g:noversion", .PURL = "pkg:maven/g/noversion?unresolved=true",
                 .Properties = {{kUnresolved, ""}}}}},
      // Declared, but managed where the target does not reach: still a dependency.
      {.Name = "versions from an imported bill of materials or an outside property are unresolved",
       .Files = {{"/b/pom.xml",
                  pom(coords("org.own", "svc", "1") + "<dependencyManagement><dependencies>" +
                      dep("org.springframework.boot", "spring-boot-dependencies", "3.1.0",
                          "<type>pom</type><scope>import</scope>") +
                      dep("org.own", "managed", "2.0") + "</dependencies></dependencyManagement><dependencies>" +
                      dep("org.springframework", "spring-core", "") + dep("org.own", "managed", "") +
                      dep("org.x", "prop", "${x.version}", "<scope>test</scope>") + "</dependencies>")}},
       .Want = {{.Name = "org.own:svc", .Version = "1", .PURL = "pkg:maven/org.own/svc@1"},
                {.Name = "org.springframework:spring-core", .PURL = "pkg:maven/org.springframework/spring-core?unresolved=true",
                 .Properties = {{kUnresolved, ""}}},
                // The pom's own management gives the version.
                {.Name = "org.own:managed", .Version = "2.0", .PURL = "pkg:maven/org.own/managed@2.0"},
                {.Name = "org.x:prop", .PURL = "pkg:maven/org.x/prop?scope=test&unresolved=true",
                 .Properties = {{kUnresolved, "${x.version}"}}},
                {.Name = "org.springframework.boot:spring-boot-dependencies", .Version = "3.1.0",
                 .PURL = "pkg:maven/org.springframework.boot/spring-boot-dependencies@3.1.0?scope=import"},
                {.Name = "org.own:managed", .Version = "2.0", .PURL = "pkg:maven/org.own/managed@2.0"}}},
      {.Name = "project.groupId takes the parent's group",
       .Files = {{"/p/pom.xml", pom(parentOf("org.parent", "base", "2") + coords("org.own", "svc", "3") +
                                    "<dependencies>" + dep("${project.groupId}", "sib", "${project.version}") +
                                    "</dependencies><dependencyManagement><dependencies>" +
                                    dep("${project.groupId}", "bom", "4", "<scope>import</scope>") +
                                    dep("g", "skipped", "${nope}") +
                                    "</dependencies></dependencyManagement>")}},
       .Want = {{.Name = "org.own:svc", .Version = "3", .PURL = "pkg:maven/org.own/svc@3"},
                {.Name = "org.parent:base", .Version = "2", .PURL = "pkg:maven/org.parent/base@2"},
                {.Name = "org.parent:sib", .Version = "3", .PURL = "pkg:maven/org.parent/sib@3"},
                {.Name = "org.parent:bom", .Version = "4", .PURL = "pkg:maven/org.parent/bom@4?scope=import"}}},
      {.Name = "no parent: project.groupId is empty",
       .Files = {{"/p/pom.xml", pom(coords("org.own", "svc", "3") + "<dependencies>" +
                                    dep("${project.groupId}", "x", "1") + "</dependencies>")}},
       .Want = {{.Name = "org.own:svc", .Version = "3", .PURL = "pkg:maven/org.own/svc@3"},
                {.Name = ":x", .Version = "1", .PURL = "pkg:maven/x@1"}}},
      {.Name = "DEPENDENCIES listing",
       .Files = {{"/p/target/DEPENDENCIES",
                  "From: 'Acme' (https://acme.example)\n  - Core (https://acme.example/core) org.example:lib-core:jar:1.2.3\n"
                  "    License: MIT\n  - Org.Example:Lib:jar:1.0\n"}},
       .Want = {{.Name = "org.example:lib-core", .Version = "1.2.3", .PURL = "pkg:maven/org.example/lib-core@1.2.3"}}},
      {.Name = "fat-archive path marks foreign records",
       .Files = {{"/app/BOOT-INF/lib/lib-1.0.jar/META-INF/maven/org.acme/lib/pom.xml",
                  pom(coords("org.acme", "lib", "1.0") + "<dependencies>" + dep("org.other", "x", "2") +
                      "</dependencies>")}},
       .Want = {{.Name = "org.acme:lib", .Version = "1.0", .PURL = "pkg:maven/org.acme/lib@1.0"},
                {.Name = "org.other:x", .Version = "2", .PURL = "pkg:maven/org.other/x@2",
                 .Properties = {{kTransitive, "true"}}}}},
      {.Name = "unparsable pom and unreadable listing",
       .Files = {{"/p/pom.xml", "<project><artifactId>x</artifactId>"}},
       .Paths = {"/p/pom.xml", "/q/DEPENDENCIES", "/p/other.txt"},
       .Want = {},
       .Logs = std::vector<std::string>{
           "W:Failed to parse /p/pom.xml: failed to unmarshal pom.xml: XML syntax error at offset 34: Start-end tags mismatch",
           "W:Failed to read /q/DEPENDENCIES: failed to read the whole file: /q/DEPENDENCIES, open /q/DEPENDENCIES: no such file or directory"}},
  });
}

// Here the file scanner chooses the inputs instead of a Paths list. The reduced pom and the
// prefixed DEPENDENCIES name are both taken up; pom.xml.bak holds a valid pom, so g:bak would
// appear among the findings if the scanner let it through.
TEST(PomXMLCollector, ThroughItsScanner) {
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "dependency-reduced pom and DEPENDENCIES",
                 .Files = {{"/srv/app/build/dependency-reduced-pom.xml", pom(coords("g", "a", "1"))},
                           {"/srv/app/pom.xml.bak", pom(coords("g", "bak", "1"))},
                           {"/srv/app/RUNTIME-DEPENDENCIES", "  - x (y) org.z:lib:jar:1.0\n"}},
                 .Through = std::make_shared<filescanners::proglang::pomxml::FileScanner>(
                     "java-pomxml", std::vector<std::string>{"pkg-scanner"}, ""),
                 .Want = {{.Name = "g:a", .Version = "1", .PURL = "pkg:maven/g/a@1"},
                          {.Name = "org.z:lib", .Version = "1.0", .PURL = "pkg:maven/org.z/lib@1.0"}}});
}

TEST(PomXMLCollector, AncestorsMetOnTheWayAreRecorded) {
  // app -> mid -> top; lib is declared nowhere, so the search climbs to top
  // and reports top on mid's account; a later pom takes top's version for
  // its own dependency of top's group.
  auto c = NewPackageCollector();
  // The order of Paths matters: app must come first, because its search for lib is what records
  // top, whose ${top.v} resolves to 9 from top's own properties. app2 declares no parent, so
  // org.top:anything can get its 9 only from that record. The finding for top names mid's pom as
  // its source, as mid is the one declaring it, and carries the collector's name as scanner since
  // no file scanner delivered it.
  auto found = ExpectCatalog(
      c, kTopic,
      {.Name = "grandparent",
       .Files = {{"/w/pom.xml", pom(coords("org.top", "top", "${top.v}") + "<properties><top.v>9</top.v></properties>")},
                 {"/w/mid/pom.xml", pom(parentOf("org.top", "top", "${top.v}") + coords("org.mid", "mid", "5"))},
                 {"/w/mid/app/pom.xml",
                  pom(parentOf("org.mid", "mid", "5") + "<artifactId>app</artifactId><dependencies>" +
                      dep("org.mid", "lib", "") + "</dependencies>")},
                 {"/w/mid/app2/pom.xml", pom(coords("solo", "app2", "1") + "<dependencies>" +
                                             dep("org.top", "anything", "") + "</dependencies>")}},
       .Paths = {"/w/mid/app/pom.xml", "/w/mid/app2/pom.xml"},
       .MoreSources = {"/w/mid/pom.xml"},
       .Want = {{.Name = "org.mid:app", .Version = "5", .PURL = "pkg:maven/org.mid/app@5", .Path = "/w/mid/app/pom.xml"},
                {.Name = "org.mid:mid", .Version = "5", .PURL = "pkg:maven/org.mid/mid@5", .Path = "/w/mid/app/pom.xml"},
                {.Name = "org.top:top", .Version = "9", .PURL = "pkg:maven/org.top/top@9", .Path = "/w/mid/pom.xml",
                 .Scanner = "java-pom-xml"},
                {.Name = "org.mid:lib", .PURL = "pkg:maven/org.mid/lib?unresolved=true",
                 .Properties = {{kUnresolved, ""}}, .Path = "/w/mid/app/pom.xml"},
                {.Name = "solo:app2", .Version = "1", .PURL = "pkg:maven/solo/app2@1", .Path = "/w/mid/app2/pom.xml"},
                {.Name = "org.top:anything", .Version = "9", .PURL = "pkg:maven/org.top/anything@9",
                 .Path = "/w/mid/app2/pom.xml"}}});
  // The bare group key exists only for ancestors met during a managed version search; it is the
  // one that lets any artifact of org.top take version 9.
  EXPECT_EQ(c->CollectedParentPackages().at("org.top"), "9");
  EXPECT_EQ(c->CollectedParentPackages().at("org.top:top"), "9");
}

// A pom taken from an archive has just its own text to go by: the parent's coordinates are known
// from the declaration, but no parent pom is looked up.
TEST(PomXMLCollector, NestedPomHasNoAncestors) {
  TempTree host;
  // The staged file has a name of its own, unlike the display path, so a finding that reported the
  // wrong one would show up below.
  std::string staged = host.Write("/pom.xml123", pom(parentOf("org.p", "p", "7") + "<artifactId>inner</artifactId>" +
                                                     "<dependencies>" + dep("org.p", "p", "") + dep("g", "x", "1") +
                                                     dep("g", "y", "") + "</dependencies>"));
  auto art = NewTestArtifact(host.Root());
  CollectFindingsForNestedPOMInJAR(*art, "java-pom-xml", staged, {},
                                   "/lib/a.jar/META-INF/maven/org.p/inner/pom.xml");
  std::vector<std::string> got;
  for (const auto& f : art->PackageFindings()) {
    got.push_back(f->GetName() + "@" + f->GetVersion() + " " +
                  f->GetPropertyValue(properties::Prefixed("source_path")));
  }
  const std::string at = " /lib/a.jar/META-INF/maven/org.p/inner/pom.xml";
  // ElementsAre fixes order and count. org.p:p comes twice, first as the declared parent and then
  // as a dependency without a version, which takes 7 from that declaration. inner inherits 7 the
  // same way, while g:y matches no parent and keeps an empty version.
  EXPECT_THAT(got, testing::ElementsAre("org.p:inner@7" + at, "org.p:p@7" + at, "org.p:p@7" + at, "g:x@1" + at,
                                        "g:y@" + at));
}

// A target that counts the reads of each file.
class CountingArtifact : public os::testartifact::TestArtifact {
 public:
  using TestArtifact::TestArtifact;
  // Counts before delegating, so an attempt to read a file that does not exist is counted as well.
  Result<std::string> ReadFile(const std::string& path) override {
    ++reads[path];
    return TestArtifact::ReadFile(path);
  }
  std::map<std::string, int> reads;
};

// A chain of poms, each folder's the parent of the one below, each with a
// dependency no ancestor manages (listed unresolved): every pom looks
// through its whole chain, yet each pom is read once in the scan, and every
// module is listed with its parent and the last ancestor met recorded.
TEST(PomXMLCollector, ParentChainReadsEachPomOnce) {
  // If every pom read its chain afresh, 40 levels would cost 1 + 2 + ... + 40 = 820 reads instead
  // of 40.
  constexpr int kLevels = 40;
  TempTree tree;
  std::string dir;
  std::vector<std::string> paths;
  for (int i = 0; i < kLevels; ++i) {
    // Folders nest one inside the other: /chain, /chain/l, /chain/l/l and so on, so ../pom.xml is
    // the parent at each level below the first.
    dir += i == 0 ? "/chain" : "/l";
    std::string parent = i == 0 ? "" : parentOf("org.chain", "m" + std::to_string(i - 1), "1.0", "../pom.xml");
    tree.Write(dir + "/pom.xml", pom(parent + coords("org.chain", "m" + std::to_string(i), "1.0") +
                                     "<dependencies>" + dep("org.dep", "d" + std::to_string(i), "") +
                                     "</dependencies>"));
    paths.push_back(dir + "/pom.xml");
  }
  auto art = std::make_shared<CountingArtifact>(tree.Root());
  auto c = NewPackageCollector();
  ASSERT_FALSE(c->Init(*art));
  c->CollectFindings("java-pomxml", paths, {});
  for (const auto& [path, n] : art->reads) EXPECT_EQ(n, 1) << path;
  // Together with the loop above this also rules out probing for poms that do not exist, since
  // such a path would add an entry.
  EXPECT_EQ(art->reads.size(), static_cast<std::size_t>(kLevels));
  std::set<std::string> modules;
  int unresolved = 0;
  for (const auto& f : art->PackageFindings()) {
    // All modules but the last are reported again as a parent of the next one; the set folds these
    // repeats together.
    if (f->GetName().starts_with("org.chain:")) modules.insert(f->GetName() + "@" + f->GetVersion());
    if (f->GetName().starts_with("org.dep:")) {  // no version anywhere
      ++unresolved;
      EXPECT_EQ(f->GetVersion(), "") << f->GetName();
      // Skips the eight characters of "org.dep:" to leave the artifact name.
      EXPECT_EQ(packageurl::String(f->GetPURL()), "pkg:maven/org.dep/" + f->GetName().substr(8) + "?unresolved=true");
    }
  }
  // A plain counter, so a dependency reported twice would push it above 40.
  EXPECT_EQ(unresolved, kLevels);
  EXPECT_EQ(modules.size(), static_cast<std::size_t>(kLevels));
}

// A folder's inherited properties are the same whether its ancestors were
// walked before it or after it, cycles included.
TEST(PomXMLCollector, InheritedPropertiesWhateverTheOrder) {
  TempTree tree;
  // First tree, without a cycle: n inherits v2 from its parent m and v1 from its grandparent r.
  tree.Write("/r/pom.xml", pom(coords("g", "r", "1") + "<properties><v1>1.0</v1></properties>"));
  tree.Write("/r/m/pom.xml", pom(parentOf("g", "r", "1", "../pom.xml") + coords("g", "m", "1") +
                                 "<properties><v2>2.0</v2></properties><dependencies>" + dep("x", "a", "${v1}") +
                                 "</dependencies>"));
  tree.Write("/r/m/n/pom.xml", pom(parentOf("g", "m", "1", "../pom.xml") + coords("g", "n", "1") + "<dependencies>" +
                                   dep("x", "b", "${v2}") + dep("x", "c", "${v1}") + "</dependencies>"));
  // Second tree: a and b name each other as parent. Where such a walk stops depends on where it
  // began: from a it gathers pb but not pa, while from k, which hangs below a, it gathers both.
  tree.Write("/w/a/pom.xml", pom(parentOf("g", "b", "1", "../b") + coords("g", "a", "1") +
                                 "<properties><pa>3</pa></properties>"));
  tree.Write("/w/b/pom.xml", pom(parentOf("g", "a", "1", "../a") + coords("g", "b", "1") +
                                 "<properties><pb>4</pb></properties>"));
  tree.Write("/w/a/k/pom.xml", pom(parentOf("g", "a", "1", "../pom.xml") + coords("g", "k", "1") + "<dependencies>" +
                                   dep("x", "d", "${pb}") + dep("x", "e", "${pa}") + "</dependencies>"));
  // Ancestors come first here. In the reversed run k is walked before a and b, so a result wrongly
  // reused from a walk cut short by the cycle would change d or e.
  std::vector<std::string> paths = {"/r/pom.xml", "/r/m/pom.xml", "/r/m/n/pom.xml",
                                    "/w/a/pom.xml", "/w/b/pom.xml", "/w/a/k/pom.xml"};
  // Each run gets its own target and collector; otherwise the second would answer from what the
  // first had remembered and prove nothing about order.
  auto scan = [&](const std::vector<std::string>& order) {
    auto art = std::make_shared<CountingArtifact>(tree.Root());
    auto c = NewPackageCollector();
    EXPECT_FALSE(c->Init(*art));
    c->CollectFindings("java-pomxml", order, {});
    std::set<std::string> got;
    for (const auto& f : art->PackageFindings()) {
      // Only the x: dependencies depend on inherited properties; the projects and parents have
      // fixed versions.
      if (f->GetName().starts_with("x:")) got.insert(f->GetName() + "@" + f->GetVersion());
    }
    return got;
  };
  const auto topDown = scan(paths);
  // d is 4 through b, two steps above k, and e is 3 through a, k's direct parent.
  EXPECT_EQ(topDown, (std::set<std::string>{"x:a@1.0", "x:b@2.0", "x:c@1.0", "x:d@4", "x:e@3"}));
  EXPECT_EQ(scan(std::vector<std::string>(paths.rbegin(), paths.rend())), topDown);
}

// The parent chain, read through a test target.
class ParentChain : public testing::Test {
 protected:
  void SetUp() override {
    art_ = NewTestArtifact(tree_.Root());
    ASSERT_FALSE(collector_.Init(*art_));
  }
  // A scan reads each pom once: a file written anew is for a new scan.
  void write(const std::string& path, const std::string& content) {
    tree_.Write(path, content);
    // Init must run again after the write, or the collector would go on using the pom it had
    // already parsed from this path.
    ASSERT_FALSE(collector_.Init(*art_));
  }
  // Starts with an empty visited set, so a parent found by an earlier call is not taken for a
  // cycle.
  std::pair<std::string, std::string> parentOfDir(const std::string& dir) {
    VisitedSet visited;
    return collector_.resolveParentPOMPath(dir, visited);
  }
  // Returns only what the ancestors add: the properties of dir's own pom are not part of the map.
  PropertyMap properties(const std::string& dir) {
    PropertyMap map;
    VisitedSet visited;
    collector_.collectParentProperties(dir, map, visited);
    return map;
  }
  TempTree tree_;
  std::shared_ptr<os::testartifact::TestArtifact> art_;
  // Declared after art_ and so destroyed before it, because the collector refers to the target
  // through a raw pointer.
  PackageCollector collector_;
};

TEST_F(ParentChain, UpwardSearchTakesTheNearestPom) {
  write("/pom.xml", pom(coords("r", "root", "1")));
  write("/a/pom.xml", pom(coords("a", "a", "1")));
  // /a/b has no pom and is stepped over; the search then ends at /a and does not go on to the root
  // pom. The pom in c is not taken as its own parent.
  write("/a/b/c/pom.xml", pom(parentOf("a", "a", "1") + "<artifactId>c</artifactId>"));
  EXPECT_EQ(parentOfDir("/a/b/c"), (std::pair<std::string, std::string>{"/a", "/a/pom.xml"}));
}

TEST_F(ParentChain, RelativePaths) {
  struct Case {
    std::string rel;
    std::pair<std::string, std::string> want;
  };
  // A directory gets /pom.xml appended, after surrounding spaces and a trailing slash are dropped.
  // parent-pom.xml is accepted as a file name, but base.xml is treated as a directory, giving
  // /w/x/base.xml/pom.xml. The last two point back at the child's own pom and yield an empty pair.
  // None of the parents exist on disk, so resolving a path does not depend on the file being
  // there.
  for (const auto& c : std::vector<Case>{
           {"../parent", {"/w/parent", "/w/parent/pom.xml"}},
           {" ../parent/ ", {"/w/parent", "/w/parent/pom.xml"}},
           {"../x/parent-pom.xml", {"/w/x", "/w/x/parent-pom.xml"}},
           {"../x/base.xml", {"/w/x/base.xml", "/w/x/base.xml/pom.xml"}},
           {"pom.xml", {}},
           {"./pom.xml", {}},
       }) {
    write("/w/child/pom.xml", pom(parentOf("g", "p", "1", c.rel) + "<artifactId>c</artifactId>"));
    EXPECT_EQ(parentOfDir("/w/child"), c.want) << c.rel;
  }
}

TEST_F(ParentChain, MissingParentPomIsWarned) {
  write("/w/child/pom.xml", pom(parentOf("g", "p", "1", "../x/base.xml") + "<artifactId>c</artifactId>"));
  ScopedCapture log;
  // Even parentCoordinates and parentPackage stay unset when the first parent pom cannot be read.
  EXPECT_TRUE(properties("/w/child").empty());
  // The flag is needed because the comparison inside the loop would pass unnoticed if no warning
  // were logged.
  bool warned = false;
  for (const auto& r : log->Records()) {
    if (r.Level == "WARN") {
      EXPECT_EQ(r.Message, "Parent pom.xml does not exist in /w/x/base.xml/pom.xml: Defined by /w/child");
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
}

TEST_F(ParentChain, NearestAncestorWinsAndCoordinatesAreRecorded) {
  write("/g/pom.xml", pom(parentOf("org.far", "far", "0") + coords("org.g", "gp", "3") +
                          "<properties><a>2</a><b>2</b></properties>"));
  write("/g/p/pom.xml", pom(parentOf("org.g", "gp", "3") + coords("org.p", "p", "2") + "<properties><a>1</a></properties>"));
  write("/g/p/c/pom.xml", pom(parentOf("org.p", "p", "2") + "<artifactId>c</artifactId>"));
  write("/solo/pom.xml", pom(coords("s", "s", "1")));
  // a is 1 from p, which is nearer than gp with its 2; b is found only in gp. Both parent keys
  // hold the parent that p declares, org.g:gp:3, and the farther org.far:far:0 declared by gp does
  // not replace it.
  EXPECT_EQ(properties("/g/p/c"), (PropertyMap{{"a", "1"},
                                               {"b", "2"},
                                               {"parentCoordinates", "org.g:gp:3"},
                                               {"parentPackage", "org.g:gp:3"}}));
  EXPECT_TRUE(properties("/solo").empty());
}

TEST_F(ParentChain, SiblingsPointingAtEachOtherEnd) {
  write("/w/a/pom.xml", pom(parentOf("g", "b", "1", "../b") + coords("g", "a", "1") + "<properties><fromA>x</fromA></properties>"));
  write("/w/b/pom.xml", pom(parentOf("g", "a", "1", "../a") + coords("g", "b", "1") + "<properties><fromB>y</fromB></properties>"));
  ScopedCapture log;
  auto map = properties("/w/a");
  EXPECT_EQ(map.at("fromB"), "y");
  // a is where the walk starts, so its property could get in only if the walk came back to it
  // through b.
  EXPECT_EQ(map.count("fromA"), 0u);
  bool skipped = false;
  // The message is compared by its beginning only, so whatever follows the path may vary.
  for (const auto& r : log->Records()) skipped |= r.Message.starts_with("Skipping already visited parent POM: /w/a/pom.xml");
  EXPECT_TRUE(skipped);
}

// A target with a root of its own, as a directory scan has.
class RootedArtifact : public os::testartifact::TestArtifact, public artifacts::RootScoped {
 public:
  RootedArtifact(std::string host, std::string root) : TestArtifact(std::move(host)), root_(std::move(root)) {}
  // With a root of its own the target has a boundary, and parent poms beyond it must not be
  // followed.
  std::vector<std::string> ScanRoots() const override { return {root_}; }

 private:
  std::string root_;
};

TEST(PomXMLParentChainOutsideTarget, NeverFollowed) {
  TempTree tree;
  // sub reaches this pom by the upward search, which stays inside /scan; the next step,
  // ../outside, leaves it.
  tree.Write("/scan/pom.xml", pom(parentOf("g", "out", "1", "../outside") + coords("g", "in", "1")));
  tree.Write("/scan/sub/pom.xml", pom(parentOf("g", "in", "1") + "<artifactId>sub</artifactId>"));
  // The file really exists, so the missing property below shows that the boundary held and not
  // that there was nothing to read.
  tree.Write("/outside/pom.xml", pom(coords("g", "out", "1") + "<properties><secret>s</secret></properties>"));
  tree.Write("/pom.xml", pom(coords("g", "top", "1") + "<properties><top>t</top></properties>"));
  tree.Write("/lone/pom.xml", pom(parentOf("g", "top", "1") + "<artifactId>lone</artifactId>"));
  // Must outlive the collector, which keeps a pointer to it; declaring it first ensures that.
  RootedArtifact art(tree.Root(), "/scan");
  PackageCollector c;
  ASSERT_FALSE(c.Init(art));
  PropertyMap map;
  VisitedSet visited;
  c.collectParentProperties("/scan/sub", map, visited);
  EXPECT_EQ(map.count("secret"), 0u);
  // The coordinates come from the parent declaration in /scan/pom.xml, so they are recorded
  // although the pom they refer to is not followed.
  EXPECT_EQ(map.at("parentPackage"), "g:out:1");
  // For this target the only pom above is /pom.xml, one level over the root /lone, so the upward
  // search has to come back with an empty pair.
  RootedArtifact lone(tree.Root(), "/lone");
  PackageCollector c2;
  ASSERT_FALSE(c2.Init(lone));
  VisitedSet v2;
  EXPECT_EQ(c2.resolveParentPOMPath("/lone", v2), (std::pair<std::string, std::string>{}));
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pomxml
