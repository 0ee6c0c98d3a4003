/*
 * Checks how InitAnalyzers and Analyze set up and run scanners and collectors, and that
 * ForEachIndex visits each index once. A fake artifact passes published events through a real bus
 * to the subscribed collectors, so many tests judge a scanner by what a collector saw. Init has to
 * come before Analyze: it gives a scanner its artifact and file view and makes the collectors'
 * subscriptions. Scanners may run on other threads, so results are read after Analyze has
 * returned, when its tasks have ended. The order of Init calls goes to one global list, which the
 * fixture clears before each test.
 */
#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/artifactstest/nullartifact.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "internal/artifacts/eventbus.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"
#include "internal/testutil/bounded.h"
#include "internal/testutil/logcapture.h"

namespace kestrix::analyzers {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A target with a fixed file list and a real bus.
class fakeArtifact : public artifacts::artifactstest::NullArtifact {
 public:
  // Public so that a test can put its own paths here; a FileListView reads the list at use, not
  // when it is made.
  artifacts::FileList files{"/a", "/b"};
  artifacts::EventBus bus;

  const artifacts::FileList& GetFileList() const override { return files; }
  void PublishEvent(const std::string& topic, const std::string& s, const std::vector<std::string>& p,
                    const PropertyList& props) override {
    bus.Publish(topic, s, p, props);
  }
  Error SubscribeTopic(const std::string& topic, artifacts::EventHandler h) override {
    return bus.Subscribe(topic, std::move(h));
  }
};

// A target that keeps one list per scanner, as the local host does.
class scopedFakeArtifact : public fakeArtifact, public scopedFileListProvider {
 public:
  // Makes a name's list on first request, with one path: "dpkg" gets "/dpkg/own". The returned
  // reference stays good after the lock is released, because a std::map does not move its entries
  // when others are added.
  const artifacts::FileList& GetScannerFileList(const std::string& name) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto& l = lists_[name];
    if (l.empty()) l.push_back("/" + name + "/own");
    return l;
  }

 private:
  mutable std::mutex mu_;
  mutable std::map<std::string, artifacts::FileList> lists_;
};

// Shared by scanners and collectors, whose entries differ by prefix, so one list shows the order
// between the two kinds as well as within each.
std::vector<std::string> initOrder;
std::mutex initMu;

// Publishes its whole file list on its own topic.
class fakeScanner : public FileScanner {
 public:
  explicit fakeScanner(std::string name, Error initErr = {}) : name_(std::move(name)), initErr_(std::move(initErr)) {}
  std::string GetFileScannerDescription() const override { return ""; }
  std::vector<std::string> GetFileScannerGroups() const override { return {}; }
  std::string GetFileScannerName() const override { return name_; }
  // Notes the call before returning initErr_, so a scanner that fails still appears in initOrder.
  // A second Init replaces the artifact and the view.
  Error Init(artifacts::Artifact& a, FileListView f) override {
    std::lock_guard<std::mutex> lock(initMu);
    initOrder.push_back("scanner:" + name_);
    artifact = &a;
    files = std::move(f);
    return initErr_;
  }
  void ScanFiles(const Context&, const PropertyList& props) override {
    // Reads the view at scan time, as a real scanner must, since lists are complete only after the
    // walk.
    const auto& list = files.Files();
    artifact->PublishEvent("topic-" + name_, name_, std::vector<std::string>(list.begin(), list.end()), props);
  }
  // Not owned; the artifact must live until the last scan has ended.
  artifacts::Artifact* artifact = nullptr;
  FileListView files;

 protected:
  std::string name_;
  Error initErr_;
};

// Declares name rules; records the candidates the driver hands it.
class ruledScanner : public fakeScanner, public RuleBasedFileScanner {
 public:
  ruledScanner(std::string name, FileRules rules) : fakeScanner(std::move(name)), rules_(std::move(rules)) {}
  // Never null, so Analyze takes the rule path and calls ScanCandidates instead of ScanFiles.
  const FileRules* GetFileRules() const override { return &rules_; }
  // Gives the view stored by Init. Analyze groups ruled scanners by the address of the list behind
  // it, so those on one artifact list share a pass.
  const FileListView& GetFileListView() const override { return files; }
  void ScanCandidates(const Context&, const std::vector<std::string>& c, const PropertyList&) override {
    got = c;
    ++calls;
  }
  // Only counts, so a test can show that the driver did not fall back to a full scan.
  void ScanFiles(const Context&, const PropertyList&) override { ++fullScans; }
  std::vector<std::string> got;
  int calls = 0, fullScans = 0;

