/*
 * Checks that the three sort functions give one fixed order of findings however the findings were
 * pushed. Package findings are built by Pkg and compared through Label, which flattens a finding
 * to one text, so a failed comparison shows readable lines. The largest test sorts first and
 * de-duplicates second, because among duplicates the finding that stands first is expected to
 * stay. The Docker and certificate tests run one list forwards and reversed and expect the same
 * result from both.
 */
#include "internal/postprocess/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "internal/findingFactory/findingFactory.h"
#include "internal/findings/dockerchecks/dockerchecks.h"
#include "internal/postprocess/dedup.h"

namespace kestrix::postprocess {
namespace {

using findings::PackageFindingPtr;
using properties::Prefixed;

// An empty type leaves the package URL unset, which the lua findings and the one without a
// collector rely on. The scanner comes last so that most callers can leave it at its default.
PackageFindingPtr Pkg(const std::string& collector, const std::string& sourcePath, const std::string& type,
                      const std::string& name, const std::string& version = "1",
                      const std::string& scanner = "scanner") {
  auto f = findingFactory::NewPackageFinding(name, "library");
  f->SetVersion(version);
  if (!type.empty()) f->SetPURL(packageurl::NewPackageURL(type, "", name, version));
  f->AppendSourceProperties(scanner, collector, sourcePath, false);
  return f;
}

// A finding's text for comparisons: what tells the test's findings apart.
std::string Label(const findings::PackageFinding& f) {
  std::string s = f.GetPropertyValue(Prefixed("source_package_collector")) + "|" +
                  f.GetPropertyValue(Prefixed("source_path")) + "|" + f.GetName() + "@" + f.GetVersion() + "|" +
                  f.GetPropertyValue(Prefixed("source_file_scanner"));
  // Licences and nested packages add a part only when present, so a kept duplicate shows by its
  // tail which of the two it was: "|MIT" or "|BSD".
  for (const auto& l : f.GetLicenseTexts()) s += "|" + l;
  for (const auto& n : f.GetNestedPackages()) s += "|nested " + n->GetName() + "@" + n->GetVersion();
  return s;
}

std::vector<std::string> Labels(const std::vector<PackageFindingPtr>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(Label(*f));
  return out;
}

// The seven findings are listed out of order on purpose. An empty collector sorts before "dpkg",
// and its empty source path is expected to read back as ".". The two wheel findings differ in the
// scanner alone, so "egg-scanner" must move ahead of "wheel-scanner", while zlib stays before bash
// because no sort key tells them apart.
TEST(OrderPackageFindings, CollectorThenSourcePathThenScanner) {
  std::vector<PackageFindingPtr> list = {
      Pkg("python", "/b/METADATA", "pypi", "six"),
      Pkg("dpkg", "/var/lib/dpkg/status", "deb", "zlib"),
      Pkg("python", "/a/METADATA", "pypi", "wheel", "1", "wheel-scanner"),
      Pkg("python", "/a/METADATA", "pypi", "wheel", "1", "egg-scanner"),
      Pkg("dpkg", "/var/lib/dpkg/status", "deb", "bash"),
      Pkg("npm", "/app/package-lock.json", "npm", "left-pad"),
      Pkg("", "", "", "no-collector"),
  };
  OrderPackageFindings(list);
  EXPECT_EQ(Labels(list), (std::vector<std::string>{
                              "|.|no-collector@1|scanner",
                              // One file's packages keep the file's order.
                              "dpkg|/var/lib/dpkg/status|zlib@1|scanner",
                              "dpkg|/var/lib/dpkg/status|bash@1|scanner",
                              "npm|/app/package-lock.json|left-pad@1|scanner",
                              "python|/a/METADATA|wheel@1|egg-scanner",
                              "python|/a/METADATA|wheel@1|wheel-scanner",
                              "python|/b/METADATA|six@1|scanner",
                          }));
}

TEST(OrderPackageFindings, RankComesFirst) {
  std::vector<PackageFindingPtr> list = {
      Pkg("a", "/x", "npm", "first", "2"),
      Pkg("b", "/x", "npm", "second", "1"),
      Pkg("a", "/x", "npm", "third", "1"),
  };
  // The comparison turns into rank 1 for version "2" and rank 0 for the others. "first" therefore
  // goes last although its collector "a" sorts before "b"; the two findings of rank 0 then fall
  // back to the collector order.
  OrderPackageFindings(list, [](const findings::PackageFinding& f) -> std::size_t { return f.GetVersion() == "2"; });
  EXPECT_EQ(Labels(list), (std::vector<std::string>{"a|/x|third@1|scanner", "b|/x|second@1|scanner",
                                                    "a|/x|first@2|scanner"}));
}

// Collectors push in any order, and two scanners may hand one file to one
// collector: every order of the pushes gives the same kept findings in the
// same order, also where duplicates differ in what they carry beside their
// identity.
TEST(OrderPackageFindings, PushOrderDoesNotChangeWhatIsKept) {
  auto withLicence = [](PackageFindingPtr f, const std::string& l) {
    f->AppendLicense({l});
    return f;
  };
  // The nested package differs in version between the two lua findings, so the label tells which
  // parent was kept although both parents have the same name and version.
  auto withNested = [](PackageFindingPtr f, const std::string& v) {
    f->AppendNestedPackage({Pkg("lua", "/opt/app/lib", "", "lib", v)});
    return f;
  };
  // Each inner list is one push whose own order is kept; only the pushes change places. The eight
  // findings hold three duplicate pairs: six, app and a.
  const std::vector<std::vector<PackageFindingPtr>> pushes = {
      {withLicence(Pkg("python", "/a/METADATA", "pypi", "six", "1", "dist-info"), "MIT")},
      {withLicence(Pkg("python", "/a/METADATA", "pypi", "six", "1", "egg-info"), "BSD")},
      {Pkg("dpkg", "/var/lib/dpkg/status", "deb", "zlib"), Pkg("dpkg", "/var/lib/dpkg/status", "deb", "bash")},
      {withNested(Pkg("lua", "/opt/app", "", "app", "3", "one"), "1")},
      {withNested(Pkg("lua", "/opt/app", "", "app", "3", "two"), "2")},
      {Pkg("npm", "/app/package-lock.json", "npm", "a"), Pkg("npm", "/app/package-lock.json", "npm", "a")},
  };
  // std::next_permutation reaches every order only when it starts from the ascending one, hence
  // the filling with 0 to 5.
  std::vector<std::size_t> perm(pushes.size());
  for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
  // Five of the eight findings remain. "dist-info" sorts before "egg-info", so six keeps MIT, and
  // "one" sorts before "two", so app keeps the nested version 1.
  const std::vector<std::string> want = {
      "dpkg|/var/lib/dpkg/status|zlib@1|scanner", "dpkg|/var/lib/dpkg/status|bash@1|scanner",
      "lua|/opt/app|app@3|one|nested lib@1",       "npm|/app/package-lock.json|a@1|scanner",
      "python|/a/METADATA|six@1|dist-info|MIT",
  };
  int orders = 0;
  do {
    std::vector<PackageFindingPtr> list;
    // This copies pointers, so the rounds share the findings themselves. A change made to a
    // finding in one round would show in the labels of the next.
    for (std::size_t i : perm) list.insert(list.end(), pushes[i].begin(), pushes[i].end());
    OrderPackageFindings(list);
    // Both are new in each round, so that nothing recorded for an earlier push order can decide
    // what is kept in this one.
    SeenKeys seen;
    ArtifactTable table;
    deduplicateInPlace(list, seen, table);
    ASSERT_EQ(Labels(list), want) << "push order " << orders;
    ++orders;
  } while (std::next_permutation(perm.begin(), perm.end()));
  // Six pushes have 6! = 720 orders; the count proves that the loop went through all of them.
  EXPECT_EQ(orders, 720);
}

TEST(OrderPackageFindings, EmptyAndSingleLists) {
  std::vector<PackageFindingPtr> none;
  OrderPackageFindings(none);
  EXPECT_TRUE(none.empty());
  std::vector<PackageFindingPtr> one = {Pkg("a", "/x", "npm", "p")};
  // The address is compared after sorting, which shows that the very same object is still in the
  // list and not an equal copy.
  const auto* kept = one[0].get();
  OrderPackageFindings(one);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].get(), kept);
}

