/*
 * Builds package findings through the factory, changes them with the Append, Set and Replace
 * calls, and checks what comes back from the getters and from encoding to a CycloneDX component.
 * Encoding takes a BOMRefCounter that hands out comp-1, comp-2 and so on, so a check on exact
 * references starts from a new counter. Much of the work is on the property list: source entries
 * may sit in a list shared between findings until somebody asks for the whole list. The later
 * tests therefore run the same steps on several findings and vary when the list is read.
 */
#include "internal/findings/installedpackages/installedpackages.h"

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/findingFactory/findingFactory.h"

namespace kestrix::findings::installedpackages {
namespace {

using findingFactory::NewPackageFinding;
using properties::Prefixed;

// Both switches are off by default, and the order is debug first: Cfg(false, true) turns on
// licences alone.
config::Config Cfg(bool debug = false, bool licenses = false) {
  config::Config c;
  c.ShouldIncludeDebugProps = debug;
  c.ShouldCollectLicenses = licenses;
  return c;
}

// An absent property list and an empty one both give an empty result; order and repeated names are
// kept.
std::vector<std::string> Names(const Component& c) {
  std::vector<std::string> out;
  if (c.Properties) {
    for (const auto& p : *c.Properties) out.push_back(p.Name);
  }
  return out;
}

// The reference is made on first use; threads that ask at once all get the one text.
TEST(PackageFindingTest, BomRefIsMadeOnceForAllThreads) {
  // A finding can be asked for the first time only once, so each round needs a new one to let the
  // threads race again.
  for (int round = 0; round < 20; ++round) {
    auto f = NewPackageFinding("curl", "library");
    // Sized up front so each thread writes its own slot without a lock; the joins below make the
    // writes visible to the comparison.
    std::vector<const std::string*> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &f->GetBomRef(); });
    for (auto& t : threads) t.join();
    // Addresses are compared, not texts: a thread that loses the race must hand back the stored
    // string, not one it made itself.
    for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(seen[0]->size(), 36u);
  }
}

TEST(PackageFindingTest, NewFindingIsBare) {
  auto f = NewPackageFinding("  curl  ", "application");
  EXPECT_EQ(f->GetName(), "curl");
  EXPECT_EQ(f->GetComponentType(), "application");
  EXPECT_EQ(f->GetVersion(), "");
  EXPECT_EQ(f->GetScope(), "");
  // The package URL is never null, even when none was set, so callers may dereference it without a
  // check.
  ASSERT_TRUE(f->GetPURL());
  EXPECT_EQ(f->GetPURL()->String(), "");
  EXPECT_EQ(f->GetBomRef().size(), 36u);
  // The reference belongs to the object and is not derived from its content: the same name and
  // type still give a different one.
  EXPECT_NE(f->GetBomRef(), NewPackageFinding("curl", "application")->GetBomRef());

  BOMRefCounter counter;
  Component c = f->EncodeToCycloneDXComponent(counter, Cfg(true, true));
  Component want;
  // The written reference comes from the counter, not from GetBomRef. Comparing whole records also
  // proves that a bare finding adds no properties or licences, even with both switches on.
  want.BOMRef = "comp-1";
  want.Type = "application";
  want.Name = "curl";
  EXPECT_EQ(c, want);
}

TEST(PackageFindingTest, TrimmingAndCleaning) {
  auto f = NewPackageFinding("x", "library");
  f->SetName(" y ");
  f->SetVersion("\t1.0 ");
  f->AppendSourcePathProperty("");
  // The path is trimmed, then cleaned as text: the double slash collapses, lib/.. cancels out and
  // the last slash goes, leaving /usr/bin. The empty path above becomes a single dot instead of
  // being dropped.
  f->AppendSourcePathProperty("  /usr//lib/../bin/ ");
  f->AppendArtifact({" /a//b/ ", "", "/a/b"});
  f->AppendLicense({"  MIT ", "", "   "});
  // An empty collector is still recorded with an empty value, so two paths and this pair make the
  // four properties expected below.
  f->AppendSourceAnalyzerProperties(" scan ", "");
  EXPECT_EQ(f->GetName(), "y");
  EXPECT_EQ(f->GetVersion(), "1.0");
  const auto& props = f->GetProperties();
  ASSERT_EQ(props.size(), 4u);
  EXPECT_EQ(props[0], (Property{Prefixed("source_path"), "."}));
  EXPECT_EQ(props[1], (Property{Prefixed("source_path"), "/usr/bin"}));
  EXPECT_EQ(props[2], (Property{Prefixed("source_file_scanner"), "scan"}));
  EXPECT_EQ(props[3], (Property{Prefixed("source_package_collector"), ""}));
  // Artifacts get the same cleaning, and the getter does not merge repeats: three go in and three
  // come out.
  EXPECT_EQ(f->GetArtifacts(), (std::vector<std::string>{"/a/b", ".", "/a/b"}));
  // The first entry of a name wins. A missing name gives an empty string, which looks the same as
  // a property whose value is empty.
  EXPECT_EQ(f->GetPropertyValue(Prefixed("source_path")), ".");
  EXPECT_EQ(f->GetPropertyValue("missing"), "");
}

