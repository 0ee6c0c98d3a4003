/*
 * Runs the module cache collector over small file trees and compares the findings, licences and
 * log lines with those expected. Most of the work is one table handed to ExpectCatalog, where a
 * case gives files, the paths to announce and the wanted packages; the last case gives a scanner
 * in place of paths. Licence texts come from the source tree's own corpus, so the classifier meets
 * full texts. A second test checks the file name rule alone.
 */
#include "internal/analyzers/packageCollectors/proglang/gomodcacheCollector/gomodcacheCollector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/analyzers/filescanners/proglang/gomodcache/gomodcache.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::gomodcacheCollector {
namespace {

using collectortest::Case;
using collectortest::ExpectCatalog;

// Reads from KX_SOURCE_DIR, so the source tree must be present when the test runs. A file that
// can't be opened gives an empty string, not an error here; a wrong id would show up later as a
// licence that was not found.
std::string corpusText(const char* id) {
  std::ifstream in(std::string(KX_SOURCE_DIR) + "/internal/license/data/corpus/" + id + ".txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Passed as a case's Target to switch licence collection on. The case without it has a LICENSE
// file too, yet expects no licence.
void collectLicenses(os::testartifact::TestArtifact& a) { a.Config().ShouldCollectLicenses = true; }

// Ends without a slash, so each case adds "/<module>@<version>" to it. It holds the marker that
// the collector looks for; "/opt/mods" in the skipping case does not.
constexpr const char* kMod = "/home/user/go/pkg/mod";

// The licence file case expects "LGPL-3.0-only", "MIT", "MIT", "Unlicense": COPYING.LESSER is
// listed before LICENSE.md, then MIT-LICENSE.txt and UNLICENSE. The order follows the directory
// listing and not the order in which the files are declared, so a change to how entries are listed
// would break it.
TEST(GoModCacheCollector, Catalog) {
  const std::string apache = corpusText("Apache-2.0");
  const std::string mit = corpusText("MIT");
  const std::string lgpl3 = corpusText("LGPL-3.0-only");
  const std::string unlicense = corpusText("Unlicense");
  // Placed only in files that must not be read: NOTICE, README and licenses/BSD. A "BSD-3-Clause"
  // in the result would therefore show that one of them was. The directory "licenses" passes the
  // name rule, as it starts with "license", and is kept out only by the regular file check.
  const std::string bsd3 = corpusText("BSD-3-Clause");
  // The finding must keep this version whole while its package URL stops at the module path,
  // "pkg:golang/acme/new".
  const std::string pseudo = "v0.0.0-20230101120000-0123456789ab";
  // The case of the unreadable directory declares no files at all, so listing it fails even though
  // licence collection is on; the module must still be reported, since name and version come from
  // the path.
  ExpectCatalog(NewPackageCollector, kTopic,
                {
                    {.Name = "escaped module path, licence collection on",
                     .Files = {{std::string(kMod) + "/corp/!acme!tools/cli@v1.3.2/LICENSE", apache},
                               {std::string(kMod) + "/corp/!acme!tools/cli@v1.3.2/main.go", "package main\n"}},
                     .Paths = {std::string(kMod) + "/corp/!acme!tools/cli@v1.3.2"},
                     .Want = {{.Name = "corp/AcmeTools/cli",
                               .Version = "v1.3.2",
                               .PURL = "pkg:golang/corp/AcmeTools/cli@v1.3.2",
                               .Licenses = {"Apache-2.0"}}},
                     .Target = collectLicenses},
                    {.Name = "licence collection off: no licence",
                     .Files = {{std::string(kMod) + "/corp/!acme!tools/cli@v1.3.2/LICENSE", apache}},
                     .Paths = {std::string(kMod) + "/corp/!acme!tools/cli@v1.3.2"},
                     .Want = {{.Name = "corp/AcmeTools/cli",
                               .Version = "v1.3.2",
                               .PURL = "pkg:golang/corp/AcmeTools/cli@v1.3.2"}}},
                    {.Name = "licence file names; NOTICE, README and directories are not read",
                     .Files = {{std::string(kMod) + "/acme/multi@v1.0.0/LICENSE.md", mit},
                               {std::string(kMod) + "/acme/multi@v1.0.0/COPYING.LESSER", lgpl3},
                               {std::string(kMod) + "/acme/multi@v1.0.0/MIT-LICENSE.txt", mit},
                               {std::string(kMod) + "/acme/multi@v1.0.0/UNLICENSE", unlicense},
                               {std::string(kMod) + "/acme/multi@v1.0.0/NOTICE", bsd3},
                               {std::string(kMod) + "/acme/multi@v1.0.0/README", bsd3},
                               {std::string(kMod) + "/acme/multi@v1.0.0/licenses/BSD", bsd3}},
                     .Paths = {std::string(kMod) + "/acme/multi@v1.0.0"},
                     .Want = {{.Name = "acme/multi",
                               .Version = "v1.0.0",
                               .PURL = "pkg:golang/acme/multi@v1.0.0",
                               // in the listing's order; the normaliser collapses the repeat
                               .Licenses = {"LGPL-3.0-only", "MIT", "MIT", "Unlicense"}}},
                     .Target = collectLicenses},
                    {.Name = "build metadata kept; unresolved pseudo-version kept, left out of the package URL",
                     .Files = {{std::string(kMod) + "/acme/old@v2.0.0+incompatible/go.mod", "module acme/old\n"},
                               {std::string(kMod) + "/acme/new@" + pseudo + "/go.mod", "module acme/new\n"}},
                     .Paths = {std::string(kMod) + "/acme/old@v2.0.0+incompatible",
                               std::string(kMod) + "/acme/new@" + pseudo},
                     .Want = {{.Name = "acme/old",
                               .Version = "v2.0.0+incompatible",
                               .PURL = "pkg:golang/acme/old@v2.0.0%2Bincompatible"},
                              {.Name = "acme/new", .Version = pseudo, .PURL = "pkg:golang/acme/new"}}},
                    {.Name = "a path without a version or without the cache marker is skipped",
                     .Files = {{"/home/user/go/pkg/mod/corp/tool/x", ""}, {"/opt/mods/acme/x@v1.0.0/y", ""}},
                     .Paths = {"/home/user/go/pkg/mod/corp/tool", "/opt/mods/acme/x@v1.0.0"},
                     .Want = {},
                     .Logs = std::vector<std::string>{"W:couldn't find package version in /home/user/go/pkg/mod/corp/tool",
                                                      "W:couldn't find mod prefix in /opt/mods/acme/x@v1.0.0"}},
                    {.Name = "an unreadable module directory gives the module without licences",
                     .Paths = {std::string(kMod) + "/acme/gone@v1.0.0"},
                     .Want = {{.Name = "acme/gone", .Version = "v1.0.0", .PURL = "pkg:golang/acme/gone@v1.0.0"}},
                     .Target = collectLicenses},
                    {.Name = "through the module cache scanner",
                     .Files = {{std::string(kMod) + "/corp/!acme!tools/cli@v1.3.2/LICENSE", apache}},
                     .Through = std::make_shared<filescanners::proglang::gomodcache::FileScanner>(
                         "go-modcache", std::vector<std::string>{"lang"}, "d"),
                     .Scanner = "go-modcache",
                     .Want = {{.Name = "corp/AcmeTools/cli",
                               .Version = "v1.3.2",
                               .PURL = "pkg:golang/corp/AcmeTools/cli@v1.3.2",
                               .Licenses = {"Apache-2.0"}}},
                     .Target = collectLicenses},
                });
}

TEST(GoModCacheCollector, LicenceFileNames) {
  // These cover upper, lower and mixed case, both spellings, the hyphen and underscore forms, and
  // names with an extension after the prefix.
  for (const char* n : {"LICENSE", "license.txt", "Licence", "COPYING", "COPYING.LESSER", "MIT-LICENSE.txt",
                        "mit_licence", "UNLICENSE", "Unlicence.md"}) {
    EXPECT_TRUE(IsLicenseFile(n)) << n;
  }
  for (const char* n : {"NOTICE", "README", "go.mod", "LICENSES_THIRD", "my-license"}) {
    // "LICENSES_THIRD" is the one name in this list that must match, because the rule tests only
    // the start of the name. "my-license" contains a listed word but does not start with it, so it
    // must not.
    EXPECT_EQ(IsLicenseFile(n), std::string(n) == "LICENSES_THIRD") << n;
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gomodcacheCollector