 private:
  FileRules rules_;
};

class throwingScanner : public fakeScanner {
 public:
  using fakeScanner::fakeScanner;
  // Init is inherited and works, so the failure comes only once Analyze runs the scanner.
  void ScanFiles(const Context&, const PropertyList&) override { throw std::runtime_error("boom"); }
};

class fakeCollector : public Collector {
 public:
  explicit fakeCollector(std::string name, std::vector<std::string> topics = {})
      : name_(std::move(name)), topics_(std::move(topics)) {}
  void CollectFindings(const std::string& scanner, const std::vector<std::string>& paths,
                       const PropertyList& props) override {
    // Scanners publish from their own tasks, so two calls can arrive at the same time.
    std::lock_guard<std::mutex> lock(mu);
    // Writes scanner, path and the first property's value, if there is one: "s1", "/a" and
    // "sha256:1" give "s1:/a:sha256:1".
    for (const auto& p : paths) seen.push_back(scanner + ":" + p + (props.empty() ? "" : ":" + props[0].Value));
  }
  std::string GetCollectorType() const override { return name_; }
  Error Init(artifacts::Artifact& a) override {
    {
      // The inner block releases initMu before the subscriptions are made, so the lock is not held
      // during calls into the artifact.
      std::lock_guard<std::mutex> lock(initMu);
      initOrder.push_back("collector:" + name_);
    }
    for (const auto& t : topics_) {
      // The handler keeps a bare this pointer, so the collector must outlive any publishing on
      // that bus.
      if (Error err = a.SubscribeTopic(t, [this](const std::string& s, const std::vector<std::string>& p,
                                                  const PropertyList& props) { CollectFindings(s, p, props); })) {
        return err;
      }
    }
    return {};
  }
  std::mutex mu;
  std::vector<std::string> seen;

 private:
  std::string name_;
  std::vector<std::string> topics_;
};

using captureLogger = testutil::LogCapture;

class Driver : public ::testing::Test {
 protected:
  // initOrder is global; without this, entries from an earlier test would break the exact
  // comparisons.
  void SetUp() override { initOrder.clear(); }
};

TEST_F(Driver, ScannersThenCollectorsAreInitialised) {
  fakeArtifact art;
  MockAnalyzerRegistry reg;
  reg.FileScanners = {std::make_shared<fakeScanner>("s1"), std::make_shared<fakeScanner>("s2")};
  reg.PackageCollectors = {std::make_shared<fakeCollector>("p1")};
  reg.VulnCollectors = {std::make_shared<fakeCollector>("v1")};
  // An Error tests true on failure, so ASSERT_FALSE here means that Init succeeded.
  ASSERT_FALSE(InitAnalyzers(art, reg));
  EXPECT_THAT(initOrder, ElementsAre("scanner:s1", "scanner:s2", "collector:p1", "collector:v1"));
}

TEST_F(Driver, FirstInitErrorStopsTheRest) {
  fakeArtifact art;
  MockAnalyzerRegistry reg;
  Error boom = Error::New("scanner two cannot start");
  reg.FileScanners = {std::make_shared<fakeScanner>("s1"), std::make_shared<fakeScanner>("s2", boom),
                      std::make_shared<fakeScanner>("s3")};
  reg.PackageCollectors = {std::make_shared<fakeCollector>("p1")};
  Error err = InitAnalyzers(art, reg);
  EXPECT_TRUE(err == boom);
  // s2 is listed because it notes the call before it fails; s3 and the collector p1 must be
  // absent.
  EXPECT_THAT(initOrder, ElementsAre("scanner:s1", "scanner:s2"));
}