TEST(PackageFindingTest, LicencesOnlyWhenCollected) {
  auto f = NewPackageFinding("x", "library");
  f->AppendLicense({"MIT/X11", " ", "Apache 2.0"});
  BOMRefCounter counter;
  // The finding holds its licences whatever the configuration says; the switch is applied at
  // encoding.
  EXPECT_TRUE(f->EncodeToCycloneDXComponent(counter, Cfg()).Licenses.empty());
  auto c = f->EncodeToCycloneDXComponent(counter, Cfg(false, true));
  ASSERT_EQ(c.Licenses.size(), 1u);
  // The blank text is dropped, MIT/X11 becomes MIT, and the rest join into one expression whose
  // order differs from the order of appending.
  EXPECT_EQ(c.Licenses[0].Expression, "Apache-2.0 AND MIT");
  // Texts that give no expression write no licence.
  auto none = NewPackageFinding("y", "library");
  none->AppendLicense({"(MIT"});
  EXPECT_TRUE(none->EncodeToCycloneDXComponent(counter, Cfg(false, true)).Licenses.empty());
}

// Without debug the scanner and collector are left out, and the source path stays for pypi but not
// for rpm. The package URL's type decides this, not the component type, which is library
// throughout.
TEST(PackageFindingTest, PropertyFilterByMode) {
  struct Case {
    std::string type;
    bool debug;
    std::vector<std::string> want;
  } cases[] = {
      {"rpm", false, {Prefixed("layer_diff_id")}},
      {"rpm", true,
       {Prefixed("source_path"), Prefixed("source_file_scanner"), Prefixed("source_package_collector"),
        Prefixed("layer_diff_id")}},
      {"pypi", false, {Prefixed("source_path"), Prefixed("layer_diff_id")}},
      {"pypi", true,
       {Prefixed("source_path"), Prefixed("source_file_scanner"), Prefixed("source_package_collector"),
        Prefixed("layer_diff_id")}},
  };
  for (const auto& c : cases) {
    auto f = NewPackageFinding("x", "library");
    f->SetPURL(packageurl::NewPackageURL(c.type, "", "x", "1"));
    f->AppendSourcePathProperty("/var/lib/x");
    f->AppendSourceAnalyzerProperties("s", "c");
    // Two entries go in under one name and one comes out in each case, debug included, so this is
    // not part of the debug switch.
    f->AppendComponentProperty({{Prefixed("layer_diff_id"), "squashed_layer"}, {Prefixed("layer_diff_id"), "sha256:1"}});
    BOMRefCounter counter;
    EXPECT_EQ(Names(f->EncodeToCycloneDXComponent(counter, Cfg(c.debug))), c.want) << c.type << " " << c.debug;
  }
}

