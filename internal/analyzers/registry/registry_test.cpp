/*
 * Checks the analyzer registry from its native table to the final scanner list: what it holds when
 * new, how default groups and the skip, select and additional lists narrow it, how Lua plug-ins
 * join or collide, and what ListScanners reports. Expected counts start from 34 native scanners
 * and subtract or add the ones a test touches, so a new native scanner changes many of these
 * numbers. The fakes do no scanning; they supply names, groups, descriptions and sources. The
 * Plugins tests install a capturing logger, because collisions are checked by their warnings.
 */
#include "internal/analyzers/registry/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "internal/logger/logger.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

namespace kestrix::analyzers::registry {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using testutil::ErrorIs;
using testutil::IsOk;

// A scanner without sourceAwareFileScanner: it stores a source but offers the registry no way to
// read it, which ScannerWithoutSourceCountsAsNative relies on.
class fakeScanner : public FileScanner {
 public:
  fakeScanner(std::string name, std::vector<std::string> groups, std::string source = "")
      : name_(std::move(name)), groups_(std::move(groups)), source_(std::move(source)) {}
  // The "fake " prefix lets a test tell a plug-in's description from that of the native scanner it
  // replaced.
  std::string GetFileScannerDescription() const override { return "fake " + name_; }
  std::vector<std::string> GetFileScannerGroups() const override { return groups_; }
  std::string GetFileScannerName() const override { return name_; }
  Error Init(artifacts::Artifact&, FileListView) override { return {}; }
  void ScanFiles(const Context&, const PropertyList&) override {}

 private:
  std::string name_;
  std::vector<std::string> groups_;

 protected:
  // Protected, not private, so that fakeLuaScanner can report it through ScannerSource.
  std::string source_;
};

// Adds the source interface to the fake, so a listing shows the source given to the constructor,
// such as "embedded" or "custom", in place of "native".
class fakeLuaScanner : public fakeScanner, public sourceAwareFileScanner {
 public:
  using fakeScanner::fakeScanner;
  std::string ScannerSource() const override { return source_; }
};

class fakeCollector : public Collector {
 public:
  explicit fakeCollector(std::string type) : type_(std::move(type)) {}
  void CollectFindings(const std::string&, const std::vector<std::string>&, const PropertyList&) override {}
  std::string GetCollectorType() const override { return type_; }
  Error Init(artifacts::Artifact&) override { return {}; }

