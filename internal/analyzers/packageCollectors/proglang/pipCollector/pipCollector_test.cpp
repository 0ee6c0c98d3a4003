/*
 * Exercises the pip collector at two depths: the line readers ParseLine and IncludedFile run
 * directly on tables of single lines, and the whole collector runs through ExpectCatalog on small
 * in-memory sets of files. The catalog cases check which packages come out, the path each one
 * carries and the warnings logged. One run reaches the collector through the pip file scanner, so
 * that the choice of files is covered as well. The cases share no state, but the depth case builds
 * its files and its expectations from kMostIncludeLevels and follows that constant when it
 * changes.
 */
#include "internal/analyzers/packageCollectors/proglang/pipCollector/pipCollector.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/analyzers/filescanners/proglang/pip/pip.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipCollector {
namespace {

using collectortest::ExpectCatalog;
// Property under which a package that is not exactly pinned keeps its declared text, operator
// included: "requests>=2" is expected as ">=2", with no version.
const std::string kUnresolved = properties::Prefixed("unresolved_version");

TEST(PipCollector, ParseLine) {
  struct Case {
    std::string line;
    std::optional<PackageMetadata> want;
  };
  // Wraps the value in an optional, so that a row can hold either a full result or std::nullopt in
  // the same column.
  auto md = [](std::string n, std::string v, std::string op, bool r) {
    return std::optional<PackageMetadata>(PackageMetadata{std::move(n), std::move(v), std::move(op), r});
  };
  // The first comparison ends the name and everything after it is the version, so the order of a
  // range matters: "requests>=2.0,<3.0" gives ">=" with "2.0,<3.0", while the swapped range gives
  // "<" with "3.0,>=2.0". Markers after ";", comments, a trailing backslash and per-requirement
  // options are cut off first. An exact pin still counts as unresolved when its text is a wildcard
  // or not in canonical form: "1.26.*", "01.0", "1.0-beta" and "1.0+LOCAL" keep their text with
  // isResolved false.
  for (const Case& c : std::vector<Case>{
           {"Django==4.2.7", md("Django", "4.2.7", "==", true)},
           {"requests >= 2.31 ; python_version > '3.7'  # pinned later", md("requests", "2.31", ">=", false)},
           {"uvicorn[standard]==0.23.2", md("uvicorn", "0.23.2", "==", true)},
           {"numpy==1.26.*", md("numpy", "1.26.*", "==", false)},
           {"pkg===1.0", md("pkg", "1.0", "===", true)},
           {"flask~=2.0", md("flask", "2.0", "~=", false)},
           {"pkg==1.0 \\", md("pkg", "1.0", "==", true)},
           {"requests>=2.0,<3.0", md("requests", "2.0,<3.0", ">=", false)},
           {"requests<3.0,>=2.0", md("requests", "3.0,>=2.0", "<", false)},
           {"a!=1.0", md("a", "1.0", "!=", false)},
           {"x==1.0rc1.post2.dev3+local.1", md("x", "1.0rc1.post2.dev3+local.1", "==", true)},
           {"x==1.0+LOCAL", md("x", "1.0+LOCAL", "==", false)},
           {"x==01.0", md("x", "01.0", "==", false)},
           {"    --hash=sha256:abc", std::nullopt},
           // Options after the requirement are not part of its version.
           {"FooProject == 1.2 --hash=sha256:2cf24dba5fb0a30e", md("FooProject", "1.2", "==", true)},
           {"FooProject==1.2\t--hash=sha256:2cf24dba5fb0a30e", md("FooProject", "1.2", "==", true)},
           {"bar >= 2.0 --global-option=x --hash=sha256:ab", md("bar", "2.0", ">=", false)},
           {"pre==1.0-beta", md("pre", "1.0-beta", "==", false)},
           {"-r other.txt", std::nullopt},  // followed by the collector, not a requirement
           {"--index-url https://x/simple", std::nullopt},
           {"# comment==1", std::nullopt},
           {"", std::nullopt},
           {"flask", std::nullopt},
           {"-pkg==1.0", std::nullopt},
           {"pkg_==1.0", std::nullopt},
           {".pkg==1.0", std::nullopt},
       }) {
    auto got = ParseLine(c.line);
    // Presence has to agree before the fields are compared, since both optionals are dereferenced
    // below; the assertion ends the test at the first row that differs.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->Name, c.want->Name) << c.line;
    EXPECT_EQ(got->Version, c.want->Version) << c.line;
    EXPECT_EQ(got->Operator, c.want->Operator) << c.line;
    EXPECT_EQ(got->isResolved, c.want->isResolved) << c.line;
  }
}

TEST(PipCollector, IncludedFile) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  };
  // The short option may touch its file name but the long one needs a space or "=", so
  // "-rbase.txt" names a file and "--requirementx" does not. An option without a file gives
  // nothing, as does "-c".
  for (const Case& c : std::vector<Case>{
           {"-r base.txt", "base.txt"},
           {"-rbase.txt", "base.txt"},
           {"  -r   req/dev.txt  # the dev tools", "req/dev.txt"},
           {"--requirement base.txt", "base.txt"},
           {"--requirement=base.txt", "base.txt"},
           {"--requirementx", std::nullopt},
           {"-c constraints.txt", std::nullopt},
           {"-r", std::nullopt},
           {"# -r base.txt", std::nullopt},
           {"requests==2.0", std::nullopt},
       }) {
    EXPECT_EQ(IncludedFile(c.line), c.want) << c.line;
  }
}