TEST(PackageFindingTest, NestedComponentsNumberedAfterParent) {
  auto parent = NewPackageFinding("p", "application");
  parent->SetPURL(packageurl::NewPackageURL("deb", "debian", "p", "1"));
  parent->AppendHash({{"SHA-256", "aa"}});
  auto n1 = NewPackageFinding("n1", "library");
  n1->SetVersion("2");
  n1->SetScope("required");
  n1->SetPURL(packageurl::NewPackageURL("golang", "example.com", "n1", "2"));
  n1->AppendHash({{"SHA-256", "bb"}});
  n1->AppendLicense({"MIT"});
  n1->AppendSourcePathProperty("/bin/n1");
  n1->AppendSourceAnalyzerProperties("s", "c");
  // A second level of nesting, there to show that encoding stops at direct children: deep is not
  // written and takes no number.
  n1->AppendNestedPackage({NewPackageFinding("deep", "library")});
  auto n2 = NewPackageFinding("n2", "library");
  parent->AppendNestedPackage({n1, n2});

  BOMRefCounter counter;
  // Licences are switched on so that their absence from n1 below comes from its being nested, not
  // from the configuration. Its hash is left out as well, while the parent keeps its own.
  Component c = parent->EncodeToCycloneDXComponent(counter, Cfg(false, true));
  EXPECT_EQ(c.BOMRef, "comp-1");
  EXPECT_EQ(c.PackageURL, "pkg:deb/debian/p@1");
  ASSERT_EQ(c.Hashes.size(), 1u);
  ASSERT_EQ(c.Components.size(), 2u);
  const Component& a = c.Components[0];
  EXPECT_EQ(a.BOMRef, "comp-2");
  EXPECT_EQ(a.Name, "n1");
  EXPECT_EQ(a.Version, "2");
  EXPECT_EQ(a.Scope, "required");
  EXPECT_EQ(a.PackageURL, "pkg:golang/example.com/n1@2");
  EXPECT_TRUE(a.Hashes.empty());
  EXPECT_TRUE(a.Licenses.empty());
  EXPECT_TRUE(a.Components.empty());
  EXPECT_EQ(Names(a), std::vector<std::string>{Prefixed("source_path")});  // filtered by its own purl
  EXPECT_EQ(c.Components[1].BOMRef, "comp-3");
  // One for the parent and one for each direct child, the same sum that BOMRefsTaken gives.
  EXPECT_EQ(counter.Count(), 3);
}

TEST(PackageFindingTest, NormalizePathRewritesOnlySourcePaths) {
  auto f = NewPackageFinding("x", "library");
  f->AppendSourcePathProperty("/a");
  f->AppendComponentProperty({{"other", "/a"}});
  f->AppendArtifact({"/a"});
  auto n = NewPackageFinding("n", "library");
  n->AppendSourcePathProperty("/b");
  f->AppendNestedPackage({n});
  // The value /a stands in a source path, another property and an artifact, so only the property's
  // name can decide what is rewritten. The call also reaches nested findings, seen here through n
  // itself. A path rewritten twice would show a doubled prefix.
  f->NormalizePath([](const std::string& p) { return "C:" + p; });
  EXPECT_EQ(f->GetPropertyValue(Prefixed("source_path")), "C:/a");
  EXPECT_EQ(f->GetPropertyValue("other"), "/a");
  EXPECT_EQ(f->GetArtifacts().front(), "/a");
  EXPECT_EQ(n->GetPropertyValue(Prefixed("source_path")), "C:/b");
  EXPECT_EQ(f->GetName(), "x");
}

TEST(PackageFindingTest, PropertiesAndPURLSharing) {
  auto f = NewPackageFinding("x", "library");
  f->AppendComponentProperty({{"k", "1"}, {"k", "2"}});
  EXPECT_EQ(f->GetPropertyValue("k"), "1");
  f->ReplaceProperties({{"z", "9"}});
  EXPECT_EQ(f->GetProperties(), (std::vector<Property>{{"z", "9"}}));
  auto purl = packageurl::NewPackageURL("npm", "", "x", "1");
  f->SetPURL(purl);
  // The finding keeps the pointer it was given, so a later change through the caller's copy shows
  // up in the finding.
  purl->AddQualifier("a", "b");
  EXPECT_EQ(f->GetPURL()->String(), "pkg:npm/x@1?a=b");
  // Null resets to an empty package URL, which keeps the getter's promise of a non-null result.
  f->SetPURL(nullptr);
  ASSERT_TRUE(f->GetPURL());
  EXPECT_EQ(f->GetPURL()->String(), "");
}

}  // namespace
}  // namespace kestrix::findings::installedpackages