 private:
  std::string type_;
};

// The collector counterpart of fakeLuaScanner; its source is fixed, as the collector tests look at
// names and identity and not at sources.
class fakeLuaCollector : public fakeCollector, public sourceAwareCollector {
 public:
  using fakeCollector::fakeCollector;
  std::string CollectorSource() const override { return "custom"; }
};

// Records warnings so collisions can be checked.
using captureLogger = testutil::LogCapture;

// Keeps the registry's own order, which PluginScannersAreSelectedByTheirGroups needs to see that a
// native scanner comes first.
std::vector<std::string> Names(const AnalyzerRegistry& r) {
  std::vector<std::string> out;
  for (const auto& s : r.GetFileScanners()) out.push_back(s->GetFileScannerName());
  return out;
}

// Default groups handed to SetupFileScanners. None of the three lists names "certificate" or
// "pkg-scanner", so the certificates and windows-kb scanners, which have no other group, stay out
// unless a configuration brings them in.
const std::vector<std::string> kDirectoryGroups{"binary", "programming-language-packages", "dockerfile", "custom"};
const std::vector<std::string> kHostGroups{"os", "programming-language-packages", "extra-ecosystems", "custom"};
const std::vector<std::string> kContainerGroups{"os",     "programming-language-packages", "extra-ecosystems",
                                                "dockerfile", "binary",                      "custom"};

// Pins the size of the native tables and samples a few entries. A native scanner or collector
// added or removed must be matched here and in the counts derived from 34 further down.
TEST(NewAnalyzerRegistry, HoldsEveryNativeAnalyzer) {
  auto r = NewAnalyzerRegistry();
  EXPECT_EQ(r->GetFileScanners().size(), 34u);
  EXPECT_EQ(r->GetPackageCollectors().size(), 34u);
  EXPECT_EQ(r->GetVulnerabilityCollectors().size(), 9u);
  auto list = r->ListScanners();
  ASSERT_EQ(list.size(), 34u);
  for (const auto& s : list) {
    EXPECT_EQ(s.Source, "native") << s.Name;
    EXPECT_FALSE(s.Description.empty()) << s.Name;
  }
  // Sorted by name first, so the front and back checks test the alphabetical ends and do not
  // depend on registration order.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(list.front().Name, "alpine-apk");
  EXPECT_EQ(list.back().Name, "windows-kb");
  auto find = [&](const std::string& n) { return *std::find_if(list.begin(), list.end(), [&](auto& s) { return s.Name == n; }); };
  EXPECT_THAT(find("certificates").Groups, ElementsAre("certificate"));
  EXPECT_THAT(find("windows-kb").Groups, ElementsAre("pkg-scanner"));
  EXPECT_THAT(find("rhel-rpm").Groups, ElementsAre("os", "pkg-scanner"));
  EXPECT_THAT(find("ruby-globalgems").Groups, ElementsAre("programming-language-packages", "pkg-scanner"));
  EXPECT_EQ(find("java-jar").Description,
            "Scans Java packages based on contents of pom.properties and archive files (.jar, .par, .war, .ear)");
}

// One row of the selection table, filled by position, so the order of the fields matters. The last
// three have empty defaults, which lets a row stop after wantCount.
struct SelectionCase {
  std::string label;
  std::vector<std::string> groups;
  // Entries may be scanner names or groups: "dpkg" is a name, "os" a group.
  std::vector<std::string> skip, select, additional;
  bool disableNative = false;
  // Compared only when wantErr is empty; the 0 in the failing rows is a filler.
  std::size_t wantCount;
  std::vector<std::string> mustHave{}, mustLack{};
  // The whole message, matched exactly; a non-empty value makes the row expect a failure.
  std::string wantErr{};
};

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, KeepsTheWantedScanners) {
  const auto& c = GetParam();
  auto r = NewAnalyzerRegistry();
  config::Config cfg;
  cfg.SkippedAnalyzers = c.skip;
  cfg.SelectedAnalyzers = c.select;
  cfg.AdditionalAnalyzers = c.additional;
  cfg.DisableNativeScanners = c.disableNative;
  Error err = r->SetupFileScanners(c.groups, cfg);
  // Failing rows end here. Besides the message they check that a refused selection has not
  // half-filtered the registry: all 34 scanners must still be there. The size is left unchecked
  // when native scanners are disabled, as the full table is not expected then.
  if (!c.wantErr.empty()) {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.wantErr);
    if (!c.disableNative) {
      EXPECT_EQ(r->GetFileScanners().size(), 34u) << "a failed selection leaves the tables";
    }
    return;
  }
  ASSERT_FALSE(err) << err.Message();
  auto names = Names(*r);
  // Counts the list and not the set built below, so a scanner kept twice would raise the number
  // and fail the row.
  EXPECT_EQ(names.size(), c.wantCount);
  std::set<std::string> set(names.begin(), names.end());
  for (const auto& n : c.mustHave) EXPECT_TRUE(set.count(n)) << n;
  for (const auto& n : c.mustLack) EXPECT_FALSE(set.count(n)) << n;
}

// Begins with the quote that closes the name: "invalid scanner provided: 'nonsense" plus this
// gives "invalid scanner provided: 'nonsense' - check your spelling and try again".
const std::string kInvalid = "' - check your spelling and try again";