// "Dockerfile" comes before "b/Dockerfile" because a capital D has a lower byte value than a small
// b. D3 and D9 share file and line, so the check decides between them.
TEST(OrderDockerFindings, ByFileThenLinesThenCheck) {
  auto docker = [](const std::string& file, const std::string& lines, const std::string& id) {
    auto f = std::make_shared<findings::dockerchecks::DockerFinding>();
    f->SetFile(file);
    f->SetLineNumbers(lines);
    f->SetEnrichmentID(id);
    return f;
  };
  // The second round feeds the reversed list, so a sort that merely left ties in their input order
  // would fail in one of the two rounds.
  for (int round = 0; round < 2; ++round) {
    std::vector<findings::DockerFindingPtr> list = {docker("b/Dockerfile", "3", "D1"), docker("Dockerfile", "7", "D2"),
                                                    docker("Dockerfile", "1", "D9"), docker("Dockerfile", "1", "D3")};
    if (round == 1) std::reverse(list.begin(), list.end());
    OrderDockerFindings(list);
    std::vector<std::string> got;
    for (const auto& f : list) got.push_back(f->GetFile() + ":" + f->GetLineNumbers() + ":" + f->GetEnrichmentID());
    EXPECT_EQ(got, (std::vector<std::string>{"Dockerfile:1:D3", "Dockerfile:1:D9", "Dockerfile:7:D2",
                                             "b/Dockerfile:3:D1"}));
  }
}

TEST(OrderCertificateFindings, ByPathThenValidity) {
  auto cert = [](const std::string& path, int days) {
    auto f = findingFactory::NewCertificateFinding(path);
    f->SetNotValidAfter(findings::Time(std::chrono::days(days)));
    return f;
  };
  for (int round = 0; round < 2; ++round) {
    std::vector<findings::CertificateFindingPtr> list = {cert("/etc/ssl/b.pem", 1), cert("/etc/ssl/a.pem", 9),
                                                         cert("/etc/ssl/a.pem", 2)};
    if (round == 1) std::reverse(list.begin(), list.end());
    OrderCertificateFindings(list);
    std::vector<std::string> got;
    for (const auto& f : list) {
      got.push_back(f->GetPath() + ":" + std::to_string(f->GetNotValidAfter()->time_since_epoch().count()));
    }
    // The counts are seconds: 2 days are 172800, 9 days 777600 and 1 day 86400. b.pem has the
    // earliest date and still comes last, since the path outweighs the validity.
    EXPECT_EQ(got,
              (std::vector<std::string>{"/etc/ssl/a.pem:172800", "/etc/ssl/a.pem:777600", "/etc/ssl/b.pem:86400"}));
  }
}

}  // namespace
}  // namespace kestrix::postprocess