TEST_F(Driver, ScopedViewOnlyWhereTheArtifactKeepsPerScannerLists) {
  MockAnalyzerRegistry reg;
  auto s = std::make_shared<fakeScanner>("dpkg");
  auto c = std::make_shared<fakeCollector>("c", std::vector<std::string>{"topic-dpkg"});
  reg.FileScanners = {s};
  reg.PackageCollectors = {c};

  fakeArtifact plain;
  ASSERT_FALSE(InitAnalyzers(plain, reg));
  EXPECT_EQ(s->artifact, &plain);
  EXPECT_THAT(s->files.Files(), ElementsAre("/a", "/b"));

  // The same scanner and collector are initialised a second time. The collector is now subscribed
  // on both buses, but the scanner publishes only to the artifact of its last Init.
  scopedFakeArtifact host;
  ASSERT_FALSE(InitAnalyzers(host, reg));
  EXPECT_EQ(s->artifact, static_cast<artifacts::Artifact*>(&host));
  EXPECT_THAT(s->files.Files(), ElementsAre("/dpkg/own"));
  // Everything else reaches the real artifact: publishing calls the
  // collector subscribed on the host's bus.
  Analyze(*Context::Background(), reg.FileScanners, {});
  // One entry only: "/a" or "/b" here would mean that the scanner still read the first artifact's
  // list.
  EXPECT_THAT(c->seen, ElementsAre("dpkg:/dpkg/own"));
}

TEST_F(Driver, AnalyzeRunsEveryScannerWithTheProperties) {
  fakeArtifact art;
  MockAnalyzerRegistry reg;
  auto c = std::make_shared<fakeCollector>("c", std::vector<std::string>{"topic-s1", "topic-s2"});
  reg.FileScanners = {std::make_shared<fakeScanner>("s1"), std::make_shared<fakeScanner>("s2")};
  reg.PackageCollectors = {c};
  ASSERT_FALSE(InitAnalyzers(art, reg));
  Analyze(*Context::Background(), reg.FileScanners, {{"pelnor:quillan:sbom_generator:layer_diff_id", "sha256:1"}});
  // Two scanners times two paths give four entries. The order is left open because each scanner
  // runs in its own task.
  EXPECT_THAT(c->seen, UnorderedElementsAre("s1:/a:sha256:1", "s1:/b:sha256:1", "s2:/a:sha256:1", "s2:/b:sha256:1"));
}

TEST_F(Driver, NoScannersReturnsAtOnce) {
  fakeArtifact art;
  MockAnalyzerRegistry reg;
  auto c = std::make_shared<fakeCollector>("c", std::vector<std::string>{"topic-s1"});
  reg.PackageCollectors = {c};
  ASSERT_FALSE(InitAnalyzers(art, reg));
  // On a thread the test can abandon, so a call that waits for tasks never
  // started fails the test instead of hanging it (the bound is generous for
  // loaded machines).
  ASSERT_TRUE(testutil::FinishesWithin(std::chrono::minutes(1), [] { Analyze(*Context::Background(), {}, {}); }))
      << "Analyze with no scanners did not return";
  EXPECT_THAT(c->seen, IsEmpty()) << "nothing is published without a scanner";
}

TEST_F(Driver, RuleBasedScannersGetTheirCandidatesFromOnePass) {
  fakeArtifact art;
  // Holds near misses for each kind of rule: "/x/a.lock.d" contains "a.lock" but has another base
  // name, "/jar" lacks the dot of ".jar", and "/mid" lacks the slash of "mid/".
  art.files = {"/", "/a.lock", "/x/a.lock", "/x/a.lock.d", "/x/b.jar", "/jar", "/top/mid/z", "/mid", "/y/c.jar"};
  MockAnalyzerRegistry reg;
  auto byName = std::make_shared<ruledScanner>("n", FileRules{.BaseNames = {"a.lock", "jar"}});
  // The suffixes are 4 and 7 bytes long, so they sit in separate length tables. "/a.lock" is
  // exactly as long as its suffix and must still match.
  auto bySuffix = std::make_shared<ruledScanner>("s", FileRules{.Suffixes = {".jar", "/a.lock"}});
  auto byPart = std::make_shared<ruledScanner>("c", FileRules{.Contains = {"mid/", "a.lock"}});
  // "/x/b.jar" passes all three rules and "/y/c.jar" two of them, which tests that a path is
  // handed over once per scanner.
  auto all = std::make_shared<ruledScanner>("all", FileRules{.BaseNames = {"b.jar"}, .Suffixes = {".jar"},
                                                            .Contains = {".jar"}});
  auto plain = std::make_shared<fakeScanner>("plain");
  auto c = std::make_shared<fakeCollector>("c", std::vector<std::string>{"topic-plain"});
  reg.FileScanners = {byName, bySuffix, byPart, all, plain};
  reg.PackageCollectors = {c};
  ASSERT_FALSE(InitAnalyzers(art, reg));
  Analyze(*Context::Background(), reg.FileScanners, {});
  EXPECT_THAT(byName->got, ElementsAre("/a.lock", "/x/a.lock", "/jar"));
  EXPECT_THAT(bySuffix->got, ElementsAre("/a.lock", "/x/a.lock", "/x/b.jar", "/y/c.jar"));
  EXPECT_THAT(byPart->got, ElementsAre("/a.lock", "/x/a.lock", "/x/a.lock.d", "/top/mid/z"));
  EXPECT_THAT(all->got, ElementsAre("/x/b.jar", "/y/c.jar")) << "a path matched by several rules comes once";
  for (const auto& s : {byName, bySuffix, byPart, all}) {
    // One call with the whole result, and no ScanFiles call beside it.
    EXPECT_EQ(s->calls, 1);
    EXPECT_EQ(s->fullScans, 0);
  }
  EXPECT_EQ(c->seen.size(), art.files.size()) << "a scanner without rules reads the whole list";
}