// pip reads a "-r" file in place of its line, relative to the file naming it.
TEST(PipCollector, IncludedFilesAreFollowed) {
  std::map<std::string, std::string> chain;
  // Writes l0 to l18, each with one package and an include of the next file. The chain runs two
  // files past the limit, so a collector that went too deep would show extra packages, not just a
  // failed read.
  for (int i = 0; i <= kMostIncludeLevels + 2; ++i) {
    chain["/deep/l" + std::to_string(i) + ".txt"] =
        "p" + std::to_string(i) + "==1.0\n-r l" + std::to_string(i + 1) + ".txt\n";
  }
  std::vector<collectortest::Finding> deep;
  std::vector<std::string> deepSources;
  // The starting file is level 0 and does not count against the limit, hence "<=": with 16 levels,
  // l0 to l16 are read, 17 files in all, and the include of l17 is what brings the warning.
  for (int i = 0; i <= kMostIncludeLevels; ++i) {
    const std::string file = "/deep/l" + std::to_string(i) + ".txt";
    deep.push_back({.Name = "p" + std::to_string(i), .Version = "1.0",
                    .PURL = "pkg:pypi/p" + std::to_string(i) + "@1.0", .Path = file});
    deepSources.push_back(file);
  }
  // In the first case base.txt is named by both requirements.txt and sub/extra.txt ("../base.txt"
  // from /app/sub), yet Django is wanted once, under the path of the file that holds it. The
  // includes of requirements.txt itself are cycles and end silently. The remote file and the "-c"
  // file leave neither package nor log; only missing.txt gives a warning.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "relative files, each once, cycles and remote files left",
       .Files = {{"/app/requirements.txt",
                  "-r base.txt\nflask==3.0.0\n--requirement=sub/extra.txt\n-r requirements.txt\n"
                  "-r https://example.invalid/remote.txt\n-c constraints.txt\n-r missing.txt\n"},
                 {"/app/base.txt", "Django==4.2.7\n-r requirements.txt\n"},
                 {"/app/sub/extra.txt", "-r ../base.txt\nrequests>=2\n"},
                 {"/app/constraints.txt", "never==1.0\n"}},
       .Paths = {"/app/requirements.txt"},
       .MoreSources = {"/app/base.txt", "/app/sub/extra.txt"},
       .Want = {{.Name = "Django", .Version = "4.2.7", .PURL = "pkg:pypi/django@4.2.7", .Path = "/app/base.txt"},
                {.Name = "flask", .Version = "3.0.0", .PURL = "pkg:pypi/flask@3.0.0", .Path = "/app/requirements.txt"},
                {.Name = "requests", .PURL = "pkg:pypi/requests?unresolved=true",
                 .Properties = {{kUnresolved, ">=2"}}, .Path = "/app/sub/extra.txt"}},
       .Logs = std::vector<std::string>{
           "W:Failed to read file /app/missing.txt: open /app/missing.txt: no such file or directory"}},
      {.Name = "a bounded depth of inclusion",
       .Files = chain,
       .Paths = {"/deep/l0.txt"},
       .MoreSources = deepSources,
       .Want = deep,
       .Logs = std::vector<std::string>{"W:requirements files included from /deep/l0.txt: only " +
                                        std::to_string(kMostIncludeLevels) + " levels deep are read"}},
  });
}

// No paths are listed in the folder run: the scanner picks the files, and setup.txt must not be
// among them. The text mixes line endings, and the "--hash" line that continues "pkg==1.0" must
// not turn into a package.
TEST(PipCollector, RequirementsFolderThroughItsScanner) {
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "requirements/ folder",
                 .Files = {{"/app/requirements/base.txt",
                            "Django==4.2.7\r\nrequests >= 2.31 ; python_version > '3.7'  # min\r\n"
                            "pkg==1.0 \\\n    --hash=sha256:abc\n"},
                           {"/app/setup.txt", "ignored==1.0\n"}},
                 .Through = std::make_shared<filescanners::proglang::pip::FileScanner>(
                     "python-requirements", std::vector<std::string>{"pkg-scanner"}, ""),
                 .Want = {{.Name = "Django", .Version = "4.2.7", .PURL = "pkg:pypi/django@4.2.7"},
                          {.Name = "requests",
                           .PURL = "pkg:pypi/requests?unresolved=true",
                           .Properties = {{kUnresolved, ">=2.31"}}},
                          {.Name = "pkg", .Version = "1.0", .PURL = "pkg:pypi/pkg@1.0"}}});
  // With no file behind the path, the requested file itself fails to be read. Its warning is
  // worded differently from the one for a missing included file, so the two texts are not
  // interchangeable.
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "unreadable",
                 .Paths = {"/requirements.txt"},
                 .Want = {},
                 .Logs = std::vector<std::string>{
                     "W:Failed to read file /requirements.txt: failed to read the whole file: /requirements.txt, "
                     "open /requirements.txt: no such file or directory"}});
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pipCollector
