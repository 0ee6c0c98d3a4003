/*
 * Runs the frame's collectors over made-up formats and checks the findings that come out, their
 * order, the log lines and what is thrown. Small cases go through ExpectCatalog with a line-based
 * toy format; the others build a collector, call Init on a fresh test artifact, publish an event
 * on the same topic and read the artifact's findings. The long-list test does this twice per case,
 * with several processors and then pinned to one, and compares the two outcomes as text. Short
 * checks of the text helpers close the file.
 */
#include "internal/analyzers/packageCollectors/proglang/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/common/taskgroup.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/testutil/affinity.h"

namespace kestrix::analyzers::packageCollectors::proglang {
namespace {

using collectortest::Case;
using collectortest::ExpectCatalog;

// Given both to the collector, which subscribes to it in Init, and to the published event; the two
// have to match or the parse is never called.
constexpr const char* kTopic = "EventNameFoundToyList";
const std::string kUnresolved = properties::Prefixed("unresolved_version");

// A toy format: one "name version [dev]" per line; a version starting with
// "^" is a range; a line "!" makes the whole file fail.
std::vector<Package> parseToy(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = files.ReadFile(path);
  if (!text.ok()) {
    logger::Warnf("failed to read %s: %v", path, text.error());
    return {};
  }
  std::vector<Package> out;
  for (auto line : SplitLines(*text)) {
    if (line == "!") {
      logger::Warnf("failed to parse %s", path);
      // Packages already read from this file are dropped too: "a 1" followed by "!" gives no
      // finding for a.
      return {};
    }
    auto parts = SplitAll(strutils::Trim(line), " ");
    // Blank lines and single words such as "nothing" are skipped without a log line. Pieces are
    // cut at each single space, so "a  1" with two spaces would give an empty version.
    if (parts.size() < 2) continue;
    Package p{.Name = std::string(parts[0]), .Version = std::string(parts[1]), .PurlType = "pypi"};
    p.PurlName = strutils::ToLower(p.Name);
    // UnresolvedText stays empty, so for "^4.17.21" the "unresolved_version" property falls back
    // to Version, caret included.
    p.Resolved = !p.Version.starts_with("^");
    p.DevDependency = parts.size() > 2 && parts[2] == "dev";
    out.push_back(std::move(p));
  }
  return out;
}

CollectorPtr makeToy() { return NewCollector("toy-list", kTopic, parseToy); }

TEST(LanguageCollectorFrame, Conventions) {
  const properties::Property layer{properties::Prefixed("layer_diff_id"), "sha256:abc"};
  // The second case lists its Paths because /missing/list.txt has no entry in Files. It also shows
  // that equal packages from two files are not merged: six is expected once per path.
  ExpectCatalog(makeToy, kTopic,
                {
                    {.Name = "resolved, unresolved and development packages",
                     .Files = {{"/app/list.txt", "Requests 2.31.0\nlodash ^4.17.21\npytest 7.0 dev\n"}},
                     .Want = {{.Name = "Requests", .Version = "2.31.0", .PURL = "pkg:pypi/requests@2.31.0"},
                              {.Name = "lodash",
                               .PURL = "pkg:pypi/lodash?unresolved=true",
                               .Properties = {{kUnresolved, "^4.17.21"}}},
                              {.Name = "pytest", .Version = "7.0", .PURL = "pkg:pypi/pytest@7.0?dev_dependency=true"}},
                     .Logs = std::vector<std::string>{}},
                    {.Name = "the same package in two files, one unreadable file between",
                     .Files = {{"/a/list.txt", "six 1.16.0\n"}, {"/b/list.txt", "six 1.16.0\n"}},
                     .Paths = {"/a/list.txt", "/missing/list.txt", "/b/list.txt"},
                     .Want = {{.Name = "six", .Version = "1.16.0", .PURL = "pkg:pypi/six@1.16.0", .Path = "/a/list.txt"},
                              {.Name = "six", .Version = "1.16.0", .PURL = "pkg:pypi/six@1.16.0", .Path = "/b/list.txt"}}},
                    {.Name = "a file that fails stops only itself",
                     .Files = {{"/a/list.txt", "a 1\n!\n"}, {"/b/list.txt", "b 2\n"}},
                     .Want = {{.Name = "b", .Version = "2", .PURL = "pkg:pypi/b@2"}},
                     .Logs = std::vector<std::string>{"W:failed to parse /a/list.txt"}},
                    {.Name = "event properties follow the source ones",
                     .Files = {{"/list.txt", "x 1\n"}},
                     .Props = {layer},
                     .Want = {{.Name = "x", .Version = "1", .PURL = "pkg:pypi/x@1"}}},
                    {.Name = "a file with no packages",
                     .Files = {{"/list.txt", "nothing\n\n"}},
                     .Want = {},
                     .Logs = std::vector<std::string>{}},
                });
}

TEST(LanguageCollectorFrame, PropertyOrderAndEmptyEvent) {
  const properties::Property layer{properties::Prefixed("layer_diff_id"), "squashed_layer"};
  auto found = ExpectCatalog(makeToy(), kTopic,
                             {.Name = "order",
                              .Files = {{"/list.txt", "a ^1\n"}},
                              .Scanner = "toy-scanner",
                              .Props = {layer},
                              .Want = {{.Name = "a",
                                        .PURL = "pkg:pypi/a?unresolved=true",
                                        .Properties = {{kUnresolved, "^1"}}}}});
  // An assertion that ends the test here, since found[0] is read below.
  ASSERT_EQ(found.size(), 1u);
  std::vector<std::string> names;
  for (const auto& p : found[0]->GetProperties()) names.push_back(p.Name);
  // ElementsAre also compares positions: the event's own property has to stand after the three
  // source properties and before the unresolved version.
  EXPECT_THAT(names, testing::ElementsAre(properties::Prefixed("source_file_scanner"),
                                          properties::Prefixed("source_package_collector"),
                                          properties::Prefixed("source_path"), layer.Name, kUnresolved));

  // An event without paths must give neither findings nor log lines. The capture starts after
  // Init, so only records made by the event count.
  auto art = os::testartifact::NewTestArtifact();
  auto c = makeToy();
  ASSERT_TRUE(c->Init(*art).ok());
  os::testartifact::ScopedCapture log;
  art->PublishEvent(kTopic, "toy-scanner", {}, {});
  EXPECT_TRUE(art->PackageFindings().empty());
  EXPECT_TRUE(log->Records().empty());
}

// Files parsed by several workers still give their findings in path order,
// and a file that yields nothing leaves no gap.
TEST(LanguageCollectorFrame, ParallelParsingKeepsPathOrder) {
  // Reads no file: the result follows from the number after "/f", so /f7 gives p7 and q7, /f8
  // gives p8 and /f10 gives nothing. It changes no shared state, which lets several workers call
  // it at once.
  auto parseName = [](artifacts::FS&, const std::string& path, const Environment&) -> std::vector<Package> {
    const int n = std::stoi(path.substr(2));
    if (n % 5 == 0) return {};
    std::vector<Package> out{{.Name = "p" + std::to_string(n)}};
    if (n % 7 == 0) out.push_back({.Name = "q" + std::to_string(n)});
    return out;
  };
  for (std::size_t files : {std::size_t{1}, std::size_t{2}, std::size_t{300}}) {
    SCOPED_TRACE(files);
    auto art = os::testartifact::NewTestArtifact();
    auto c = NewCollector("toy-parallel", kTopic, parseName);
    // Has to be set before the event is published, or the files are parsed without the workers
    // this test is about.
    c->ParseInParallel();
    ASSERT_TRUE(c->Init(*art).ok());
    std::vector<std::string> paths, want;
    for (std::size_t i = 1; i <= files; ++i) {
      paths.push_back("/f" + std::to_string(i));
      // Tested before the rule for 7, as in parseName, so 35 gives nothing at all rather than p35
      // and q35.
      if (i % 5 == 0) continue;
      want.push_back("p" + std::to_string(i));
      if (i % 7 == 0) want.push_back("q" + std::to_string(i));
    }
    art->PublishEvent(kTopic, "toy-scanner", paths, {});
    std::vector<std::string> got;
    for (const auto& f : art->PackageFindings()) got.push_back(f->GetName());
    EXPECT_EQ(got, want);
  }
}

// Package i of a long list, with a bit of everything a record can carry.
Package variedPackage(std::size_t i) {
  const std::string n = std::to_string(i);
  // The number in the name keeps packages distinct although versions repeat: 12 becomes
  // @scope2/pkg-with-a-long-name12 at version 1.3.
  Package p{.Name = i % 3 == 0 ? "@scope" + std::to_string(i % 10) + "/pkg-with-a-long-name" + n : "p" + n,
            .Version = "1." + std::to_string(i % 9)};
  // Multiples of 31 have no type and so no package URL. The different divisors make the options
  // meet in many combinations; package 0 gets all the options below at once.
  if (i % 31 != 0) p.PurlType = "npm";
  if (i % 7 == 0) {
    p.Resolved = false;
    // Covers both sources of the unresolved text: package 14 carries "^1.5", while package 7
    // leaves it empty and falls back to its version "1.7".
    if (i % 2 == 0) p.UnresolvedText = "^" + p.Version;
  }
  if (i % 11 == 0) p.Qualifiers = {{"arch", "x86_64"}, {"distro", n}};
  p.DevDependency = i % 5 == 0;
  if (i % 13 == 0) p.Licenses = {"MIT", " Apache-2.0 "};
  if (i % 17 == 0) p.Hashes = {{sbomclient::HashAlgorithm("SHA-256"), "ab" + n}};
  if (i % 19 == 0) p.LeadingProperties = {{properties::Prefixed("replaced_by"), "q" + n}};
  p.SourcePathFirst = i % 23 == 0;
  if (i % 29 == 0) p.SourcePath = "/inner/" + n + "/package.json";
  if (i % 37 == 0) p.Type = "framework";
  return p;
}

// Everything of a finding that reaches the document, as one line.
std::string describe(const findings::PackageFinding& f) {
  // Properties, licences and hashes are appended in the finding's own order, so a mere change of
  // order makes two lines differ. Of a hash only the value is included, not its algorithm.
  std::string out = f.GetName() + "|" + f.GetVersion() + "|" + f.GetComponentType() + "|" + f.GetScope() + "|" +
                    packageurl::String(f.GetPURL());
  for (const auto& p : f.GetProperties()) out += "|" + p.Name + "=" + p.Value;
  for (const auto& l : f.GetLicenseTexts()) out += "|L:" + l;
  for (const auto& h : f.GetHashes()) out += "|H:" + h.Value;
  return out;
}

// The defaulted comparison covers both fields, so two runs are equal only with the same findings
// in the same order and the same error text.
struct Outcome {
  std::vector<std::string> found;  // in the order pushed
  std::string thrown;              // the text of what the event threw
  bool operator==(const Outcome&) const = default;
};

// Catches what the event throws so that findings pushed by earlier files can still be read. A null
// finding becomes the text "no finding", which shows a gap as a difference instead of crashing.
Outcome publish(const std::shared_ptr<Collector>& c, const std::vector<std::string>& paths) {
  auto art = os::testartifact::NewTestArtifact();
  EXPECT_TRUE(c->Init(*art).ok());
  Outcome out;
  try {
    art->PublishEvent(kTopic, "toy-scanner", paths, {{properties::Prefixed("layer_diff_id"), "sha256:abc"}});
  } catch (const std::exception& e) {
    out.thrown = e.what();
  }
  for (const auto& f : art->PackageFindings()) out.found.push_back(f ? describe(*f) : "no finding");
  return out;
}

// Long lists are built on several workers: the findings, their order and
// what a failing package throws must be those of the build on one thread.
TEST(LanguageCollectorFrame, LongListsBuiltOnWorkersAsOnOneThread) {
  if (TaskGroup::DefaultWidth() < 2) GTEST_SKIP() << "needs more than one processor";
  // Long enough for three runs of workers; "/f<k>" fails at package k.
  constexpr std::size_t kLong = 25000;
  // SIZE_MAX equals no package index, so it stands for a file that does not fail.
  auto failAt = [](const std::string& path) -> std::size_t {
    return path.starts_with("/f") ? std::stoul(path.substr(2)) : SIZE_MAX;
  };
  // "/slow": the packages of the first run take a few microseconds each, so
  // that the other threads take chunks from its back; "/slowf<k>" also fails
  // at package k there and at package 20000, which a fast run reaches first.
  auto slowFailAt = [](const std::string& path) -> std::size_t {
    return path.starts_with("/slowf") ? std::stoul(path.substr(6)) : SIZE_MAX;
  };
  // Waits by spinning, because a sleep this short usually lasts far longer than asked.
  auto spin = [] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(3);
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  auto listed = [&](artifacts::FS&, const std::string& path, const Environment&) {
    std::vector<Package> out;
    for (std::size_t i = 0; i < (path == "/short" ? 100 : kLong); ++i) out.push_back(variedPackage(i));
    return out;
  };
  // A few packages one by one, then the announced list at once.
  auto streamed = [&](artifacts::FS&, const std::string& path, const Environment& env, const EmitFunc& emit) {
    // A second failure further on, in another run.
    std::size_t bad = failAt(path), other = bad == SIZE_MAX ? bad : bad + 13000;
    // "/slowf8000" fails at 8000 and 20000, and "/f1500" at 1500 and 14500. For "/f24000" the
    // second index, 37000, lies past the list and is never reached.
    if (slowFailAt(path) != SIZE_MAX) bad = slowFailAt(path), other = 20000;
    const bool slow = path.starts_with("/slow");
    // Numbered from kLong upwards so that their names differ from those in the list; each streamed
    // file thus gives 25,003 findings.
    for (std::size_t i = 0; i < 3; ++i) emit(variedPackage(kLong + i));
    if (env.ExpectPackages) env.ExpectPackages(kLong);
    // Called on several threads at once, so it only reads the captured locals and writes to its
    // own scratch. Assigning scratch as a whole leaves nothing of the previous package behind.
    EmitPackages(env, emit, kLong, [&](std::size_t i, Package& scratch) -> const Package& {
      if (slow && i < kLong / 3) spin();
      if (i == bad || i == other) throw std::runtime_error("package " + std::to_string(i));
      scratch = variedPackage(i);
      return scratch;
    });
  };
  // Each run calls make for a collector of its own. The field found counts the findings of all
  // paths together, and thrown names the lowest failing package, whichever thread fails first.
  struct Case {
    const char* what;
    std::function<std::shared_ptr<Collector>()> make;
    std::vector<std::string> paths;
    std::size_t found;
    std::string thrown;
  } cases[] = {
      {"a parse giving its list", [&] { return NewCollector("toy-list", kTopic, listed); }, {"/a", "/short", "/b"},
       2 * kLong + 100, ""},
      {"a streaming parse", [&] { return NewStreamingCollector("toy-stream", kTopic, streamed); }, {"/a", "/b"},
       2 * (kLong + 3), ""},
      // A failing file pushes nothing, the files before it push theirs.
      {"a package that throws in the first run",
       [&] { return NewStreamingCollector("toy-stream", kTopic, streamed); }, {"/a", "/f1500"}, kLong + 3,
       "package 1500"},
      {"a package that throws in the last run",
       [&] { return NewStreamingCollector("toy-stream", kTopic, streamed); }, {"/a", "/f24000"}, kLong + 3,
       "package 24000"},
      // The other threads finish the slow run from its back.
      {"a slow first run", [&] { return NewStreamingCollector("toy-stream", kTopic, streamed); }, {"/slow", "/a"},
       2 * (kLong + 3), ""},
      // The failure further on comes first in time; the lower one, in a
      // chunk taken from the slow run's back, is still the one thrown.
      {"a slow run failing near its end, a fast one failing earlier in time",
       [&] { return NewStreamingCollector("toy-stream", kTopic, streamed); }, {"/a", "/slowf8000"}, kLong + 3,
       "package 8000"},
      {"a slow run failing at its start", [&] { return NewStreamingCollector("toy-stream", kTopic, streamed); },
       {"/a", "/slowf10"}, kLong + 3, "package 10"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    const Outcome parallel = publish(tc.make(), tc.paths);
    Outcome serial;
    {
      // The pin lasts only for this block; if it outlived it, the next case's parallel run would
      // be held to one processor too.
      testutil::OneProcessor one;
      serial = publish(tc.make(), tc.paths);
    }
    // Checked against fixed values as well, since two runs that go wrong in the same way would
    // still be equal.
    EXPECT_EQ(parallel.thrown, tc.thrown);
    EXPECT_EQ(parallel.found.size(), tc.found);
    EXPECT_TRUE(parallel == serial);  // not printed: 50,000 lines
    // Stops at the shorter list, so a missing finding cannot cause a read past the end, and
    // reports only the first difference.
    for (std::size_t i = 0; i < std::min(parallel.found.size(), serial.found.size()); ++i) {
      if (parallel.found[i] != serial.found[i]) {
        ADD_FAILURE() << "first difference at " << i << ":\n" << parallel.found[i] << "\n" << serial.found[i];
        break;
      }
    }
  }
}

TEST(LanguageCollectorFrame, TextHelpers) {
  // Only a CR directly before an LF is removed: "\rc\r\r\n" keeps its first two CRs. The final LF
  // leaves an empty last line.
  EXPECT_THAT(SplitLines("a\r\nb\n\rc\r\r\n"), testing::ElementsAre("a", "b", "\rc\r", ""));
  EXPECT_THAT(SplitAll("a@npm:b@npm:", "@npm:"), testing::ElementsAre("a", "b", ""));
  // All quotes at both ends go, not one matching pair.
  EXPECT_EQ(TrimChar("\"\"v\"", '"'), "v");
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang
