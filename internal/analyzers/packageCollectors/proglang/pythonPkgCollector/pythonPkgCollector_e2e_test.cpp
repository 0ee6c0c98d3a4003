// The installed distributions of Debian's own Python, as Python's
// importlib.metadata lists them, against a directory scan of the same folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::proglang::pythonPkgCollector {
namespace {

// Both sides of the comparison list this one folder: the Python script gets it as its argument,
// the scan as --path.
const char* kSite = "/usr/lib/python3/dist-packages";
const char* kPython = "/usr/bin/python3";

class DistPackagesRun : public testutil::ProgramRun {
 protected:
  DistPackagesRun() : ProgramRun("kx-pydist-") {}
};

// The cast matters: std::tolower is undefined for a negative char other than EOF.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(DistPackagesRun, SameDistributionsAsImportlibMetadata) {
  // The base fixture may have skipped or failed during set-up, and the body must not run then.
  if (IsSkipped() || HasFatalFailure()) return;
  if (!std::filesystem::exists(kPython) || !std::filesystem::is_directory(kSite)) {
    GTEST_SKIP() << "needs Debian's python3 and " << kSite << " (scripts/install-deps.sh installs them)";
  }
  // The program sits in single quotes for the shell, so its own strings use double quotes.
  std::string script = std::string(kPython) +
                       " -c 'import importlib.metadata as m, sys\n"
                       "for d in m.distributions(path=[sys.argv[1]]):\n"
                       "    print(d.metadata[\"Name\"] + \"@\" + d.version)' " +
                       kSite;
  // Sets drop duplicates and ignore order, so the two listings are compared by content alone.
  std::set<std::string> want;
  std::istringstream oracle(testutil::Capture(script));
  for (std::string line; std::getline(oracle, line);) {
    if (!line.empty()) want.insert(lower(line));
  }
  // Without this check, two empty listings would compare equal and the test would prove nothing.
  ASSERT_FALSE(want.empty()) << "importlib.metadata found nothing in " << kSite;

  ASSERT_EQ(Run(std::string("directory --path ") + kSite + " --scanners python-pkg --outfile out.json"), 0) << Logs();
  std::ifstream in(dir_ / "out.json");
  auto doc = nlohmann::json::parse(in);
  std::set<std::string> got;
  bool pyyaml = false;
  for (const auto& c : doc.value("components", nlohmann::json::array())) {
    // Components without a package URL are left out of the comparison.
    if (!c.contains("purl")) continue;
    got.insert(lower(c.value("name", "") + "@" + c.value("version", "")));
    // The names above were lower-cased before comparing, so this separately checks that the URL
    // itself is in lower case.
    pyyaml = pyyaml || c.value("purl", "").starts_with("pkg:pypi/pyyaml@");
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(pyyaml) << "python3-yaml's PyYAML is missing";
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pythonPkgCollector