// Defaults on a directory keep 27, the 34 natives less the 7 listed as lacking. A skip list starts
// from the whole table and ignores the default groups: skipping dpkg leaves 33, with certificates
// and windows-kb among them. A select list replaces the defaults, so "os" yields 5 scanners though
// the directory groups lack it. Additional entries join the defaults: 33 on a container, where
// just windows-kb is left out. "all" works for skipping, even beside an unknown name, but not for
// selecting. An unknown default group is tolerated; an unknown configured one is an error.
INSTANTIATE_TEST_SUITE_P(
    Registry, Selection,
    ::testing::Values(
        SelectionCase{"DirectoryDefaults", kDirectoryGroups, {}, {}, {}, false, 27, {"binaries", "dockerfile", "php"},
                      {"certificates", "alpine-apk", "debian-distroless", "dpkg", "freebsd-pkg", "rhel-rpm", "windows-kb"}},
        SelectionCase{"SkipDpkgOnHost", kHostGroups, {"dpkg"}, {}, {}, false, 33, {"certificates", "windows-kb"}, {"dpkg"}},
        SelectionCase{"SkipAll", kHostGroups, {"all", "nonsense"}, {}, {}, false, 0},
        SelectionCase{"SkipUnknown", kHostGroups, {"nonsense"}, {}, {}, false, 0, {}, {},
                      "invalid scanner provided: 'nonsense" + kInvalid},
        SelectionCase{"SelectAll", kHostGroups, {}, {"all"}, {}, false, 0, {}, {}, "invalid scanner provided: 'all" + kInvalid},
        SelectionCase{"SelectOs", kDirectoryGroups, {}, {"os"}, {}, false, 5,
                      {"alpine-apk", "debian-distroless", "dpkg", "freebsd-pkg", "rhel-rpm"}},
        SelectionCase{"SelectNameAndGroup", kDirectoryGroups, {}, {"dockerfile", "php"}, {}, false, 2, {"dockerfile", "php"}},
        SelectionCase{"AdditionalCertificates", kContainerGroups, {}, {}, {"certificates"}, false, 33, {"certificates"},
                      {"windows-kb"}},
        SelectionCase{"AdditionalCaseMatters", kContainerGroups, {}, {}, {"Certificates"}, false, 0, {}, {},
                      "invalid scanner provided: 'Certificates" + kInvalid},
        SelectionCase{"AdditionalMachineLearning", kHostGroups, {}, {}, {"machine-learning"}, false, 0, {}, {},
                      "invalid scanner provided: 'machine-learning" + kInvalid},
        SelectionCase{"UnknownDefaultGroupIsNoError", {"binary", "custom", "extra-ecosystems"}, {}, {}, {}, false, 1,
                      {"binaries"}},
        SelectionCase{"MutuallyExclusive", kHostGroups, {"dpkg"}, {"os"}, {}, false, 0, {}, {},
                      "mutually exclusive arguments provided: --skip-scanners and --scanners"},
        SelectionCase{"DisableNative", kHostGroups, {}, {}, {}, true, 0},
        SelectionCase{"DisableNativeThenSelect", kHostGroups, {}, {"os"}, {}, true, 0, {}, {},
                      "invalid scanner provided: 'os" + kInvalid}),
    [](const auto& info) { return info.param.label; });

// The group "machine-learning" is refused in the table above, where no scanner carries it; here a
// registered plug-in does, so the same setting is accepted. Registration must therefore come
// before SetupFileScanners. "binaries" and "nginx" arrive through the default groups, "ollama"
// through the additional one.
TEST(Selection, PluginScannersAreSelectedByTheirGroups) {
  auto r = NewAnalyzerRegistry();
  r->RegisterLuaPlugins({std::make_shared<fakeLuaScanner>("nginx", std::vector<std::string>{"custom"}, "embedded"),
                         std::make_shared<fakeLuaScanner>("ollama", std::vector<std::string>{"machine-learning"}, "embedded")},
                        {}, false);
  config::Config cfg;
  cfg.AdditionalAnalyzers = {"machine-learning"};
  ASSERT_FALSE(r->SetupFileScanners({"binary", "custom"}, cfg));
  EXPECT_THAT(Names(*r), UnorderedElementsAre("binaries", "nginx", "ollama"));
  // Native first, then plug-ins.
  EXPECT_EQ(Names(*r).front(), "binaries");
}

// "dockerfile" is both a scanner name and a group, yet skipping it removes one scanner: 34 - 1 =
// 33. The empty default groups do not matter, since a skip list starts from the whole table.
TEST(Filter, NameAndGroupBothCount) {
  auto r = NewAnalyzerRegistry();
  config::Config cfg;
  cfg.SkippedAnalyzers = {"dockerfile"};
  ASSERT_FALSE(r->SetupFileScanners({}, cfg));
  EXPECT_EQ(r->GetFileScanners().size(), 33u);
}