// The one-pass search for parts must pick what a plain find of each part picks.
TEST_F(Driver, ContainedPartsPickWhatFindPicks) {
  // Covers the edges of the byte-pair search: paths too short to hold a pair, a part that ends
  // exactly at the path's end ("/root/go/pkg/mod/"), one cut off just before its end
  // ("/go/pkg/mo"), and bytes above 127, which must index the tables as unsigned values.
  const std::vector<std::string> paths = {
      "", "/", "a", "go/pkg/mod/x", "/root/go/pkg/mod/", "/go/pkg/mo", "/x/.csproj", "/x/a.csprojx", "..csproj",
      "/g/gems/gems/", "/gem", "requirements", "/x/requirements-dev.txt", "/\xff\xfe/\xff\xfe\xff", "/aaab", "zz"};
  // Parts of two bytes or more go through the pair table, while empty and one-byte parts are
  // searched for with find. The set with "\xfe\xff" and "\xff" uses both ways for one scanner.
  const std::vector<std::vector<std::string>> partSets = {
      {"go/pkg/mod/", ".csproj", "/gems/", "requirements"},
      {"/"},              // one byte
      {""},               // every path holds the empty part
      {"aab", "ab", "a"}, // overlapping parts with one first byte
      {"\xfe\xff", "\xff"},
      {"/root/go/pkg/mod/x"},  // longer than most paths
  };
  for (const auto& parts : partSets) {
    // A new artifact, registry and scanner for each set, so no candidates carry over from the set
    // before.
    fakeArtifact art;
    art.files = artifacts::FileList(paths);
    MockAnalyzerRegistry reg;
    auto s = std::make_shared<ruledScanner>("c", FileRules{.Contains = parts});
    reg.FileScanners = {s};
    ASSERT_FALSE(InitAnalyzers(art, reg));
    Analyze(*Context::Background(), reg.FileScanners, {});
    std::vector<std::string> want;
    for (const auto& p : paths) {
      // Adds a path at most once and in list order, so the comparison below also catches
      // duplicates and reordering. In "/aaab" the parts "aab", "ab" and "a" all occur, yet it is
      // wanted once.
      if (std::any_of(parts.begin(), parts.end(), [&](const std::string& x) { return p.find(x) != std::string::npos; })) {
        want.push_back(p);
      }
    }
    EXPECT_EQ(s->got, want) << "first part: " << parts[0];
  }
}

TEST_F(Driver, FoldedBaseNamesIgnoreCaseAndTrailingSlashes) {
  fakeArtifact art;
  // The name in the rule has 15 bytes. The three paths to be rejected have base names of 19, 16
  // and 13 bytes, so the length check drops them before any lowering. The path with a trailing
  // slash tests that slashes are dropped first.
  art.files = {"/w/Packages.Config", "/w/packages.config/", "/w/PACKAGES.CONFIG.bak", "packages.config",
               "/w/xpackages.config", "/w/packages.conf", "/w/PACKAGES.CONFIG"};
  MockAnalyzerRegistry reg;
  auto folded = std::make_shared<ruledScanner>("f", FileRules{.FoldedBaseNames = {"packages.config"}});
  // The last path passes both the exact and the folded rule but must come once. The extra name "x"
  // adds a second length to the set and should match nothing.
  auto both = std::make_shared<ruledScanner>("b", FileRules{.BaseNames = {"PACKAGES.CONFIG"},
                                                           .FoldedBaseNames = {"packages.config", "x"}});
  reg.FileScanners = {folded, both};
  ASSERT_FALSE(InitAnalyzers(art, reg));
  Analyze(*Context::Background(), reg.FileScanners, {});
  EXPECT_THAT(folded->got,
              ElementsAre("/w/Packages.Config", "/w/packages.config/", "packages.config", "/w/PACKAGES.CONFIG"));
  EXPECT_EQ(both->got, folded->got);
}

