#include "internal/findings/installedpackages/installedpackages.h"

#include <gtest/gtest.h>

#include "internal/findingFactory/findingFactory.h"

namespace kestrix::findings::installedpackages {
namespace {

using findingFactory::NewPackageFinding;
using properties::Prefixed;

config::Config Cfg(bool debug = false, bool licenses = false) {
  config::Config c;
  c.ShouldIncludeDebugProps = debug;
  c.ShouldCollectLicenses = licenses;
  return c;
}

std::vector<std::string> Names(const Component& c) {
  std::vector<std::string> out;
  if (c.Properties) {
    for (const auto& p : *c.Properties) out.push_back(p.Name);
  }
  return out;
}

TEST(PackageFindingTest, NewFindingIsBare) {
  auto f = NewPackageFinding("  curl  ", "application");
  EXPECT_EQ(f->GetName(), "curl");
  EXPECT_EQ(f->GetComponentType(), "application");
  EXPECT_EQ(f->GetVersion(), "");
  EXPECT_EQ(f->GetScope(), "");
  ASSERT_TRUE(f->GetPURL());
  EXPECT_EQ(f->GetPURL()->String(), "");
  EXPECT_EQ(f->GetBomRef().size(), 36u);
  EXPECT_NE(f->GetBomRef(), NewPackageFinding("curl", "application")->GetBomRef());

  BOMRefCounter counter;
  Component c = f->EncodeToCycloneDXComponent(counter, Cfg(true, true));
  Component want;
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
  f->AppendSourcePathProperty("  /usr//lib/../bin/ ");
  f->AppendArtifact({" /a//b/ ", "", "/a/b"});
  f->AppendLicense({"  MIT ", "", "   "});
  f->AppendSourceAnalyzerProperties(" scan ", "");
  EXPECT_EQ(f->GetName(), "y");
  EXPECT_EQ(f->GetVersion(), "1.0");
  const auto& props = f->GetProperties();
  ASSERT_EQ(props.size(), 4u);
  EXPECT_EQ(props[0], (Property{Prefixed("source_path"), "."}));
  EXPECT_EQ(props[1], (Property{Prefixed("source_path"), "/usr/bin"}));
  EXPECT_EQ(props[2], (Property{Prefixed("source_file_scanner"), "scan"}));
  EXPECT_EQ(props[3], (Property{Prefixed("source_package_collector"), ""}));
  EXPECT_EQ(f->GetArtifacts(), (std::vector<std::string>{"/a/b", ".", "/a/b"}));
  EXPECT_EQ(f->GetPropertyValue(Prefixed("source_path")), ".");
  EXPECT_EQ(f->GetPropertyValue("missing"), "");
}

TEST(PackageFindingTest, LicencesOnlyWhenCollected) {
  auto f = NewPackageFinding("x", "library");
  f->AppendLicense({"MIT/X11", " ", "Apache 2.0"});
  BOMRefCounter counter;
  EXPECT_TRUE(f->EncodeToCycloneDXComponent(counter, Cfg()).Licenses.empty());
  auto c = f->EncodeToCycloneDXComponent(counter, Cfg(false, true));
  ASSERT_EQ(c.Licenses.size(), 1u);
  EXPECT_EQ(c.Licenses[0].Expression, "Apache-2.0 AND MIT");
  // Texts that give no expression write no licence.
  auto none = NewPackageFinding("y", "library");
  none->AppendLicense({"(MIT"});
  EXPECT_TRUE(none->EncodeToCycloneDXComponent(counter, Cfg(false, true)).Licenses.empty());
}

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
  n1->AppendNestedPackage({NewPackageFinding("deep", "library")});
  auto n2 = NewPackageFinding("n2", "library");
  parent->AppendNestedPackage({n1, n2});

  BOMRefCounter counter;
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
  purl->AddQualifier("a", "b");
  EXPECT_EQ(f->GetPURL()->String(), "pkg:npm/x@1?a=b");
  f->SetPURL(nullptr);
  ASSERT_TRUE(f->GetPURL());
  EXPECT_EQ(f->GetPURL()->String(), "");
}

}  // namespace
}  // namespace kestrix::findings::installedpackages