// Routes the process-wide logger into log_ for the length of one test, so that warnings can be
// compared in full.
class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<captureLogger>();
    logger::SetLogger(log_);
  }
  // Takes the capture out again, so it does not stay installed for the tests that follow.
  void TearDown() override { logger::SetLogger(nullptr); }
  std::shared_ptr<captureLogger> log_;
};

// Without override the native scanner wins: the plug-in is dropped with a warning, the count stays
// 34 and the entry's source is still "native".
TEST_F(Plugins, ScannerCollidingWithNativeIsSkipped) {
  auto r = NewAnalyzerRegistry();
  r->RegisterLuaPlugins({std::make_shared<fakeLuaScanner>("dpkg", std::vector<std::string>{"os"}, "embedded")}, {}, false);
  EXPECT_THAT(log_->Warnings(), ElementsAre("skipping Lua scanner \"dpkg\" because it collides with native scanner \"dpkg\""));
  auto list = r->ListScanners();
  auto it = std::find_if(list.begin(), list.end(), [](auto& s) { return s.Name == "dpkg"; });
  EXPECT_EQ(it->Source, "native");
  EXPECT_EQ(list.size(), 34u);
}

// Override lets a plug-in take a native scanner's place, but among plug-ins the first one
// registered wins. The "custom" dpkg replaces the native one (34 - 1 + 1 = 34); the "embedded" one
// that follows is dropped, with a different warning from that of a native collision.
TEST_F(Plugins, OverrideReplacesNativeScannerButNotASecondPlugin) {
  auto r = NewAnalyzerRegistry();
  r->RegisterLuaPlugins({std::make_shared<fakeLuaScanner>("dpkg", std::vector<std::string>{"os"}, "custom"),
                         std::make_shared<fakeLuaScanner>("dpkg", std::vector<std::string>{"os"}, "embedded")},
                        {}, true);
  EXPECT_THAT(log_->Warnings(), ElementsAre("skipping Lua scanner \"dpkg\" because it is already registered"));
  auto list = r->ListScanners();
  ASSERT_EQ(list.size(), 34u);
  auto it = std::find_if(list.begin(), list.end(), [](auto& s) { return s.Name == "dpkg"; });
  EXPECT_EQ(it->Source, "custom");
  EXPECT_EQ(it->Description, "fake dpkg");
}

// Starts from an empty registry, so the whole listing can be compared. The scanner came through
// RegisterLuaPlugins but does not implement the source interface, and so is listed as "native".
TEST_F(Plugins, ScannerWithoutSourceCountsAsNative) {
  AnalyzerRegistry r;
  r.RegisterLuaPlugins({std::make_shared<fakeScanner>("plain", std::vector<std::string>{"custom"})}, {}, false);
  EXPECT_THAT(r.ListScanners(), ElementsAre(sbomclient::ScannerInfo{"plain", "native", {"custom"}, "fake plain"}));
}

// Two plug-in collectors share a name that the native table does not have: the first is added (34
// + 1 = 35) and the second meets it, hence a single warning that speaks of an existing collector
// and not of a native one.
TEST_F(Plugins, CollectorCollisions) {
  auto r = NewAnalyzerRegistry();
  r->RegisterLuaPlugins({}, {std::make_shared<fakeLuaCollector>("brew-casks"), std::make_shared<fakeLuaCollector>("brew-casks")},
                        false);
  EXPECT_THAT(log_->Warnings(),
              ElementsAre("skipping Lua collector \"brew-casks\" because it collides with existing collector \"brew-casks\""));
  EXPECT_EQ(r->GetPackageCollectors().size(), 35u);

  // Forgets the first warning, so the empty check below covers the override alone.
  log_->Clear();
  auto dpkg = std::make_shared<fakeLuaCollector>("dpkg");
  r->RegisterLuaPlugins({}, {dpkg}, true);
  EXPECT_TRUE(log_->Warnings().empty());
  auto cs = r->GetPackageCollectors();
  EXPECT_EQ(cs.size(), 35u);
  // Compares pointers, as a count of 35 would also result if the plug-in had been dropped and the
  // native dpkg collector kept.
  EXPECT_NE(std::find(cs.begin(), cs.end(), dpkg), cs.end());
}

