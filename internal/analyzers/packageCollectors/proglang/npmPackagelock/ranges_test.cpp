#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"
#include "internal/testutil/files.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {
namespace {

// A worker looks for the first entry line from its split on in reads of
// 16 KiB, from five bytes before the split: the line's newline before the
// end of such a read, across it or after it, and its quote just before
// the next split or on it. Only the last entry follows the split, so a
// line missed leaves the run nowhere and untaken.
TEST(NpmLockRanges, WorkersFindTheEntryLineAcrossTheirReadsAndUpToTheNextSplit) {
  constexpr std::uint64_t kRead = 16 << 10, kBefore = 5;
  const std::string last = "\n    \"node_modules/last\": {\n      \"version\": \"3.0.0\"\n    }";
  std::string text = "{\n  \"lockfileVersion\": 3,\n  \"packages\": {\n    \"\": {\n      \"name\": \"app\"\n    },\n"
                     "    \"node_modules/first\": {\n      \"version\": \"1.0.0\",\n      \"description\": \"" +
                     std::string(kRead + 2000, 'd') + "\"\n    }," + last + "\n  }\n}\n";
  const std::uint64_t line = text.find(last);  // the newline
  const std::uint64_t quote = line + 5;
  struct Case {
    std::string what;
    std::vector<std::uint64_t> splits;
    std::size_t taken;
  };
  std::vector<Case> cases;
  // The newline j bytes before the end of the read from split - kBefore.
  for (std::uint64_t j = 0; j <= 7; ++j) {
    cases.push_back({"newline " + std::to_string(j) + " bytes before a read's end", {line + j + kBefore - kRead}, 1});
  }
  cases.push_back({"newline a byte after a read's end", {line - 1 + kBefore - kRead}, 1});
  cases.push_back({"the split on the quote", {quote}, 1});
  cases.push_back({"the split past the quote", {quote + 1}, 0});
  cases.push_back({"the next split just past the quote", {line - 100, quote + 1}, 1});
  cases.push_back({"the next split on the quote", {line - 100, quote}, 1});
  cases.push_back({"the next split just before the quote", {line - 100, quote - 1}, 1});
  testutil::TempDir dir("kx-npm-lines-");
  auto files = os::testartifact::NewTestArtifact(dir.path());
  testutil::WriteFile(dir / "package-lock.json", text);
  auto whole = ParseLockFile(text);
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  ASSERT_EQ(whole->size(), 2u);
  for (const Case& tc : cases) {
    const RangedRead ranged = ReadInRanges(*files, "/package-lock.json", std::size_t{64} << 10, tc.splits);
    ASSERT_TRUE(ranged.Told) << tc.what;
    EXPECT_EQ(ranged.Taken, tc.taken) << tc.what;
    ASSERT_EQ(ranged.Packages.size(), 2u) << tc.what;
    EXPECT_EQ(ranged.Packages[1].Name, "last") << tc.what;
    EXPECT_EQ(ranged.Packages[1].Info.Version, "3.0.0") << tc.what;
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock
