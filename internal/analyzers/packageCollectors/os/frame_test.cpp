/*
 * Tests the frame through a fake text database and an in-memory list of calls. Events are
 * published on a test artifact, and the tests then compare three things: the paths that were
 * parsed, the findings that were pushed and the log lines. The plain-function collector covers
 * path order and failure handling, a fake package type covers the generator, and a stateful
 * collector covers the hooks. The list of parsed paths is global, so each test starts by making a
 * Target, which clears it.
 */
#include "internal/analyzers/packageCollectors/os/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/properties/property.h"
#include "internal/testutil/matchers.h"

namespace kestrix::analyzers::packageCollectors::os {
namespace {

using testartifact::NewTestArtifact;
using testartifact::ScopedCapture;
using testartifact::TempTree;
using testartifact::TestArtifact;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testutil::IsOk;

constexpr const char* kTopic = "found-fake-db";

// A fake collector's whole parse: one "name version" package a line; a
// file that starts with "garbage" is not a database.
std::vector<std::string> parsed;  // the paths parse was called with, in order

// Records the path before reading, so a file that can't be read still shows up in parsed. The text
// "alpha 1", "beta 2" gives two findings in that order.
Result<Findings> parseFake(const Event& ev, const std::string& path) {
  parsed.push_back(path);
  ASSIGN_OR_RETURN(std::string text, ev.Target.ReadFile(path));
  // Without this check a lone word would be no error: the loop below needs a name and a version,
  // so "garbage" would yield an empty list and nothing would be logged.
  if (text.starts_with("garbage")) return Error::New("not a package list");
  Findings out;
  std::istringstream lines(text);
  // Extraction splits on any whitespace, and a last name without a version is dropped.
  for (std::string name, version; lines >> name >> version;) {
    out.push_back(ev.NewFinding(name, version, packageurl::NewPackageURL("generic", "", name, version), path));
  }
  return out;
}

std::shared_ptr<Collector> newFake(Failures failures = {.Warn = "failed to read fake db %s: %v"}) {
  return NewCollector("fake", kTopic, std::move(failures), parseFake);
}

// A fresh file tree and artifact for one test or one table row. Findings collect in the artifact,
// so sharing a Target between rows would mix their results.
struct Target {
  Target() {
    parsed.clear();
    t.Write("/db/a", "alpha 1\nbeta 2\n");
    t.Write("/db/b", "gamma 3\n");
    t.Write("/db/bad", "garbage\n");
    // Made after the files are written, over the same root they were written to.
    a = NewTestArtifact(t.Root());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& f : a->PackageFindings()) out.push_back(f->GetName());
    return out;
  }
  // The text the target's read of a missing path fails with.
  std::string missing(const std::string& path) const { return a->ReadFile(path).error().Message(); }
  // Declared before the artifact, so it is destroyed after it and the files exist for the
  // artifact's whole life.
  TempTree t;
  std::shared_ptr<TestArtifact> a;
};

TEST(OSFrame, SubscribesAndPushesTheFindingsOfEachPathInPathOrder) {
  Target tg;
  auto c = newFake();
  EXPECT_EQ(c->GetCollectorType(), "fake");
  ASSERT_THAT(c->Init(*tg.a), IsOk());
  // An event on another topic must not reach the collector, even with a path it could parse.
  tg.a->PublishEvent("found-other-db", "other", {"/db/a"}, {});
  EXPECT_THAT(parsed, IsEmpty());

  ScopedCapture log;
  // The paths are given in reverse alphabetical order, so the expected "/db/b", "/db/a" shows that
  // the event's order is kept and nothing is sorted.
  tg.a->PublishEvent(kTopic, "fake-scanner", {"/db/b", "/db/a"}, {{"extra", "x"}});
  EXPECT_THAT(parsed, ElementsAre("/db/b", "/db/a"));
  EXPECT_THAT(tg.names(), ElementsAre("gamma", "alpha", "beta"));
  EXPECT_THAT(log->Lines(), IsEmpty());
  auto fs = tg.a->PackageFindings();
  ASSERT_EQ(fs.size(), 3u);
  // Index 1 is alpha: gamma from /db/b was pushed first, followed by the two packages of /db/a.
  EXPECT_EQ(fs[1]->GetVersion(), "1");
  EXPECT_EQ(fs[1]->GetComponentType(), "application");
  EXPECT_EQ(fs[1]->GetPURL()->String(), "pkg:generic/alpha@1");
  EXPECT_EQ(fs[1]->GetPropertyValue(properties::Prefixed("source_file_scanner")), "fake-scanner");
  EXPECT_EQ(fs[1]->GetPropertyValue(properties::Prefixed("source_package_collector")), "fake");
  EXPECT_EQ(fs[1]->GetPropertyValue(properties::Prefixed("source_path")), "/db/a");
  EXPECT_EQ(fs[1]->GetPropertyValue("extra"), "x");
  EXPECT_EQ(fs[0]->GetPropertyValue(properties::Prefixed("source_path")), "/db/b");
}

TEST(OSFrame, NothingBeforeInit) {
  Target tg;
  auto c = newFake();
  // Called directly, as no subscription exists yet. The target is still null, so the call returns
  // before any parse.
  c->CollectFindings("fake-scanner", {"/db/a"}, {});
  EXPECT_THAT(parsed, IsEmpty());
}

// Each row publishes one event and checks which paths were tried, which packages came through and
// what was logged. In the third row a missing file goes to Debug while the bad file after it still
// warns; in the last row /db/b is never tried, yet alpha and beta from /db/a are kept.
TEST(OSFrame, AFailureIsOneLogLineAndTheNextPathIsStillRead) {
  struct Case {
    std::string name;
    Failures failures;
    std::vector<std::string> paths;
    std::vector<std::string> parsed;
    std::vector<std::string> found;
    // "<D|W>:text"; "{missing}" stands for the read error of /db/gone.
    std::vector<std::string> logs;
  };
  const std::string warn = "failed to read fake db %s: %v";
  for (const Case& c : std::vector<Case>{
           {"a parse error names the path",
            {.Warn = warn},
            {"/db/bad", "/db/a"},
            {"/db/bad", "/db/a"},
            {"alpha", "beta"},
            {"W:failed to read fake db /db/bad: not a package list"}},
           {"a missing file is a warning too",
            {.Warn = warn},
            {"/db/gone", "/db/b"},
            {"/db/gone", "/db/b"},
            {"gamma"},
            {"W:failed to read fake db /db/gone: {missing}"}},
           {"a missing file at Debug, bare",
            {.Warn = warn, .MissingAtDebug = true},
            {"/db/gone", "/db/bad", "/db/b"},
            {"/db/gone", "/db/bad", "/db/b"},
            {"gamma"},
            {"D:{missing}", "W:failed to read fake db /db/bad: not a package list"}},
           {"every failure at Debug, bare",
            {.AtDebug = true},
            {"/db/gone", "/db/bad", "/db/b"},
            {"/db/gone", "/db/bad", "/db/b"},
            {"gamma"},
            {"D:{missing}", "D:not a package list"}},
           {"the first failure ends the event",
            {.Warn = warn, .StopAtFirst = true},
            {"/db/a", "/db/bad", "/db/b"},
            {"/db/a", "/db/bad"},
            {"alpha", "beta"},
            {"W:failed to read fake db /db/bad: not a package list"}},
       }) {
    SCOPED_TRACE(c.name);
    // Constructing it also empties the global parsed list, so no row sees the paths of the one
    // before.
    Target tg;
    auto col = newFake(c.failures);
    ASSERT_THAT(col->Init(*tg.a), IsOk());
    ScopedCapture log;
    tg.a->PublishEvent(kTopic, "fake-scanner", c.paths, {});
    EXPECT_THAT(parsed, ElementsAreArray(c.parsed));
    EXPECT_THAT(tg.names(), ElementsAreArray(c.found));
    std::vector<std::string> want;
    for (std::string line : c.logs) {
      // Replaces the 9 characters of "{missing}" with the message a real read of that path gives,
      // so the table doesn't depend on its wording.
      if (auto at = line.find("{missing}"); at != std::string::npos) line.replace(at, 9, tg.missing("/db/gone"));
      want.push_back(line);
    }
    EXPECT_THAT(log->Lines(), ElementsAreArray(want));
  }
}

// Package metadata with settable fields. The empty architecture skips the "name:arch" file lookup,
// and the empty vendor means no vendor property is added.
struct FakePackage : PackageMetadata {
  std::string name, version;
  bool kernel = false;
  std::vector<PackageMetadataPtr> binaries;
  packageurl::PackageURLPtr GeneratePURL(const std::string& distro, const systeminfo::SystemInfo&) const override {
    auto p = packageurl::NewPackageURL("generic", "", name, version);
    // Puts the distro into the package URL, which lets a test see that the generator passed it on.
    p->AddQualifier("distro", distro);
    return p;
  }
  std::vector<PackageMetadataPtr> GetBinaries() const override { return binaries; }
  std::string GetCpuArch() const override { return {}; }
  std::vector<std::string> GetLicenses() const override { return {}; }
  std::string GetName() const override { return name; }
  std::string GetVendor() const override { return {}; }
  std::string GetVersion() const override { return version; }
  bool IsKernelPackage() const override { return kernel; }
};

FakePackage fake(std::string name, std::string version, bool kernel = false) {
  FakePackage p;
  p.name = std::move(name);
  p.version = std::move(version);
  p.kernel = kernel;
  return p;
}

TEST(OSFrame, GeneratorFindingsWithOwnedFilesNestedBinariesAndTheEventsProperties) {
  Target tg;
  tg.a->Info().SetOSCodename("trixie");
  FakePackage src = fake("src", "1.0");
  // Set before src is copied into pkgs below, since the copy carries the list of binaries with it.
  src.binaries = {std::make_shared<FakePackage>(fake("bin", "1.0"))};
  const std::vector<FakePackage> pkgs{src, fake("", "2"), fake("noversion", " "), fake("linux-image", "6.1", true)};
  // Event stores references, so these need to be named variables that live as long as ev;
  // temporaries would be gone after its declaration.
  const std::string scanner = "fake-scanner", type = "fake";
  const PropertyList props{{"extra", "x"}};
  const Event ev{*tg.a, scanner, type, props};

  // Of the four packages, Keep::Valid drops the one without a name and the one whose version is a
  // single blank, leaving src and linux-image.
  auto found = FindingsOf(ev.Generator("/db/a", {{"src@1.0", {"/usr/bin/src"}}}), pkgs, Keep::Valid);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->GetName(), "src");
  EXPECT_EQ(found[0]->GetPURL()->String(), "pkg:generic/src@1.0?distro=trixie");
  EXPECT_THAT(found[0]->GetArtifacts(), ElementsAre("/usr/bin/src"));
  ASSERT_EQ(found[0]->GetNestedPackages().size(), 1u);
  EXPECT_EQ(found[0]->GetNestedPackages()[0]->GetName(), "bin");
  EXPECT_EQ(found[0]->GetPropertyValue(properties::Prefixed("source_package_collector")), "fake");
  EXPECT_EQ(found[0]->GetPropertyValue(properties::Prefixed("source_path")), "/db/a");
  EXPECT_EQ(found[0]->GetPropertyValue("extra"), "x");
  EXPECT_EQ(found[1]->GetName(), "linux-image");
  // This mark comes from the package's own kernel flag and needs no running-kernel set.
  EXPECT_EQ(found[1]->GetPropertyValue(kKernelComponentProperty), "true");

  // The default is Keep::All, so the two incomplete packages are kept and all four get a finding.
  EXPECT_EQ(FindingsOf(ev.Generator("/db/a", {}), pkgs).size(), 4u);
}

// A collector with state: it prepares at Init and starts every event.
class eventCollector final : public Collector {
 public:
  // The Warn text follows reads: a collector of the event is logged with the error alone, so its
  // format has one placeholder instead of two.
  eventCollector(bool ready, Reads reads)
      : Collector("event-fake", kTopic, {.Warn = reads == Reads::TheEvent ? "no keys: %v" : "bad %s: %v"}, reads),
        ready_(ready) {}
  // One entry per hook call, in the order the frame made them; the tests compare the whole list.
  std::vector<std::string> calls;

 protected:
  bool Prepare(artifacts::Artifact&) override {
    calls.push_back("prepare");
    return ready_;
  }
  void BeginEvent(const Event& ev) override { calls.push_back("begin " + ev.ScannerName); }
  Result<Findings> Parse(const Event& ev, const std::string& path) override {
    calls.push_back("parse " + path);
    // An empty path is what the frame passes when it reads the event itself, so that mode always
    // fails here and its log line can be tested.
    if (path.empty()) return Error::New("hive unreadable");
    return Findings{ev.NewFinding(path, "1", packageurl::NewPackageURL("generic", "", path, "1"), path)};
  }

