#include "internal/postprocess/dedup.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "internal/common/taskgroup.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/testutil/affinity.h"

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

namespace kestrix::postprocess {
namespace {

using findings::PackageFindingPtr;

PackageFindingPtr Npm(const std::string& name, const std::string& path = "/a/package-lock.json") {
  auto f = findingFactory::NewPackageFinding(name, "library");
  f->SetVersion("1");
  f->SetPURL(packageurl::NewPackageURL("npm", "", name, "1"));
  f->AppendSourceAnalyzerProperties("javascript-npm-packagelock", "npm");
  f->AppendSourcePathProperty(path);
  return f;
}

// The key Npm(name) has, without making a finding.
std::string NpmKey(const std::string& name) { return "pkg:npm/" + name + "@1-/a/package-lock.json-"; }

// Zero-padded: the keys of one family are all of one size.
std::string Numbered(const std::string& prefix, int i) {
  std::string d = std::to_string(i);
  return prefix + std::string(8 - d.size(), '0') + d;
}

// n npm findings named p0, p1, ..., the names starting again after `distinct`.
std::vector<PackageFindingPtr> NpmList(int n, int distinct) {
  std::vector<PackageFindingPtr> out;
  for (int i = 0; i < n; ++i) out.push_back(Npm("p" + std::to_string(i % distinct)));
  return out;
}
std::vector<PackageFindingPtr> NpmList(int n) { return NpmList(n, n); }

// What a list became: the input indexes kept, in order; the keys met; each
// input's marks ("duplicate_purl" or "").
struct Outcome {
  std::vector<std::size_t> kept;
  std::size_t seen = 0;
  std::vector<std::string> marks;
  bool operator==(const Outcome&) const = default;
};

// Findings are made afresh for each run: marking changes them.
using MakeList = std::function<std::vector<PackageFindingPtr>()>;

Outcome Dedupe(const MakeList& make, bool oneProcessor) {
  std::optional<testutil::OneProcessor> pin;
  if (oneProcessor) pin.emplace();
  const auto in = make();
  std::map<const findings::PackageFinding*, std::size_t> index;
  for (std::size_t i = 0; i < in.size(); ++i) index.emplace(in[i].get(), i);
  auto list = in;
  SeenKeys seen;
  ArtifactTable table;
  deduplicateInPlace(list, seen, table);
  Outcome out;
  for (const auto& f : list) out.kept.push_back(index.at(f.get()));
  out.seen = seen.size();
  for (const auto& f : in) out.marks.push_back(f ? f->GetPropertyValue(properties::Prefixed("duplicate_purl")) : "");
  return out;
}

// The indexes the rule keeps: the first finding of each key, a kept
// finding's nested keys met right after its own.
std::pair<std::vector<std::size_t>, std::size_t> Expected(const std::vector<PackageFindingPtr>& in) {
  std::set<std::string> met;
  std::function<bool(const PackageFindingPtr&)> meet = [&](const PackageFindingPtr& f) {
    if (!met.insert(createDeduplicationKey(*f)).second) return false;
    for (const auto& n : f->GetNestedPackages()) meet(n);
    return true;
  };
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] && meet(in[i])) kept.push_back(i);
  }
  return {kept, met.size()};
}

// Names whose keys share a 32-bit hash: pairs of different keys that only a
// comparison of their texts tells apart.
std::vector<std::pair<std::string, std::string>> CollidingNames(std::size_t pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  std::unordered_map<std::uint32_t, int> first;
  for (int i = 0; out.size() < pairs && i < 2000000; ++i) {
    auto [it, fresh] = first.emplace(SeenKeys::Hash(NpmKey(Numbered("h", i))), i);
    if (!fresh) out.push_back({Numbered("h", it->second), Numbered("h", i)});
  }
  return out;
}

// Names whose keys' home slots are the last few of a table of slots slots:
// their probes run past the end of the last range of slots.
std::vector<std::string> NamesAtTheEnd(std::size_t count, std::size_t slots) {
  std::vector<std::string> out;
  for (int i = 0; out.size() < count; ++i) {
    std::string name = Numbered("e", i);
    if ((SeenKeys::Hash(NpmKey(name)) & (slots - 1)) >= slots - 4) out.push_back(name);
  }
  return out;
}

TEST(DeduplicateLongListTest, KeysAreMadeAsNpmKeySays) {
  EXPECT_EQ(createDeduplicationKey(*Npm(Numbered("h", 7))), NpmKey(Numbered("h", 7)));
}

