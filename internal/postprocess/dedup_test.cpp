#include "internal/postprocess/dedup.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "internal/findingFactory/findingFactory.h"

namespace kestrix::postprocess {
namespace {

using findings::PackageFindingPtr;
using properties::Prefixed;

PackageFindingPtr Pkg(const std::string& type, const std::string& name, const std::string& version,
                      const std::string& sourcePath, std::vector<std::string> artifacts = {}) {
  auto f = findingFactory::NewPackageFinding(name, "library");
  f->SetVersion(version);
  if (!type.empty()) f->SetPURL(packageurl::NewPackageURL(type, "", name, version));
  if (!sourcePath.empty()) f->AppendSourcePathProperty(sourcePath);
  f->AppendArtifact(artifacts);
  return f;
}

std::vector<PackageFindingPtr> Dedup(const std::vector<PackageFindingPtr>& in) {
  SeenKeys seen;
  ArtifactTable table;
  return deduplicateRecursive(in, seen, table);
}

// Many findings, each twice, in an order that makes the table grow between
// a key and its repeat: the first of each is kept, in order.
TEST(DeduplicateTest, ManyFindingsKeepTheFirstOfEach) {
  std::vector<PackageFindingPtr> in, want;
  for (int i = 0; i < 3000; ++i) {
    want.push_back(Pkg("npm", "p" + std::to_string(i), "1", "/a/package-lock.json"));
    in.push_back(want.back());
    if (i % 2 == 1) in.push_back(Pkg("npm", "p" + std::to_string(i - 1), "1", "/a/package-lock.json"));
  }
  for (int i = 0; i < 3000; i += 2) in.push_back(Pkg("npm", "p" + std::to_string(i + 1), "1", "/a/package-lock.json"));
  EXPECT_EQ(Dedup(in), want);
}

// A long list with many repeats: the first of each key is kept, in order,
// nested packages' keys count as met once their owner is kept, and findings
// without a package URL or source path, null entries and jar paths take
// part. The kept list is checked against a set of whole keys.
TEST(DeduplicateTest, LongListKeepsTheFirstOfEach) {
  std::vector<PackageFindingPtr> in;
  for (int i = 0; i < 30000; ++i) {
    const std::string n = "p" + std::to_string(i % 9000);
    switch (i % 5) {
      case 0: in.push_back(Pkg("npm", n, "1", "/a/package-lock.json")); break;
      case 1: in.push_back(Pkg("", n, std::to_string(i % 3), "")); break;
      case 2: in.push_back(Pkg("maven", n, "2", "/lib/x.jar/" + std::to_string(i % 4) + ".jar")); break;
      case 3: {
        auto f = Pkg("pypi", n, "3", "/site/" + n);
        f->AppendNestedPackage({Pkg("npm", "p" + std::to_string((i + 5) % 9000), "1", "/a/package-lock.json")});
        in.push_back(f);
        break;
      }
      default: in.push_back(i % 10 == 4 ? nullptr : Pkg("npm", n, "1", "/b/package-lock.json"));
    }
  }
  std::vector<PackageFindingPtr> want;
  std::set<std::string> met;
  std::function<bool(const PackageFindingPtr&)> meet = [&](const PackageFindingPtr& f) {
    if (!met.insert(createDeduplicationKey(*f)).second) return false;
    for (const auto& n : f->GetNestedPackages()) meet(n);
    return true;
  };
  for (const auto& f : in) {
    if (f && meet(f)) want.push_back(f);
  }
  ASSERT_LT(want.size(), in.size() * 3 / 4);  // many repeats
  SeenKeys seen;
  ArtifactTable table;
  auto got = in;
  deduplicateInPlace(got, seen, table);
  EXPECT_EQ(got, want);
  EXPECT_EQ(seen.size(), met.size());
}

bool Marked(const PackageFindingPtr& f) { return f->GetPropertyValue(Prefixed("is_duplicate_package")) == "true"; }

TEST(JarSplitTest, Table) {
  struct Case {
    std::string in, before, after;
  } cases[] = {
      {"/opt/app/lib/a.jar/META-INF/b.jar", "/opt/app/lib/a", "/META-INF/b.jar"},
      {"/usr/lib/x.py", "/usr/lib/x.py", ""},
      {"/x/A.JAR/y", "/x/A.JAR/y", ""},
      {"", "", ""},
      {"a.jar", "a", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stripAfterFirstJar(c.in), c.before) << c.in;
    EXPECT_EQ(extractPathAfterJarArtifact(c.in), c.after) << c.in;
  }
}

TEST(DeduplicationKeyTest, Forms) {
  EXPECT_EQ(createDeduplicationKey(*Pkg("npm", "x", "1", "/a/package.json")), "pkg:npm/x@1-/a/package.json-");
  EXPECT_EQ(createDeduplicationKey(*Pkg("", "x", "1", "")), "x@1--");
  EXPECT_EQ(createDeduplicationKey(*Pkg("maven", "g", "2", "/l/a.jar/META-INF/p")), "pkg:maven/g@2-/l/a-/META-INF/p");
}

TEST(DeduplicateTest, IdentityDecidesWhatIsKept) {
  struct Case {
    const char* what;
    std::vector<PackageFindingPtr> in;
    std::vector<int> kept;
  } cases[] = {
      {"same purl and path", {Pkg("npm", "x", "1", "/a"), Pkg("npm", "x", "1", "/a")}, {0}},
      {"same purl, other path", {Pkg("npm", "x", "1", "/a"), Pkg("npm", "x", "1", "/b")}, {0, 1}},
      {"no purl, same name/version/path", {Pkg("", "x", "1", "/a"), Pkg("", "x", "1", "/a")}, {0}},
      {"no purl, other version", {Pkg("", "x", "1", "/a"), Pkg("", "x", "2", "/a")}, {0, 1}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    auto out = Dedup(c.in);
    ASSERT_EQ(out.size(), c.kept.size()) << c.what;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], c.in[c.kept[i]]) << c.what;
  }
}

TEST(DeduplicateTest, DroppedDuplicateLeavesFirstUnchanged) {
  auto a = Pkg("npm", "x", "1", "/a");
  auto b = Pkg("npm", "x", "1", "/a");
  auto props = a->GetProperties();
  Dedup({a, b});
  EXPECT_EQ(a->GetProperties(), props);
}

TEST(DeduplicateTest, LanguagePackageInsideOSPackageIsMarked) {
  auto rpm = Pkg("rpm", "python3-six", "1.16", "/var/lib/rpm", {"/usr/lib/python3/site-packages/six.py"});
  auto pypi = Pkg("pypi", "six", "1.16", "/usr/lib/python3/site-packages/six.py");
  auto out = Dedup({rpm, pypi});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(Marked(rpm));
  const auto& p = pypi->GetProperties();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1], (properties::Property{Prefixed("is_duplicate_package"), "true"}));
  EXPECT_EQ(p[2], (properties::Property{Prefixed("duplicate_purl"), "pkg:rpm/python3-six@1.16"}));
}