 private:
  bool ready_;
};

// The second event has no paths and still gets its "begin s2", which shows that BeginEvent runs
// once per event and not once per path.
TEST(OSFrame, HooksRunInOrderAroundTheParseOfEachPath) {
  Target tg;
  auto c = std::make_shared<eventCollector>(true, Reads::EachPath);
  ASSERT_THAT(c->Init(*tg.a), IsOk());
  tg.a->PublishEvent(kTopic, "s1", {"p", "q"}, {});
  tg.a->PublishEvent(kTopic, "s2", {}, {});
  EXPECT_THAT(c->calls, ElementsAre("prepare", "begin s1", "parse p", "parse q", "begin s2"));
  EXPECT_THAT(tg.names(), ElementsAre("p", "q"));
}

TEST(OSFrame, ACollectorNotPreparedIsNotSubscribed) {
  Target tg;
  auto c = std::make_shared<eventCollector>(false, Reads::EachPath);
  // Init reports success although Prepare returned false; the call list below shows that the
  // published event then went nowhere.
  ASSERT_THAT(c->Init(*tg.a), IsOk());
  tg.a->PublishEvent(kTopic, "s1", {"p"}, {});
  EXPECT_THAT(c->calls, ElementsAre("prepare"));
  EXPECT_THAT(tg.names(), IsEmpty());
}

TEST(OSFrame, ACollectorOfTheEventParsesOnceAndItsFailureNamesNoPath) {
  Target tg;
  auto c = std::make_shared<eventCollector>(true, Reads::TheEvent);
  ASSERT_THAT(c->Init(*tg.a), IsOk());
  ScopedCapture log;
  tg.a->PublishEvent(kTopic, "s1", {}, {});
  // The trailing space in "parse " is the empty path, and the single entry shows one parse
  // although the event listed no paths.
  EXPECT_THAT(c->calls, ElementsAre("prepare", "begin s1", "parse "));
  EXPECT_THAT(log->Lines(), ElementsAre("W:no keys: hive unreadable"));
  EXPECT_THAT(tg.names(), IsEmpty());
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os
