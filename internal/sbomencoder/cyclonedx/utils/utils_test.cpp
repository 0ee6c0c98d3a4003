/*
 * Checks the helpers a CycloneDX document is built with: numbered references, the rule that leaves
 * properties out, UUIDs, and the cleaning of paths and whitespace. Where a rule has many cases the
 * test is a table run row by row, with the row's input printed on failure, so a new case is a new
 * row. UUIDs are random, so those tests check their form and that none repeats, also across a
 * fork.
 */
#include "internal/sbomencoder/cyclonedx/utils/utils.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "internal/properties/property.h"
#include "internal/sbomencoder/cyclonedx/utils/pathclean.h"

namespace kestrix::sbomencoder::cyclonedx::utils {
namespace {

using properties::Prefixed;

// The counter holds the last number given out, so it starts at 0, and one constructed with 99999
// goes on with 100000.
TEST(BOMRefCounterTest, CountsFromOne) {
  BOMRefCounter c;
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.GenerateNewBOMRef(), "comp-1");
  EXPECT_EQ(c.GenerateNewBOMRef(), "comp-2");
  EXPECT_EQ(c.Count(), 2);
  // Written over a text that held more, and past a power of ten.
  BOMRefCounter big(99999);
  std::string ref = "a longer text than any reference";
  big.GenerateNewBOMRefInto(ref);
  EXPECT_EQ(ref, "comp-100000");
  // Both ways of generating draw from one sequence.
  EXPECT_EQ(big.GenerateNewBOMRef(), "comp-100001");
}

// A property is known by its prefixed name, so a bare "source_path" is kept. Debug output brings
// back the source_path, source_package_collector and registry_key rows, but a "squashed_layer"
// value is dropped either way. Package types match as spelled: "rpm" drops source_path, "RPM" does
// not.
TEST(ShouldSkipPropertyTest, Table) {
  struct Case {
    std::string name, value, purlType;
    bool debug, skip;
  } cases[] = {
      {Prefixed("layer_diff_id"), "squashed_layer", "npm", false, true},
      {Prefixed("layer_diff_id"), "squashed_layer", "npm", true, true},
      {Prefixed("layer_diff_id"), "sha256:abc", "npm", false, false},
      {Prefixed("source_path"), "/a", "rpm", false, true},
      {Prefixed("source_path"), "/a", "deb", false, true},
      {Prefixed("source_path"), "/a", "apk", false, true},
      {Prefixed("source_path"), "/a", "rpm", true, false},
      {Prefixed("source_path"), "/a", "bsd", false, false},
      {Prefixed("source_path"), "/a", "pypi", false, false},
      {Prefixed("source_path"), "/a", "RPM", false, false},
      {Prefixed("source_file_scanner"), "s", "pypi", false, true},
      {Prefixed("source_package_collector"), "c", "pypi", false, true},
      {Prefixed("source_package_collector"), "c", "pypi", true, false},
      {Prefixed("registry_key"), "HKLM", "generic", false, true},
      {Prefixed("registry_key"), "HKLM", "generic", true, false},
      {"source_path", "/a", "rpm", false, false},
      {Prefixed("is_duplicate_package"), "true", "pypi", false, false},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.ShouldIncludeDebugProps = c.debug;
    auto purl = packageurl::NewPackageURL(c.purlType, "", "x", "");
    EXPECT_EQ(ShouldSkipProperty(c.name, c.value, purl, cfg), c.skip)
        << c.name << "=" << c.value << " " << c.purlType << " debug=" << c.debug;
  }
  config::Config cfg;
  // Without a package URL there is no type to match, so source_path stays.
  EXPECT_FALSE(ShouldSkipProperty(Prefixed("source_path"), "/a", packageurl::PackageURLPtr(), cfg));
}

TEST(NewUUIDTest, RandomVersion4) {
  // The fixed 4 is the version digit; [89ab] is a digit whose top two bits are 10, the variant.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = NewUUID();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  // The set drops duplicates, so 200 entries mean 200 different values.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(NewUUIDTest, ForkedChildDoesNotRepeatItsParent) {
  (void)NewUUID();  // the parent holds drawn random bytes
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, so it neither runs the remaining tests nor the parent's exit
  // handlers.
  if (pid == 0) {
    std::string u = NewUUID();
    ssize_t n = ::write(fds[1], u.data(), u.size());
    ::_exit(n == static_cast<ssize_t>(u.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  char buf[64] = {};
  // The parent's write end is closed by now, so a child that wrote nothing gives 0 here instead of
  // blocking.
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(n, 36);
  EXPECT_NE(std::string(buf, 36), NewUUID());
}

// ".." takes away the element before it, vanishes at the root and stays when a relative path has
// nothing left: in "a/../../b" the first cancels "a" and the second remains, giving "../b".
TEST(PathCleanTest, CleanPath) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {"/usr//lib/../bin/", "/usr/bin"},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/./b", "a/b"},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"./", "."},
      {"a//b///c/", "a/b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// Trailing slashes do not count, so "a/b/" gives "b".
TEST(PathCleanTest, BasePath) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/etc/ssl/certs/ca.pem", "ca.pem"}, {"", "."}, {"///", "/"}, {"a/b/", "b"}, {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(BasePath(c.in), c.want) << c.in;
}

TEST(PathCleanTest, TrimSpace) {
  EXPECT_EQ(TrimSpace(" \t a b \n"), "a b");
  EXPECT_EQ(TrimSpace("   "), "");
}

}  // namespace
}  // namespace kestrix::sbomencoder::cyclonedx::utils