TEST_F(Driver, RulesApplyToTheScannersOwnList) {
  scopedFakeArtifact host;
  MockAnalyzerRegistry reg;
  auto own = std::make_shared<ruledScanner>("dpkg", FileRules{.BaseNames = {"own"}});
  reg.FileScanners = {own};
  ASSERT_FALSE(InitAnalyzers(host, reg));
  Analyze(*Context::Background(), reg.FileScanners, {});
  // The list kept for "dpkg" is searched; the artifact's general list with "/a" and "/b" has no
  // path named "own".
  EXPECT_THAT(own->got, ElementsAre("/dpkg/own"));
}

TEST_F(Driver, ACancelledRunStartsNoScanner) {
  fakeArtifact art;
  MockAnalyzerRegistry reg;
  auto c = std::make_shared<fakeCollector>("c", std::vector<std::string>{"topic-s1"});
  reg.FileScanners = {std::make_shared<fakeScanner>("s1")};
  reg.PackageCollectors = {c};
  ASSERT_FALSE(InitAnalyzers(art, reg));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancelled after Init, so the subscription is in place and an empty result can only come from
  // Analyze starting nothing.
  cancel();
  Analyze(*ctx, reg.FileScanners, {});
  EXPECT_TRUE(c->seen.empty());
}

TEST_F(Driver, ThrowingScannerBecomesAWarningNamingIt) {
  auto log = std::make_shared<captureLogger>();
  logger::SetLogger(log);
  fakeArtifact art;
  MockAnalyzerRegistry reg;
  auto c = std::make_shared<fakeCollector>("c", std::vector<std::string>{"topic-ok"});
  // The throwing scanner comes first, to show that its failure does not keep the next one from
  // running.
  reg.FileScanners = {std::make_shared<throwingScanner>("bad"), std::make_shared<fakeScanner>("ok")};
  reg.PackageCollectors = {c};
  ASSERT_FALSE(InitAnalyzers(art, reg));
  Analyze(*Context::Background(), reg.FileScanners, {});
  // The logger is global, and a failed ASSERT leaves the test at once, so the capture is taken out
  // before the checks.
  logger::SetLogger(nullptr);
  // The order is fixed here, since a single scanner publishes its list in one event.
  EXPECT_THAT(c->seen, ElementsAre("ok:/a", "ok:/b"));
  ASSERT_EQ(log->Warnings().size(), 1u);
  // The warning is formatted with %q, which puts the scanner's name in quotes.
  EXPECT_THAT(log->Warnings()[0], HasSubstr("\"bad\""));
  EXPECT_THAT(log->Warnings()[0], HasSubstr("boom"));
}

// Notes the thread it ran on; bound to a list of the given length.
class threadNotingScanner : public fakeScanner, public listBoundFileScanner {
 public:
  // listSize is just what ScannedListSize reports; it need not agree with the artifact's file
  // list. An empty onScan is skipped.
  threadNotingScanner(std::string name, std::size_t listSize, std::function<void()> onScan = nullptr)
      : fakeScanner(std::move(name)), size_(listSize), onScan_(std::move(onScan)) {}
  std::size_t ScannedListSize() const override { return size_; }
  void ScanFiles(const Context&, const PropertyList&) override {
    ranOn = std::this_thread::get_id();
    if (onScan_) onScan_();
  }
  // Empty means that the scanner never ran, which a plain thread id would show less clearly.
  std::optional<std::thread::id> ranOn;

 private:
  std::size_t size_;
  std::function<void()> onScan_;
};

TEST_F(Driver, ScannersWithShortListsRunOnTheCallingThread) {
  fakeArtifact art;
  auto none = std::make_shared<threadNotingScanner>("none", 0);
  // kShortList - 1 and kShortList lie on either side of the limit: Analyze compares with "less
  // than", so 31 stays on the calling thread and 32 gets a task.
  auto few = std::make_shared<threadNotingScanner>("few", kShortList - 1);
  auto many = std::make_shared<threadNotingScanner>("many", kShortList);
  std::vector<FileScannerPtr> scanners = {many, none, few};
  // These tests use no registry, so they call Init directly with the view of the whole list.
  for (const auto& s : scanners) ASSERT_FALSE(s->Init(art, FileListView(art)));
  Analyze(*Context::Background(), scanners, {});
  const auto self = std::this_thread::get_id();
  EXPECT_EQ(none->ranOn, self);
  EXPECT_EQ(few->ranOn, self);
  ASSERT_TRUE(many->ranOn.has_value());
  EXPECT_NE(many->ranOn, self);
}

