// Debian's mediawiki ships Composer's vendor/composer/installed.json and
// vendor/composer.lock: the packages of a directory scan against Python's
// reading of the same two files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/analyzers/packageCollectors/proglang/php/php.h"
#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::proglang::php {
namespace {

// Where scripts/install-deps.sh keeps the Debian packages whose files the
// tests use as samples.
std::string debsDir() {
  // A variable that is set but empty counts as unset, and the next place is tried.
  if (const char* d = std::getenv("KESTRIX_DEBS_DIR"); d && *d) return d;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c) return std::string(c) + "/quillan-kestrix/debs";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/quillan-kestrix/debs";
}

std::string findDeb(const std::string& package) {
  // With the error code, a directory that can't be opened gives an empty loop instead of an
  // exception, so the caller sees "" and skips the test.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(debsDir(), ec)) {
    std::string name = e.path().filename().string();
    // The underscore ends the package name in a .deb file name, so "mediawiki" doesn't match a
    // file starting with "mediawiki-".
    if (name.starts_with(package + "_") && name.ends_with(".deb")) return e.path().string();
  }
  return "";
}

// Adds only its own name prefix to the base fixture, from which the test takes Run, Logs and dir_.
class ComposerRun : public testutil::ProgramRun {
 protected:
  ComposerRun() : ProgramRun("kx-composer-") {}
};

// Checks the collector twice against Python: first names, versions and development marks through
// the whole program, then licences through Parse directly.
TEST_F(ComposerRun, MediawikiVendorPackages) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string deb = findDeb("mediawiki");
  if (deb.empty() || !testutil::HaveTool("dpkg-deb") || !testutil::HaveTool("python3")) {
    GTEST_SKIP() << "needs Debian's mediawiki package in " << debsDir() << " (scripts/install-deps.sh fetches it)";
  }
  testutil::TempDir tree("kx-composer-tree-");
  const std::string vendor = "./usr/share/mediawiki/vendor/";
  // Only the two Composer files are unpacked, so nothing else from the package can add components.
  // The leading "./" matches the way member names are written in the archive.
  ASSERT_EQ(testutil::Sh("dpkg-deb --fsys-tarfile " + testutil::ShellQuote(deb) + " | tar -x -C " +
                         testutil::ShellQuote(tree.path()) + " " + vendor + "composer/installed.json " + vendor +
                         "composer.lock"),
            0);

  // "name@version" plus " dev" for development packages, as Python reads them.
  std::string oracle = R"(import json, sys
def strip(v): return v[1:] if v.startswith('v') else v
for path, sections in ((sys.argv[1], (('packages', ''), ('packages-dev', ' dev'))),
                       (sys.argv[2], (('packages', ''),))):
    doc = json.load(open(path))
    for key, mark in sections:
        for p in (doc if isinstance(doc, list) else doc.get(key, [])):
            if p.get('name') and p.get('version'):
                print(p['name'] + '@' + strip(p['version']) + mark)
)";
  std::string base = tree.path() + "/usr/share/mediawiki/vendor/";
  // Both files can list the same package at the same version; as sets, want and got hold such a
  // row once, and the order of the output doesn't matter.
  std::set<std::string> want;
  std::istringstream rows(testutil::Capture("python3 -c " + testutil::ShellQuote(oracle) + " " +
                                            testutil::ShellQuote(base + "composer.lock") + " " +
                                            testutil::ShellQuote(base + "composer/installed.json")));
  for (std::string line; std::getline(rows, line);) want.insert(line);
  // Guards the comparison below: if Python printed nothing, two empty sets would compare equal and
  // the test would prove nothing.
  ASSERT_GT(want.size(), 20u);

  ASSERT_EQ(Run("directory --path " + testutil::ShellQuote(tree.path()) +
                " --scanners php --collect-licenses --outfile out.json"),
            0)
      << Logs();
  std::ifstream in(dir_ / "out.json");
  auto doc = nlohmann::json::parse(in);
  std::set<std::string> got;
  for (const auto& c : doc.value("components", nlohmann::json::array())) {
    std::string purl = c.value("purl", "");
    // The output may hold components of other kinds; only Composer package URLs are compared.
    if (!purl.starts_with("pkg:composer/")) continue;
    got.insert(c.value("name", "") + "@" + c.value("version", "") +
               (purl.find("dev_dependency=true") != std::string::npos ? " dev" : ""));
  }
  EXPECT_EQ(got, want);

  // Licences as the collector reads them, against Python's reading.
  std::string licences = R"(import json, sys
for path in sys.argv[1:]:
    doc = json.load(open(path))
    pkgs = doc if isinstance(doc, list) else doc.get('packages', []) + doc.get('packages-dev', [])
    for p in pkgs:
        if p.get('name') and p.get('version'):
            lic = []
            for l in p.get('license', []):
                if isinstance(l, str) and l.strip() and l.strip() not in lic: lic.append(l.strip())
            print(path + ' ' + p['name'] + ' ' + ' OR '.join(lic))
)";
  // These rows start with the file's path, so the same package in both files is checked once for
  // each of them.
  std::set<std::string> wantLic, gotLic;
  std::istringstream lrows(testutil::Capture("python3 -c " + testutil::ShellQuote(licences) + " " +
                                             testutil::ShellQuote(base + "composer.lock") + " " +
                                             testutil::ShellQuote(base + "composer/installed.json")));
  for (std::string line; std::getline(lrows, line);) wantLic.insert(line);
  // Rooted at "/", so the full paths of the unpacked files can be passed to Parse as they are.
  auto host = os::testartifact::NewTestArtifact("/");
  for (const std::string& f : {base + "composer.lock", base + "composer/installed.json"}) {
    for (const auto& p : Parse(*host, f, {})) {
      std::string l;
      // Python joins the choices with " OR ", as the collector should within a single text. Were
      // Parse to return several texts, the comma would make the row differ and the test fail. A
      // package without licences gives a row ending in a blank on both sides.
      for (const auto& x : p.Licenses) l += (l.empty() ? "" : ",") + x;
      gotLic.insert(f + " " + p.Name + " " + l);
    }
  }
  EXPECT_EQ(gotLic, wantLic);
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::php