TEST(DeduplicateTest, JarPathsReduceToTheArchive) {
  auto deb = Pkg("deb", "libx-java", "1", "", {"/usr/share/java/x.jar"});
  auto maven = Pkg("maven", "x", "1", "/usr/share/java/x.jar/META-INF/maven/g/x/pom.properties");
  Dedup({maven, deb});  // marking happens after the whole walk
  EXPECT_TRUE(Marked(maven));
}

TEST(DeduplicateTest, NeverMarked) {
  auto owner = Pkg("apk", "a", "1", "", {"/usr/lib/f"});
  auto osPkg = Pkg("deb", "b", "1", "/usr/lib/f");
  auto noPath = Pkg("pypi", "c", "1", "");
  noPath->AppendArtifact({"/usr/lib/f"});
  Dedup({owner, osPkg, noPath});
  EXPECT_FALSE(Marked(osPkg));
  EXPECT_FALSE(Marked(noPath));
  EXPECT_FALSE(Marked(owner));
}

TEST(DeduplicateTest, NestedKeysAreSeenAfterTheirParent) {
  auto parent = Pkg("deb", "p", "1", "/var/lib/dpkg/status");
  auto nested = Pkg("golang", "n", "1", "/usr/bin/n");
  parent->AppendNestedPackage({nested});
  auto again = Pkg("golang", "n", "1", "/usr/bin/n");
  auto out = Dedup({parent, again});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], parent);
  EXPECT_EQ(parent->GetNestedPackages().size(), 1u);
}

TEST(DeduplicateTest, NestedMarkingSeesOnlyEarlierArtifacts) {
  // The parent's own artifacts are recorded after its nested list is walked.
  auto parent = Pkg("rpm", "p", "1", "", {"/usr/bin/tool"});
  auto nested = Pkg("golang", "tool", "1", "/usr/bin/tool");
  parent->AppendNestedPackage({nested});
  Dedup({parent});
  EXPECT_FALSE(Marked(nested));

  // A top-level language package sees the artifacts of every kept OS package.
  auto parent2 = Pkg("rpm", "p2", "1", "", {"/usr/bin/tool2"});
  auto top = Pkg("golang", "tool2", "1", "/usr/bin/tool2");
  Dedup({top, parent2});
  EXPECT_TRUE(Marked(top));
}

TEST(DeduplicateTest, NestedOSPackageArtifactsAreRecorded) {
  auto app = Pkg("generic", "app", "1", "/opt/app");
  auto nestedOS = Pkg("apk", "lib", "1", "", {"/opt/app/lib.so"});
  app->AppendNestedPackage({nestedOS});
  auto lang = Pkg("npm", "lib", "1", "/opt/app/lib.so");
  Dedup({app, lang});
  EXPECT_TRUE(Marked(lang));
}

}  // namespace
}  // namespace kestrix::postprocess

namespace kestrix::postprocess {
namespace {

TEST(SeenKeysTest, EachKeyOnce) {
  SeenKeys seen;
  const std::string big(100 * 1024, 'k');  // longer than a block of text
  std::vector<std::string> keys = {"", "a", "b", big, big + "x"};
  for (int i = 0; i < 20000; ++i) keys.push_back("pkg:npm/p" + std::to_string(i) + "@1--");
  for (const auto& k : keys) EXPECT_TRUE(seen.Insert(k)) << k.substr(0, 20);
  for (const auto& k : keys) EXPECT_FALSE(seen.Insert(std::string(k))) << k.substr(0, 20);
  EXPECT_EQ(seen.size(), keys.size());
}

}  // namespace
}  // namespace kestrix::postprocess