TEST_F(Driver, ACancellationStopsTheShortListScannersStillToRun) {
  fakeArtifact art;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Both scanners report a list of one path, so they run one after the other on the calling
  // thread. Analyze looks at the context before each, so a cancel during the first reliably stops
  // the second.
  auto first = std::make_shared<threadNotingScanner>("first", 1, [cancel = cancel] { cancel(); });
  auto second = std::make_shared<threadNotingScanner>("second", 1);
  std::vector<FileScannerPtr> scanners = {first, second};
  for (const auto& s : scanners) ASSERT_FALSE(s->Init(art, FileListView(art)));
  Analyze(*ctx, scanners, {});
  EXPECT_TRUE(first->ranOn.has_value());
  EXPECT_FALSE(second->ranOn.has_value());
}

TEST_F(Driver, AShortListScannerThatThrowsOnTheCallingThreadIsAWarning) {
  auto log = std::make_shared<captureLogger>();
  logger::SetLogger(log);
  fakeArtifact art;
  // This scanner runs on the calling thread, so an exception that was not caught around ScanFiles
  // would leave Analyze itself and "after" would not run.
  auto bad = std::make_shared<threadNotingScanner>("bad", 1, [] { throw std::runtime_error("boom"); });
  auto after = std::make_shared<threadNotingScanner>("after", 1);
  std::vector<FileScannerPtr> scanners = {bad, after};
  for (const auto& s : scanners) ASSERT_FALSE(s->Init(art, FileListView(art)));
  Analyze(*Context::Background(), scanners, {});
  logger::SetLogger(nullptr);
  EXPECT_TRUE(after->ranOn.has_value());
  ASSERT_EQ(log->Warnings().size(), 1u);
  EXPECT_THAT(log->Warnings()[0], HasSubstr("\"bad\""));
}

TEST(MockAnalyzerRegistry, IsInert) {
  MockAnalyzerRegistry reg;
  config::Config cfg;
  EXPECT_FALSE(reg.SetupFileScanners({"os"}, cfg));
  EXPECT_FALSE(reg.DisableFileScanners({"nonsense"}));
  EXPECT_FALSE(reg.EnableOnlySelectedFileScanners({"nonsense"}));
  // The scanner passed in is dropped: the getter below still returns the empty FileScanners
  // member.
  reg.RegisterLuaPlugins({std::make_shared<fakeScanner>("x")}, {}, true);
  EXPECT_TRUE(reg.GetFileScanners().empty());
  Error setup = Error::New("setup failed");
  // SetupErr is the one way to make the mock fail; the other selection calls accept even unknown
  // names.
  reg.SetupErr = setup;
  EXPECT_TRUE(reg.SetupFileScanners({}, cfg) == setup);
}

}  // namespace
}  // namespace kestrix::analyzers

namespace kestrix::analyzers {
namespace {

// Every index once, whatever the width; nothing for none.
TEST(ForEachIndex, EachIndexOnce) {
  // The pairs cover no work, more width than indexes (1 with 8, 3 with 16), a width of one, and
  // enough indexes for several tasks to compete.
  struct Case {
    std::size_t n, width;
  } cases[] = {{0, 4}, {1, 8}, {5, 1}, {3, 16}, {10000, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " indexes, width " << c.width);
    // Atomic because helper tasks may count at the same time. A skipped index shows as 0 and a
    // repeated one as 2 or more.
    std::vector<std::atomic<int>> seen(c.n);
    ForEachIndex(*Context::Background(), c.n, c.width, "test", [&](std::size_t i) { ++seen[i]; });
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
  }
}

// A done context starts no index.
TEST(ForEachIndex, DoneContextStartsNothing) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancelled before the call, so the expected count is exactly 0 rather than some part of the 100
  // indexes.
  cancel();
  std::atomic<int> ran{0};
  ForEachIndex(*ctx, 100, 4, "test", [&](std::size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace kestrix::analyzers
