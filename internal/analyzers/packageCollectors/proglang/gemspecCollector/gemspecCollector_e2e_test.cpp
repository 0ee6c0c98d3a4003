// Debian's installed gem specifications, as Ruby itself loads them, against a
// directory scan of the same folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::proglang::gemspecCollector {
namespace {

const char* kRuby = "/usr/bin/ruby";

class GemspecRun : public testutil::ProgramRun {
 protected:
  GemspecRun() : ProgramRun("kx-gemspec-") {}

  // name@version -> licences, as Ruby loads every gemspec below dir.
  static std::map<std::string, std::vector<std::string>> oracle(const std::string& dir) {
    std::string script = std::string(kRuby) +
                         " -e 'Dir.glob(ARGV[0] + \"/**/*.gemspec\").each { |f| s = Gem::Specification.load(f); "
                         "next unless s; puts ([s.name + \"@\" + s.version.to_s] + s.licenses).join(\" \") }' " +
                         testutil::ShellQuote(dir);
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(testutil::Capture(script));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string key, lic;
      words >> key;
      while (words >> lic) out[key].push_back(lic);
      if (!key.empty()) out[key];
    }
    return out;
  }

  // name@version -> the licence text of the component, from the document.
  std::map<std::string, std::string> scan(const std::string& dir) {
    std::map<std::string, std::string> got;
    if (Run("directory --path " + testutil::ShellQuote(dir) +
            " --scanners ruby-gemspec --collect-licenses --outfile out.json") != 0) {
      ADD_FAILURE() << Logs();
      return got;
    }
    std::ifstream in(dir_ / "out.json");
    auto doc = nlohmann::json::parse(in);
    for (const auto& c : doc.value("components", nlohmann::json::array())) {
      if (!c.value("purl", "").starts_with("pkg:gem/")) continue;
      std::string key = c.value("name", "") + "@" + c.value("version", "");
      got[key] = c.contains("licenses") ? c["licenses"].dump() : "";
    }
    return got;
  }
};

TEST_F(GemspecRun, SameGemsAsRubyLoads) {
  if (IsSkipped() || HasFatalFailure()) return;
  for (const std::string dir : {"/usr/share/rubygems-integration/all/specifications", "/usr/lib/ruby/gems/3.1.0/specifications"}) {
    if (!std::filesystem::exists(kRuby) || !std::filesystem::is_directory(dir)) {
      GTEST_SKIP() << "needs Debian's ruby and rake (scripts/install-deps.sh installs them)";
    }
    auto want = oracle(dir);
    ASSERT_FALSE(want.empty()) << "Ruby loaded no gemspec below " << dir;
    auto got = scan(dir);
    std::set<std::string> wantKeys, gotKeys;
    for (const auto& [k, _] : want) wantKeys.insert(k);
    for (const auto& [k, _] : got) gotKeys.insert(k);
    EXPECT_EQ(gotKeys, wantKeys) << dir;
    for (const auto& [key, licenses] : want) {
      for (const auto& l : licenses) EXPECT_NE(got[key].find(l), std::string::npos) << key << " lacks " << l << ": " << got[key];
    }
  }
}

TEST_F(GemspecRun, RakeIsMIT) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string dir = "/usr/share/rubygems-integration/all/specifications";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "needs Debian's rake (scripts/install-deps.sh)";
  ASSERT_EQ(Run("directory --path " + dir + " --scanners ruby-gemspec --collect-licenses --outfile out.json"), 0) << Logs();
  std::ifstream in(dir_ / "out.json");
  auto doc = nlohmann::json::parse(in);
  bool found = false;
  for (const auto& c : doc["components"]) {
    if (!c.value("purl", "").starts_with("pkg:gem/rake@")) continue;
    found = true;
    EXPECT_NE(c.value("licenses", nlohmann::json::array()).dump().find("\"MIT\""), std::string::npos) << c.dump();
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gemspecCollector