// Long lists are de-duplicated on several threads: what is kept, in which
// order, which keys are met and which findings are marked must be what the
// caller's thread alone makes, and what the rule says.
TEST(DeduplicateLongListTest, AsOnOneProcessor) {
  if (TaskGroup::DefaultWidth() < 2) std::cout << "one processor: the threaded path is not taken\n";
  const auto colliding = CollidingNames(3);
  ASSERT_EQ(colliding.size(), 3u);
  // 10,000 keys take a table of 16,384 slots.
  const auto atTheEnd = NamesAtTheEnd(24, 16384);
  const std::size_t n = 20000;
  // Plain npm findings "p<i>" with repeats: at the start of every chunk of
  // 1,024 (the previous chunk's last keys), a mid-list one, and the first
  // 2,000 keys again at the end.
  auto repeatsOf = [](std::size_t len) {
    return [len] {
      std::vector<PackageFindingPtr> out;
      for (std::size_t i = 0; i < len; ++i) {
        std::size_t id = i;
        if (i >= 1024 && i % 1024 < 3) id = i - 3;
        if (i % 11 == 5) id = i / 2;
        if (len > 4000 && i >= len - 2000) id = i - (len - 2000);
        out.push_back(Npm("p" + std::to_string(id)));
      }
      return out;
    };
  };
  struct Case {
    const char* what;
    MakeList make;
  } cases[] = {
      {"repeats near and far", repeatsOf(n)},
      {"exactly at the threshold", repeatsOf(kParallelDeduplication)},
      {"one below the threshold", repeatsOf(kParallelDeduplication - 1)},
      {"null entries, no package URL, jar paths, a name@version equal to a URL",
       [] {
         std::vector<PackageFindingPtr> out;
         for (int i = 0; i < 12000; ++i) {
           const std::string id = std::to_string(i % 7000);
           switch (i % 4) {
             case 0: out.push_back(Npm("q" + id)); break;
             case 1: out.push_back(i % 8 == 1 ? nullptr : Pkg("", "n" + id, "1", "")); break;
             case 2: out.push_back(Pkg("maven", "m" + id, "2", "/lib/x.jar/" + std::to_string(i % 3) + ".jar")); break;
             default: out.push_back(Pkg("", "pkg:npm/q" + id, "1", "/a/package-lock.json"));  // key of Npm("q" + id)
           }
         }
         return out;
       }},
      {"hash-equal keys",
       [&] {
         auto out = NpmList(9000);
         for (std::size_t k = 0; k < colliding.size(); ++k) {
           const auto& [a, b] = colliding[k];
           out[100 + 1000 * k] = Npm(a);
           out[200 + 1000 * k] = Npm(b);
           out[5000 + 1000 * k] = Npm(b);
           out[5500 + 1000 * k] = Npm(a);
         }
         return out;
       }},
      {"probes past the last range",
       [&] {
         auto out = NpmList(10000);
         for (std::size_t k = 0; k < atTheEnd.size(); ++k) {
           out[10 + 300 * k] = Npm(atTheEnd[k]);
           out[9999 - 50 * k] = Npm(atTheEnd[(k * 7) % atTheEnd.size()]);
         }
         return out;
       }},
      {"a nested package (the ordered inserts)",
       [] {
         auto out = NpmList(15000, 12000);
         auto parent = Pkg("pypi", "parent", "1", "/site/parent");
         parent->AppendNestedPackage({Npm("p100"), Npm("p14000"), Npm("p14001")});
         out[5000] = parent;
         out[14000 - 1] = Npm("p14000");  // its key was met in the parent's walk
         return out;
       }},
      {"a long nested list, walked when the table holds keys already",
       [] {
         auto out = NpmList(12000);
         std::vector<PackageFindingPtr> nested;
         for (int i = 0; i < 9000; ++i) nested.push_back(Npm("p" + std::to_string(i * 2 % 16000)));
         auto parent = Pkg("generic", "bundle", "1", "/opt/bundle");
         parent->AppendNestedPackage(nested);
         out[3000] = parent;
         return out;
       }},
      {"an operating-system package (the ordered inserts)",
       [] {
         std::vector<PackageFindingPtr> out;
         for (int i = 0; i < 15000; ++i) {
           out.push_back(Npm("p" + std::to_string(i % 12000), "/srv/" + std::to_string(i % 9)));
         }
         out[7000] = Pkg("deb", "libp", "1", "/var/lib/dpkg/status", {"/srv/3", "/srv/5.jar/x"});
         out[7001] = Pkg("deb", "libp", "1", "/var/lib/dpkg/status", {"/srv/4"});  // dropped: its artifacts not taken
         out[9000] = Pkg("maven", "j", "1", "/srv/5.jar/META-INF/p");
         return out;
       }},
  };
  for (const auto& c : cases) {
    const Outcome serial = Dedupe(c.make, true);
    const Outcome threaded = Dedupe(c.make, false);
    EXPECT_EQ(threaded.kept, serial.kept) << c.what;
    EXPECT_EQ(threaded.seen, serial.seen) << c.what;
    EXPECT_EQ(threaded.marks, serial.marks) << c.what;
    const auto [kept, met] = Expected(c.make());
    EXPECT_EQ(serial.kept, kept) << c.what;
    EXPECT_EQ(serial.seen, met) << c.what;
    EXPECT_LT(kept.size(), c.make().size()) << c.what << ": some repeat";
  }
  // The marks: the language packages whose source path the kept deb owns,
  // none for the dropped deb's file.
  const Outcome marked = Dedupe(cases[std::size(cases) - 1].make, false);
  std::vector<bool> kept(15000);
  for (std::size_t i : marked.kept) kept[i] = true;
  for (std::size_t i = 0; i < 15000; ++i) {
    const bool owned = i == 9000 || (i != 7000 && i != 7001 && (i % 9 == 3 || i % 9 == 5));
    EXPECT_EQ(marked.marks[i], owned && kept[i] ? "pkg:deb/libp@1" : "") << i;
  }
}

}  // namespace
}  // namespace kestrix::postprocess