namespace kestrix::findings::installedpackages {
namespace {

// The source properties are kept apart while nothing follows them; every
// way of reading the list must still see one order.
TEST(PackageFindingTest, SourcePropertiesKeepTheirPlace) {
  using Step = std::function<void(PackageFinding&)>;
  const Property lead{"lead", "1"}, extra{"extra", "2"};
  auto analyzer = [](PackageFinding& f) { f.AppendSourceAnalyzerProperties("scan", "coll"); };
  auto path = [](PackageFinding& f) { f.AppendSourcePathProperty("/a/b"); };
  auto append = [](const Property& p) { return [p](PackageFinding& f) { f.AppendComponentProperty({p}); }; };
  // Asking for the whole list copies the shared entries into the finding's own, so later steps
  // append to a list in a different state.
  auto read = [](PackageFinding& f) { (void)f.GetProperties(); };
  auto both = [](bool pathFirst) {
    return [pathFirst](PackageFinding& f) { f.AppendSourceProperties("scan", "coll", "/a/b", pathFirst); };
  };
  const Property s{Prefixed("source_file_scanner"), "scan"}, c{Prefixed("source_package_collector"), "coll"},
      p{Prefixed("source_path"), "/a/b"};
  // Repeated source entries are kept, not merged: analyzer, path, analyzer gives five properties.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Property> want;
  } cases[] = {
      {"analyzer, path, extra", {analyzer, path, append(extra)}, {s, c, p, extra}},
      {"lead first", {append(lead), analyzer, path, append(extra)}, {lead, s, c, p, extra}},
      {"path first", {path, analyzer}, {p, s, c}},
      {"something between", {analyzer, append(extra), path}, {s, c, extra, p}},
      {"read between", {analyzer, read, path, append(extra)}, {s, c, p, extra}},
      {"read, then more", {analyzer, read, append(lead), path}, {s, c, lead, p}},
      {"twice", {analyzer, path, analyzer}, {s, c, p, s, c}},
      {"both at once", {both(false), append(extra)}, {s, c, p, extra}},
      {"both at once, path first", {both(true)}, {p, s, c}},
      {"lead, then both at once", {append(lead), both(false), append(extra)}, {lead, s, c, p, extra}},
      {"both at once after the analyzer's", {analyzer, both(true)}, {s, c, p, s, c}},
      {"both at once twice", {both(false), both(false)}, {s, c, p, s, c, p}},
      {"both at once, read, both again", {both(false), read, both(true)}, {s, c, p, p, s, c}},
  };
  // Both findings take the same steps and so may share one list. The second is read only after the
  // first was encoded and expanded, which would reveal any change made to the shared entries.
  for (const auto& tc : cases) {
    auto f = findingFactory::NewPackageFinding("x", "library");
    auto g = findingFactory::NewPackageFinding("y", "library");
    for (const auto& step : tc.steps) {
      step(*f);
      step(*g);
    }
    // The document sees the list before anything copies it.
    BOMRefCounter counter;
    // Debug is on so that the filter does not remove the scanner and collector being compared.
    auto comp = f->EncodeToCycloneDXComponent(counter, Cfg(true));
    ASSERT_TRUE(comp.Properties) << tc.what;
    EXPECT_EQ(*comp.Properties, tc.want) << tc.what;
    EXPECT_EQ(f->GetPropertyValue(Prefixed("source_path")), "/a/b") << tc.what;
    EXPECT_EQ(f->GetProperties(), tc.want) << tc.what;
    EXPECT_EQ(g->GetProperties(), tc.want) << tc.what;
  }
}

TEST(PackageFindingTest, SharedSourcePropertiesChangeOnlyTheirFinding) {
  auto a = findingFactory::NewPackageFinding("a", "library");
  auto b = findingFactory::NewPackageFinding("b", "library");
  for (auto& f : {a, b}) {
    f->AppendSourceAnalyzerProperties("scan", "coll");
    f->AppendSourcePathProperty("/x/y");
  }
  // The rewrite must work on this finding's own copy. If it touched the shared list, c, made later
  // from the same values, would read C:/x/y.
  a->NormalizePath([](const std::string& s) { return "C:" + s; });
  b->ReplaceProperties({{"only", "this"}});
  EXPECT_EQ(a->GetPropertyValue(Prefixed("source_path")), "C:/x/y");
  EXPECT_EQ(b->GetProperties(), (std::vector<Property>{{"only", "this"}}));
  auto c = findingFactory::NewPackageFinding("c", "library");
  c->AppendSourceAnalyzerProperties("scan", "coll");
  c->AppendSourcePathProperty("/x/y");
  EXPECT_EQ(c->GetPropertyValue(Prefixed("source_path")), "/x/y");
  EXPECT_EQ(c->GetPropertyValue(Prefixed("source_file_scanner")), "scan");
  // Type and scope are pointers to texts kept once, so a setter must point at another text and not
  // alter the present one; a still being a library checks that.
  c->SetComponentType("application");
  c->SetScope("optional");
  EXPECT_EQ(c->GetComponentType(), "application");
  EXPECT_EQ(c->GetScope(), "optional");
  EXPECT_EQ(a->GetComponentType(), "library");
}

// Components are written one after another into one reused record; the
// properties kept of a file's shared list are worked out once per list and
// kind of URL. Each must still be what the finding gives alone.
TEST(PackageFindingTest, ReusedComponentGetsEachFindingsOwnProperties) {
  // Equal paths give equal source entries that can share one list, while the type varies the
  // package URL and with it the filter.
  auto make = [](const std::string& path, const std::string& type) {
    auto f = NewPackageFinding("x", "library");
    f->SetPURL(packageurl::NewPackageURL(type, "", "x", "1"));
    f->AppendSourceProperties("scan", "coll", path, false);
    return f;
  };
  // A property of its own after the shared list means OnlySharedProperties returns null, so a
  // result worked out for the list alone would lose this entry.
  auto own = make("/a/lock", "npm");
  own->AppendComponentProperty({{Prefixed("layer_diff_id"), "sha256:1"}});
  auto read = make("/a/lock", "npm");
  (void)read->GetProperties();
  auto replaced = make("/a/lock", "npm");
  replaced->ReplaceProperties({{"only", "this"}});
  auto bare = NewPackageFinding("y", "library");
  // The order matters: neighbours often differ in one thing, such as URL type, debug or path, so a
  // result wrongly carried over shows at once. The first file returns after findings with no
  // source entries.
  struct Step {
    const char* what;
    PackageFindingPtr f;
    bool debug;
  } steps[] = {
      {"npm", make("/a/lock", "npm"), false},
      {"npm again", make("/a/lock", "npm"), false},
      {"the same list, an rpm", make("/a/lock", "rpm"), false},
      {"the same list, debug", make("/a/lock", "npm"), true},
      {"another file", make("/b/lock", "npm"), false},
      {"own properties after the list", own, false},
      {"the list copied out", read, false},
      {"properties replaced", replaced, false},
      {"no properties", bare, false},
      {"the first file again", make("/a/lock", "npm"), false},
      {"no URL", [] {
         auto f = NewPackageFinding("z", "library");
         f->AppendSourceProperties("scan", "coll", "/a/lock", false);
         return f;
       }(), false},
  };
  // Declared outside both loops so each encoding must clear what the last one left, for example
  // when the finding without properties follows one that has some.
  Component reused;
  for (int round = 0; round < 2; ++round) {
    for (const auto& st : steps) {
      // Two counters, so both encodings are numbered comp-1 and the whole records can be equal.
      BOMRefCounter a, b;
      st.f->EncodeToCycloneDXComponentInto(reused, a, Cfg(st.debug));
      EXPECT_EQ(reused, st.f->EncodeToCycloneDXComponent(b, Cfg(st.debug))) << st.what;
      std::vector<Property> want;
      // This read copies the shared list into the finding, so the second round encodes the same
      // findings from their own entries and must give the same result.
      for (const auto& p : st.f->GetProperties()) {
        if (st.debug || p.Name == Prefixed("layer_diff_id") || p.Name == "only" ||
            (p.Name == Prefixed("source_path") && st.f->GetPURL()->Type != "rpm")) {
          want.push_back(p);
        }
      }
      // A component without properties may leave the list absent, which counts as empty here.
      EXPECT_EQ(reused.Properties.value_or(std::vector<Property>{}), want) << st.what;
    }
  }
}

}  // namespace
}  // namespace kestrix::findings::installedpackages
