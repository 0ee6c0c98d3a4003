// The scanner table, the example and plug-in texts, the plug-in test report,
// the banner and the logged argument vector.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "internal/cli/cli.h"
#include "internal/cli/table.h"

namespace kestrix::cli {
namespace {

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

TEST(Table, SmallTableLayout) {
  Table t(120);
  t.SetHeader({"NAME", "GROUPS"});
  t.Append({"binaries", "binary\npkg-scanner"});
  t.Append({"dpkg", "os"});
  EXPECT_EQ(t.Render(),
            "+----------+-------------+\n"
            "|   NAME   |   GROUPS    |\n"
            "+----------+-------------+\n"
            "| binaries | binary      |\n"
            "|          | pkg-scanner |\n"
            "+----------+-------------+\n"
            "| dpkg     | os          |\n"
            "+----------+-------------+\n");
}

TEST(Table, WrapsAtWordsToFitTheWidth) {
  Table t(60);
  t.SetHeader({"SCANNER NAME", "DESCRIPTION"});
  std::string desc = "Scans packages installed with the package manager of a very long named distribution family";
  t.Append({"alpine-apk", desc});
  t.Append({"x", "short"});
  std::string out = t.Render();
  auto ls = lines(out);
  std::string words;
  for (const auto& l : ls) {
    EXPECT_LE(l.size(), 60u) << l;
    if (l.rfind("| alpine-apk", 0) == 0 || l.rfind("|            ", 0) == 0) {
      std::string cell = l.substr(l.find('|', 1) + 2);
      cell = cell.substr(0, cell.find_last_not_of(" |") + 1);
      words += (words.empty() ? "" : " ") + cell;
    }
  }
  EXPECT_EQ(words, desc) << "no word is cut or lost\n" << out;
  EXPECT_EQ(std::count(ls.begin(), ls.end(), ls.front()), 4) << "borders: top, below header, after each row";
}

TEST(Table, CutsAWordLongerThanTheColumn) {
  Table t(20);
  t.Append({"abcdefghijklmnopqrstuvwxyz"});
  for (const auto& l : lines(t.Render())) EXPECT_LE(l.size(), 20u) << l;
}

TEST(PluginUsage, ExactText) {
  EXPECT_EQ(pluginUsage("plugin", ""),
            "usage: " + programName() +
                " plugin <command> [<args>]\n"
                "\n"
                "Develop, test, and validate Lua plugins\n"
                "\n"
                "commands:\n"
                "  new     Create a new Lua plugin project with discovery, collection, tests, and IDE support\n"
                "  test    Run *_test.lua files co-located with plugin init.lua files\n"
                "\n"
                "common arguments:\n"
                "  -v, --verbose      Enable verbose output (show files created, test names, etc.)\n"
                "\n"
                "new arguments:\n"
                "  --name             Plugin name (identifies the software ecosystem your plugin will inventory)\n"
                "  --platform         Target platform: cross-platform, linux, windows, macos\n"
                "  --category         Plugin category: extra-ecosystems, proglang, os\n"
                "  --path             Output directory for the plugin project\n"
                "  --with-overrides   Include all optional override functions in templates\n"
                "  --with-example     Include a working example plugin with test data and passing tests\n"
                "\n"
                "test arguments:\n"
                "  --path         File path to plugin directory [required]\n"
                "  --run          Regex pattern to filter test names\n"
                "  --fail-fast    Stop running tests after the first failure\n");
  EXPECT_EQ(pluginUsage("plugin", "oops").rfind("oops\n\nusage: ", 0), 0u);
}

TEST(Examples, NineteenNumberedItems) {
  std::string text = exampleText();
  ASSERT_EQ(text.rfind("\n\n1. Generate SBOM from a container image:\n", 0), 0u);
  auto ls = lines(text.substr(2));
  int item = 0;
  bool expectTitle = true;
  for (const auto& l : ls) {
    if (l.empty()) {
      expectTitle = true;
      continue;
    }
    if (expectTitle) {
      ++item;
      EXPECT_EQ(l.rfind(std::to_string(item) + ". ", 0), 0u) << l;
      expectTitle = false;
      continue;
    }
    EXPECT_TRUE(l.rfind("    ", 0) == 0 || l.rfind("   ", 0) == 0) << "indented: " << l;
  }
  EXPECT_EQ(item, 19);
  EXPECT_TRUE(std::regex_search(text, std::regex("alpine@sha256:[0-9a-f]{64}\n")));
  EXPECT_NE(text.find("15. Get quillan-kestrix version:\n    ./quillan-kestrix --version\n"), std::string::npos);
  EXPECT_NE(text.back(), '\n') << "the final line break is added when printed";
}

TEST(PluginTestReport, Outcomes) {
  using luaplugin::luatest::CLIResult;
  PluginTestReport failed = reportPluginTests(CLIResult{5, 2, {{"a", "x"}, {"b", "y"}}});
  EXPECT_EQ(failed.out, "FAIL: 5/7 tests passed\n");
  EXPECT_EQ(failed.err, "");
  EXPECT_EQ(failed.status, 1);
  PluginTestReport ok = reportPluginTests(CLIResult{3, 0, {}});
  EXPECT_EQ(ok.out, "ok\t3 tests passed\n");
  EXPECT_EQ(ok.status, 0);
  PluginTestReport err = reportPluginTests(Error::New("resolving plugin dir: no such directory"));
  EXPECT_EQ(err.out, "");
  EXPECT_EQ(err.err, "FAIL: resolving plugin dir: no such directory\n");
  EXPECT_EQ(err.status, 1);
}

TEST(Banner, ProductVersionPlatformAndYear) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string b = bannerText();
  EXPECT_EQ(b.rfind("quillan-kestrix v1.16.0 - linux amd64 - ", 0), 0u) << b;
  EXPECT_NE(b.find(std::to_string(tm.tm_year + 1900)), std::string::npos) << b;
  EXPECT_EQ(version(), "1.16.0");
}

TEST(MaskSecrets, PasswordLikeValuesNeverReachTheLog) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(maskSecrets({"prog", "container", "--password", "hunter2", "--registry-token=abc", "-p", "pw",
                         "QUILLAN_KESTRIX_PASSWORD=s3cret", "--image", "x", "-u", "bob"}),
            (Args{"prog", "container", "--password", "********", "--registry-token=********", "-p", "********",
                  "QUILLAN_KESTRIX_PASSWORD=********", "--image", "x", "-u", "bob"}));
  EXPECT_EQ(maskSecrets({"prog", "--password"}), (Args{"prog", "--password"}));
  EXPECT_EQ(maskSecrets({"prog", "directory", "--path", "./passwords"}),
            (Args{"prog", "directory", "--path", "./passwords"}));
}