// A listing that wants no plug-ins never asks for them.
Result<PluginSet> noPlugins(bool, const std::string&) {
  // ADD_FAILURE does not leave the function, so a result is still needed; the error then fails the
  // caller's IsOk check as well.
  ADD_FAILURE() << "plug-ins were loaded";
  return Error::New("no plug-ins here");
}

TEST(ListScanners, NativeTableWithoutPlugins) {
  config::Config cfg;
  auto list = ListScanners(cfg, noPlugins);
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(list->size(), 34u);
}

TEST(ListScanners, DisableNativeScannersListsNone) {
  config::Config cfg;
  cfg.DisableNativeScanners = true;
  auto list = ListScanners(cfg, noPlugins);
  ASSERT_THAT(list, IsOk());
  EXPECT_TRUE(list->empty());
}

// Sets a select and a skip list together, which SetupFileScanners refuses as mutually exclusive.
// The listing still succeeds with all 34, because it describes what is available and not what a
// scan would run.
TEST(ListScanners, SelectionListsPlayNoPart) {
  config::Config cfg;
  cfg.SelectedAnalyzers = {"os"};
  cfg.SkippedAnalyzers = {"dpkg"};
  auto list = ListScanners(cfg, noPlugins);
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(list->size(), 34u);
}

// The plug-ins are loaded as the configuration says, listed beside the
// native scanners and closed once listed; a failed load is the listing's error.
TEST(ListScanners, PluginsFromTheCallerAreListedThenClosed) {
  struct loadCase {
    std::string label;
    bool enable;
    std::string dir;
    bool disableNative;
    std::size_t want;
  };
  // One plug-in beside the natives makes 34 + 1 = 35; with the natives disabled it stands alone.
  // The second row shows that a directory by itself causes a load, even with the built-in plug-ins
  // off.
  for (const auto& c : std::vector<loadCase>{{"built-in", true, "", false, 35},
                                             {"custom only", false, "/plugins", false, 35},
                                             {"replacing the natives", true, "/plugins", true, 1}}) {
    SCOPED_TRACE(c.label);
    config::Config cfg;
    cfg.EnablePlugins = c.enable;
    cfg.LuaCustomPluginDir = c.dir;
    cfg.DisableNativeScanners = c.disableNative;
    // Counts calls of the set's closing function; exactly one is wanted, so neither a forgotten
    // nor a repeated close passes.
    int closed = 0;
    auto list = ListScanners(cfg, [&](bool enable, const std::string& dir) -> Result<PluginSet> {
      EXPECT_EQ(enable, c.enable);
      EXPECT_EQ(dir, c.dir);
      return PluginSet{{std::make_shared<fakeLuaScanner>("lua-thing", std::vector<std::string>{"custom"}, "custom")},
                       {},
                       [&] { ++closed; }};
    });
    ASSERT_THAT(list, IsOk());
    EXPECT_EQ(list->size(), c.want);
    EXPECT_EQ(closed, 1);
    auto it = std::find_if(list->begin(), list->end(), [](auto& s) { return s.Name == "lua-thing"; });
    // Fatal on purpose: the next line dereferences the iterator.
    ASSERT_NE(it, list->end());
    EXPECT_EQ(it->Source, "custom");
  }

  config::Config cfg;
  // The directory alone triggers the load, and the loader's error must come back as the listing's
  // own, not as a list of the natives.
  cfg.LuaCustomPluginDir = "/nonexistent/plugins";
  Error unreadable = Error::New("custom plugin directory is not readable: open /nonexistent/plugins");
  auto list = ListScanners(cfg, [&](bool, const std::string&) -> Result<PluginSet> { return unreadable; });
  EXPECT_THAT(list, ErrorIs(unreadable));
}

}  // namespace
}  // namespace kestrix::analyzers::registry
