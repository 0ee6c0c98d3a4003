// Every structured target file nested a hundred thousand levels deep, one
// per directory scan: the scan ends with status 0 and a document, and each
// reader that builds the file's structure refuses it with a warning naming
// the file. Before the bound, several of these killed the scan (a stack
// overflow in a copy, a parser or a destructor).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::nesting {
namespace {

// A hundred times kMaxDepth, so the documents built from it lie far past the bound rather than at
// its edge.
constexpr int kDeep = 100000;

std::string repeat(std::string_view s, int n) {
  std::string out;
  // The full size is known up front: 100000 copies of the five characters of {"a": take 500000
  // bytes, appended without the string growing step by step.
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Objects nested through the one key a, with the number 1 innermost. The result is a complete JSON
// value, so a case can put it behind a key and has to close just the objects it opened itself.
std::string deepJSON() { return repeat(R"({"a":)", kDeep) + "1" + repeat("}", kDeep); }
// Reads both as a YAML flow sequence and as a TOML array, so lock files of either kind can hold
// it. It opens and closes on a single line.
std::string deepFlow() { return repeat("[", kDeep) + repeat("]", kDeep); }
std::string deepXML() { return repeat("<a>", kDeep) + repeat("</a>", kDeep); }

// One file to scan and what the log must then say about it.
struct Case {
  const char* name;
  std::string path;  // inside the scanned tree
  std::string content;
  // The line expected: its level and texts (each collector words its own);
  // no level for readers that take the file line by line and so never
  // build its nesting.
  std::string level;
  // These must occur together on one log line. Left empty where level is empty, since nothing is
  // looked for then.
  std::vector<std::string> texts{};
};

// The deep part mostly sits beside well-formed names and versions, so depth is what sets the file
// apart from an ordinary one. In uv.lock it is a table header of 100002 key parts (package, 100000
// times a, and the last a), in Cargo.toml a dotted key of 100001, and in Gemfile.lock an
// indentation of 200000 spaces.
std::vector<Case> cases() {
  // Taken from the error itself, so the expected text follows kMaxDepth if the bound changes.
  const std::string tooDeep = ErrTooDeep().Message();
  // The two PHP cases are recognised by this wording and the path; they do not ask for the depth
  // message.
  const std::string php = "malformed php package file - could not parse JSON at";
  return {
      {"composer.lock", "app/composer.lock",
       R"({"packages":[{"name":"acme/deep","version":"1.0.0","extra":)" + deepJSON() + "}]}", "level=warning",
       {php, "app/composer.lock"}},
      {"installed.json", "app/vendor/composer/installed.json",
       R"([{"name":"acme/deep","version":"1.0.0","extra":)" + deepJSON() + "}]", "level=warning",
       {php, "app/vendor/composer/installed.json"}},
      {"package-lock.json", "app/package-lock.json",
       R"({"lockfileVersion":3,"packages":{"node_modules/a":{"version":"1.0.0","x":)" + deepJSON() + "}}}", "level=warning",
       {"failed to parse", "app/package-lock.json", tooDeep}},
      {"root package.json", "app/package.json",
       R"({"name":"app","version":"1.0.0","dependencies":{"a":"1.0.0"},"config":)" + deepJSON() + "}", "level=warning",
       {"failed to parse", "app/package.json", tooDeep}},
      {"installed package.json", "app/node_modules/a/package.json",
       R"({"name":"a","version":"1.0.0","x":)" + deepJSON() + "}", "level=warning",
       {"Malformed file found:", "app/node_modules/a/package.json"}},
      {"Pipfile.lock", "app/Pipfile.lock", R"({"default":{"a":{"version":"==1.0","x":)" + deepJSON() + "}}}", "level=warning",
       {tooDeep}},
      {"deps.json", "app/app.deps.json", R"({"libraries":{"a/1.0.0":{"type":"package","x":)" + deepJSON() + "}}}",
       "level=warning", {tooDeep}},
      {"packages.lock.json", "app/packages.lock.json",
       R"({"version":1,"dependencies":{"net6.0":{"a":{"type":"Direct","resolved":"1.0.0","x":)" + deepJSON() +
           "}}}}",
       "level=warning", {"malformed csharp package file at", "app/packages.lock.json"}},
      {"yarn.lock", "app/yarn.lock",
       "__metadata:\n  version: 6\n\"a@npm:1.0.0\":\n  resolution: \"a@npm:1.0.0\"\n  x: " + deepFlow() + "\n", "level=warning",
       {"failed to parse", "app/yarn.lock", tooDeep}},
      {"pnpm-lock.yaml", "app/pnpm-lock.yaml",
       "lockfileVersion: '6.0'\npackages:\n  /a@1.0.0:\n    x: " + deepFlow() + "\n", "level=warning",
       {"failed to parse", "app/pnpm-lock.yaml", tooDeep}},
      {"uv.lock", "app/uv.lock",
       "version = 1\n[[package]]\nname = \"a\"\nversion = \"1.0\"\n[package." + repeat("a.", kDeep) + "a]\nb = 1\n",
       "level=warning", {"Failed to parse uv.lock:", tooDeep}},
      {"Cargo.toml", "app/Cargo.toml",
       "[package]\nname = \"a\"\nversion = \"1.0.0\"\n[x]\n" + repeat("a.", kDeep) + "a = 1\n", "level=debug",
       {"failed to parse TOML:", tooDeep}},
      {"pom.xml", "app/pom.xml",
       "<project><groupId>g</groupId><artifactId>a</artifactId><version>1</version>" + deepXML() + "</project>",
       "level=warning", {"Failed to parse", "app/pom.xml", tooDeep}},
      {"packages.config", "app/packages.config", "<packages>" + deepXML() + "</packages>", "level=warning",
       {"Failed to parse", "app/packages.config", tooDeep}},
      {"csproj", "app/app.csproj", "<Project>" + deepXML() + "</Project>", "level=warning",
       {"Failed to parse XML in file", "app/app.csproj", tooDeep}},
      {"poetry.lock", "app/poetry.lock", "[[package]]\nname = \"a\"\nversion = \"1.0\"\nx = " + deepFlow() + "\n", ""},
      {"Cargo.lock", "app/Cargo.lock", "[[package]]\nname = \"a\"\nversion = \"1.0\"\nx = " + deepFlow() + "\n", ""},
      {"Gemfile.lock", "app/Gemfile.lock", "GEM\n  specs:\n" + repeat("  ", kDeep) + "a (1.0)\n", ""},
  };
}

class DeepNesting : public testutil::ProgramRun {
 protected:
  DeepNesting() : ProgramRun("kx-deep-nesting-") {}
};

TEST_F(DeepNesting, EveryFormatIsRefusedAndTheScanGoesOn) {
  for (const auto& c : cases()) {
    // A failed ASSERT below ends the whole test, not just this round, so the trace has to name the
    // case.
    SCOPED_TRACE(c.name);
    const std::filesystem::path root = dir_ / "tree";
    // Clears what the previous case wrote, so that the scan finds one file and a log line can be
    // put down to it.
    std::filesystem::remove_all(root);
    const std::filesystem::path file = root / c.path;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the scan starts. Binary mode keeps the line ends as given.
    std::ofstream(file, std::ios::binary) << c.content;
    // A document left by the previous case would satisfy the size check below even if this scan
    // wrote none.
    std::filesystem::remove(dir_ / "out.json");
    ASSERT_EQ(Run("directory --path " + testutil::ShellQuote(root.string()) + " --outfile out.json -v"), 0) << Logs();
    // file_size throws when the file does not exist, so a scan that leaves no document fails here
    // as well.
    EXPECT_GT(std::filesystem::file_size(dir_ / "out.json"), 0u);
    // For poetry.lock, Cargo.lock and Gemfile.lock the exit status and the document are the whole
    // check.
    if (c.level.empty()) continue;
    // One line of the file's reader says why the file was left out.
    std::vector<std::string> lines;
    std::istringstream logs(Logs());
    for (std::string line; std::getline(logs, line);) {
      bool all = true;
      // A line counts when it holds all texts of the case, in whatever order.
      for (const auto& t : c.texts) all = all && line.find(t) != std::string::npos;
      if (all) lines.push_back(line);
    }
    // No match means the file was not refused in the expected words, two that it was reported
    // twice. Being an ASSERT, it also guards lines[0] below.
    ASSERT_EQ(lines.size(), 1u) << Logs();
    EXPECT_THAT(lines[0], ::testing::HasSubstr(c.level));
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::nesting