TEST(MaskSecrets, TheUserInfoOfURLsAndReferencesIsMasked) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://bob:SECRET@host/x:1", "https://bob:xxxxx@host/x:1"},
      {"--image=oci://TOKEN@registry.example:5000/app", "--image=oci://xxxxx@registry.example:5000/app"},
      {"https://host/x@sha256:abc", "https://host/x@sha256:abc"},
      {"a://u:p@h b://v:q@i?x@y", "a://u:xxxxx@h b://v:xxxxx@i?x@y"},
      {"bob@host:/path", "bob@host:/path"},
      {"https://", "https://"},
      // The container code's schemeless forms.
      {"alice:S3cr3t@host/x:1", "alice:xxxxx@host/x:1"},
      {"//alice:S3cr3t@host/x:1", "//alice:xxxxx@host/x:1"},
      {"--image=alice:S3cr3t@127.0.0.1:5000/x:1", "--image=alice:xxxxx@127.0.0.1:5000/x:1"},
      {"TOKEN@registry.example/app:1", "xxxxx@registry.example/app:1"},
      {"https://alice:p@ss@host/x", "https://alice:xxxxxxxxxx@host/x"},
      {"--scan-sbom-endpoint=https://bob:pw@scan.example/v1", "--scan-sbom-endpoint=https://bob:xxxxx@scan.example/v1"},
      // What is no user-info stays as it is.
      {"alpine@sha256:" + std::string(64, 'a'), "alpine@sha256:" + std::string(64, 'a')},
      {"pkg:npm/left-pad@1.3.0", "pkg:npm/left-pad@1.3.0"},
      {"/app/node_modules/.pnpm/left-pad@1.3.0/node_modules/left-pad", "/app/node_modules/.pnpm/left-pad@1.3.0/node_modules/left-pad"},
      {"mail bob@example.com", "mail bob@example.com"},
      {"/usr/lib/node_modules/@babel/core", "/usr/lib/node_modules/@babel/core"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskSecrets({c.in}), Args{c.want}) << c.in;
  // The value after a secret option is masked whole.
  EXPECT_EQ(maskSecrets({"container", "--password", "alice:S3cr3t@host/x:1"}),
            (Args{"container", "--password", "********"}));
}

}  // namespace
}  // namespace kestrix::cli
