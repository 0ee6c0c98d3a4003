// Debian's installed gem specifications, as Ruby itself loads them, against a
// directory scan of the same folders (a copy of them taken by the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/analyzers/packageCollectors/proglang/gemspecCollector/gemspecCollector.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::proglang::gemspecCollector {
namespace {

const char* kRuby = "/usr/bin/ruby";

class GemspecRun : public testutil::ProgramRun {
 protected:
  GemspecRun() : ProgramRun("kx-gemspec-") {}

  // name@version -> licences, as Ruby loads every gemspec below dir; a
  // gem's list is a choice, one text joined with OR.
  static std::map<std::string, std::vector<std::string>> oracle(const std::string& dir) {
    std::string script = std::string(kRuby) +
                         " -e 'Dir.glob(ARGV[0] + \"/**/*.gemspec\").each { |f| s = Gem::Specification.load(f); "
                         "next unless s; puts ([s.name + \"@\" + s.version.to_s] + s.licenses).join(\" \") }' " +
                         testutil::ShellQuote(dir);
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(testutil::Capture(script));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string key, lic, choice;
      words >> key;
      std::vector<std::string> seen;
      while (words >> lic) {
        if (std::find(seen.begin(), seen.end(), lic) != seen.end()) continue;
        seen.push_back(lic);
        choice += (choice.empty() ? "" : " OR ") + lic;
      }
      if (!choice.empty()) out[key].push_back(choice);
      if (!key.empty()) out[key];
    }
    return out;
  }

  // The name@version of every gem component of a directory scan.
  std::set<std::string> scan(const std::string& dir) {
    std::set<std::string> got;
    if (Run("directory --path " + testutil::ShellQuote(dir) +
            " --scanners ruby-gemspec --collect-licenses --outfile out.json") != 0) {
      ADD_FAILURE() << Logs();
      return got;
    }
    std::ifstream in(dir_ / "out.json");
    auto doc = nlohmann::json::parse(in);
    for (const auto& c : doc.value("components", nlohmann::json::array())) {
      if (!c.value("purl", "").starts_with("pkg:gem/")) continue;
      got.insert(c.value("name", "") + "@" + c.value("version", ""));
    }
    return got;
  }
};

TEST_F(GemspecRun, SameGemsAsRubyLoads) {
  if (IsSkipped() || HasFatalFailure()) return;
  int n = 0;
  for (const std::string installed :
       {"/usr/share/rubygems-integration/all/specifications", "/usr/lib/ruby/gems/3.1.0/specifications"}) {
    if (!std::filesystem::exists(kRuby) || !std::filesystem::is_directory(installed)) {
      GTEST_SKIP() << "needs Debian's ruby and rake (scripts/install-deps.sh installs them)";
    }
    // A copy taken once: packages installed while the test runs change the
    // machine's folders between the oracle's read and the scan's.
    const std::string dir = (dir_ / ("copy" + std::to_string(n++)) / "specifications").string();
    std::filesystem::create_directories(std::filesystem::path(dir).parent_path());
    std::filesystem::copy(installed, dir, std::filesystem::copy_options::recursive);
    auto want = oracle(dir);
    ASSERT_FALSE(want.empty()) << "Ruby loaded no gemspec below " << dir;
    std::set<std::string> wantKeys;
    for (const auto& [k, _] : want) wantKeys.insert(k);
    EXPECT_EQ(scan(dir), wantKeys) << dir;

    // The licences as the collector reads them, file by file.
    auto host = os::testartifact::NewTestArtifact("/");
    std::map<std::string, std::vector<std::string>> got;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (e.path().extension() != ".gemspec") continue;
      for (const auto& p : Parse(*host, e.path().string(), {})) got[p.Name + "@" + p.Version] = p.Licenses;
    }
    EXPECT_EQ(got, want) << dir;
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gemspecCollector
