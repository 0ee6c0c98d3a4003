/*
 * Checks the parser through its public methods, on files in a temporary tree and on made-up image
 * configurations. Fixture writes a file and returns its parsed lines, while ImageArtifact serves a
 * prepared configuration or error and counts the requests. Log output is captured and compared
 * too, since the warnings, their number and what they leave out are part of the expected behavior.
 * Caching by path is shown by comparing list pointers, and a parser therefore has to be fresh
 * wherever a path is reused with other content.
 */
#include "internal/analyzers/vulnCollectors/dockerfileparser/dockerfileparser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"

namespace kestrix::analyzers::vulnCollectors::dockerfileparser {

// GoogleTest finds this through the namespace of DockerfileLine, so it has to stay outside the
// anonymous namespace.
void PrintTo(const DockerfileLine& l, std::ostream* os) {
  *os << "{" << l.Instruction << " " << testing::PrintToString(l.Argument) << " " << l.LineNumbers << "}";
}

namespace {

using packageCollectors::os::testartifact::ScopedCapture;
using packageCollectors::os::testartifact::TempTree;
using packageCollectors::os::testartifact::TestArtifact;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Log lines as "<level letter>:<text>", the host folder cut out.
std::vector<std::string> logLines(const ScopedCapture& log, const std::string& root = "") {
  std::vector<std::string> out;
  for (const auto& r : log->Records()) {
    std::string m = r.Message;
    // The check for an empty root is needed: an empty string is found at position 0 every time,
    // and erasing nothing would loop forever.
    for (auto at = m.find(root); !root.empty() && at != std::string::npos; at = m.find(root)) m.erase(at, root.size());
    out.push_back(r.Level.substr(0, 1) + ":" + m);
  }
  return out;
}

// Adds an image configuration to the test artifact, which makes the parser's dynamic_cast succeed.
// Without an error it returns cfg as it is, so a null cfg stands for a successful request that
// yields no configuration.
class ImageArtifact : public TestArtifact, public artifacts::ContainerImageConfigProvider {
 public:
  ImageArtifact(std::shared_ptr<const artifacts::ImageConfigFile> cfg, Error err = {})
      : cfg_(std::move(cfg)), err_(std::move(err)) {}
  Result<std::shared_ptr<const artifacts::ImageConfigFile>> GetContainerImageConfig() const override {
    ++calls;
    if (err_) return err_;
    return cfg_;
  }
  // Mutable because the overridden method is const.
  mutable int calls = 0;

 private:
  std::shared_ptr<const artifacts::ImageConfigFile> cfg_;
  Error err_;
};

// Returns a pointer to non-const, so a test can still set the OS or shell, or empty the history
// after an artifact has taken the same object.
std::shared_ptr<artifacts::ImageConfigFile> history(std::vector<std::string> createdBy) {
  auto cfg = std::make_shared<artifacts::ImageConfigFile>();
  for (auto& c : createdBy) cfg->History.push_back({.CreatedBy = std::move(c)});
  return cfg;
}

// The order of the members matters: art is built from the root of tree, which must exist first.
struct Fixture {
  TempTree tree;
  TestArtifact art{tree.Root()};
  DockerfileParser parser;

  // Use a path once per Fixture: the parser would answer a second call for it from its cache and
  // ignore the new content.
  std::vector<DockerfileLine> lines(const std::string& path, const std::string& content) {
    tree.Write(path, content);
    auto got = parser.GetDockerLines(art, "dockerfile", {path});
    EXPECT_EQ(got.size(), 1u);
    // A failed EXPECT does not end the function, so the empty case must be handled before got[0]
    // is read.
    return got.empty() ? std::vector<DockerfileLine>{} : *got[0].Lines;
  }
};

TEST(DockerfileParser, LinesOfAFile) {
  Fixture f;
  ScopedCapture log;
  auto got = f.lines("/src/Dockerfile",
                     "# syntax=docker/dockerfile:1\n"
                     "FROM debian:12 AS build\n"
                     "\n"
                     "RUN apt-get update && \\\n"
                     "    apt-get install -y curl \\\n"
                     "    && rm -rf /var/lib/apt/lists/*\n"
                     "xrunx something\n"
                     "RUN <<EOF\r\n"
                     "set -e\r\n"
                     "make\r\n"
                     "EOF\r\n"
                     "user root\n");
  EXPECT_THAT(got, ElementsAre(DockerfileLine{"FROM", "debian:12 AS build", "2-2"},
                               DockerfileLine{"RUN", "apt-get update &&     apt-get install -y curl     && rm -rf "
                                                     "/var/lib/apt/lists/*",
                                              "4-6"},
                               DockerfileLine{"XRUNX", "xrunx something", "7-7"},
                               DockerfileLine{"RUN", "set -e\nmake", "8-11"}, DockerfileLine{"USER", "root", "12-12"}));
  // Not even a debug line: no instruction here was rejected.
  EXPECT_THAT(logLines(log), IsEmpty());
}

TEST(DockerfileParser, SizeLimit) {
  // The two sizes on either side of the limit: the last one that is read and the first one that is
  // refused.
  for (std::size_t size : {std::size_t{127999}, std::size_t{128000}}) {
    Fixture f;
    ScopedCapture log;
    std::string content = "FROM x\n#";
    // Pads a comment line so that the content has exactly the wanted size: 8 bytes are there
    // already and 1 is kept for the line break, so 127999 takes 127990 times "x". The parser drops
    // the comment, leaving FROM alone.
    content.append(size - content.size() - 1, 'x').push_back('\n');
    auto got = f.lines("/Dockerfile", content);
    if (size < 128000) {
      EXPECT_THAT(got, ElementsAre(DockerfileLine{"FROM", "x", "1-1"}));
      EXPECT_THAT(logLines(log), IsEmpty());
    } else {
      EXPECT_THAT(got, IsEmpty());
      EXPECT_THAT(logLines(log, f.tree.Root()),
                  ElementsAre("W:Dockerfile: Not attempting to parse '/Dockerfile': File is 128000 bytes, larger than "
                              "128000 bytes limit. Confirm you are trying to scan a Dockerfile."));
    }
  }
}

TEST(DockerfileParser, FilesThatAreNotReadOrNotParsed) {
  struct Case {
    const char* name;
    std::function<void(TempTree&)> setup;
    std::string want;
  };
  // The cases fail at different steps: opening, the check for a regular file, and parsing for the
  // last two, which hold no instruction.
  const std::vector<Case> cases = {
      {"missing", [](TempTree&) {}, "W:Dockerfile: Unable to Open() file: /Dockerfile, error: "},
      {"a directory", [](TempTree& t) { t.MkDir("/Dockerfile"); },
       "W:Dockerfile: Not attempting to parse '/Dockerfile': Path is not a file. Confirm you are trying to scan a "
       "Dockerfile."},
      {"empty", [](TempTree& t) { t.Write("/Dockerfile", ""); },
       "W:Dockerfile: Unable to Parse /Dockerfile with the Dockerfile parser. Confirm you are trying to scan a "
       "Dockerfile, and the Dockerfile syntax is correct. Error: file with no instructions"},
      {"comments only", [](TempTree& t) { t.Write("/Dockerfile", "# nothing\n\n# here\n"); },
       "W:Dockerfile: Unable to Parse /Dockerfile with the Dockerfile parser. Confirm you are trying to scan a "
       "Dockerfile, and the Dockerfile syntax is correct. Error: file with no instructions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    c.setup(tree);
    TestArtifact art(tree.Root());
    DockerfileParser parser;
    ScopedCapture log;
    // Asked for by eight checks, and named twice in one event: read once.
    for (int i = 0; i < 8; ++i) {
      auto got = parser.GetDockerLines(art, "dockerfile", {"/Dockerfile", "/Dockerfile"});
      ASSERT_EQ(got.size(), 2u);
      EXPECT_THAT(*got[0].Lines, IsEmpty());
      // Compares the pointers, not the contents: both entries must share one cached list.
      EXPECT_EQ(got[0].Lines, got[1].Lines);
    }
    auto lines = logLines(log, tree.Root());
    // Sixteen requests, one warning. The assertion also protects the access to lines[0].
    ASSERT_EQ(lines.size(), 1u);
    // Just the start is compared, because the text of the open error that follows "error: " is not
    // fixed here.
    EXPECT_THAT(lines[0], StartsWith(c.want));
  }
}

TEST(DockerfileParser, UnparsableLines) {
  std::string nine, ten;
  for (int i = 0; i < 9; ++i) nine += "bogus" + std::to_string(i) + " x\n";
  ten = nine + "bogus9 x\n";
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;  // instructions
    bool warned;
  };
  // The limit is 10 and takes effect at the next valid instruction. In the first case FROM meets a
  // count of 10 and the file is dropped; in the second nothing valid follows the ten; in the third
  // USER meets a count of 9.
  const std::vector<Case> cases = {
      {"ten before a valid instruction", ten + "FROM x\n", {}, true},
      {"ten after the valid instructions", "FROM x\nUSER app\n" + ten, {"FROM", "USER"}, false},
      {"nine anywhere", "FROM x\n" + nine + "USER app\n", {"FROM", "USER"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ScopedCapture log;
    std::vector<std::string> got;
    for (const auto& l : f.lines("/Dockerfile", c.content)) got.push_back(l.Instruction);
    EXPECT_EQ(got, c.want);
    int debug = 0;
    std::vector<std::string> warnings;
    for (const auto& l : logLines(log, f.tree.Root())) {
      if (l[0] == 'D') ++debug;
      if (l[0] == 'W') warnings.push_back(l);
    }
    // One debug line per rejected instruction. The dropped file has all ten as well, since they
    // come before the FROM that triggers the warning.
    EXPECT_EQ(debug, c.content == "FROM x\n" + nine + "USER app\n" ? 9 : 10);
    if (c.warned) {
      EXPECT_THAT(warnings, ElementsAre("W:Dockerfile: /Dockerfile contains more than 10 unparsable lines. Confirm you "
                                        "are trying to scan a Dockerfile, and the Dockerfile syntax is correct."));
    } else {
      EXPECT_THAT(warnings, IsEmpty());
    }
  }
  Fixture f;
  ScopedCapture log;
  // A line left over from a lost continuation may start with a secret: only
  // the name before "=" is logged.
  f.lines("/Dockerfile", "FROM x\nbogus y\nTOKEN=s3cr3t ./fetch\n");
  // The third line is reported as "token": everything from the "=" on is cut, so the value does
  // not reach the log.
  EXPECT_THAT(logLines(log, f.tree.Root()),
              ElementsAre("D:Dockerfile: /Dockerfile:2 contains invalid Docker instruction (bogus). Confirm you are "
                          "trying to scan a Dockerfile, and the Dockerfile syntax is correct.",
                          "D:Dockerfile: /Dockerfile:3 contains invalid Docker instruction (token). Confirm you are "
                          "trying to scan a Dockerfile, and the Dockerfile syntax is correct."));
}

TEST(DockerfileParser, ImageHistory) {
  auto cfg = history({
      "/bin/sh -c #(nop) ADD file:0b1f0 in / ",
      "/bin/sh -c #(nop)  CMD [\"bash\"]",
      "/bin/sh -c apt-get update && TOKEN=s3cr3t ./fetch",
      "RUN /bin/sh -c apt-get install -y curl # buildkit",
      "USER root",
      "run lower-case keyword",
  });
  // The artifact shares cfg with the test, which later changes it through its own pointer.
  ImageArtifact art(cfg);
  DockerfileParser parser;
  ScopedCapture log;
  auto got = parser.GetDockerLines(art, "dockerfile", {"comp-1.Dockerfile"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Path, "comp-1.Dockerfile");
  // Entry 3 is a plain shell command without the marker and is skipped, but the numbers go on at
  // 4-4. Entry 4 already starts with its keyword, so no prefix is removed. The last entry shows
  // that history keywords keep their case.
  EXPECT_THAT(*got[0].Lines, ElementsAre(DockerfileLine{"ADD", "file:0b1f0 in /", "1-1"},
                                         DockerfileLine{"CMD", "[\"bash\"]", "2-2"},
                                         DockerfileLine{"RUN", "/bin/sh -c apt-get install -y curl # buildkit", "4-4"},
                                         DockerfileLine{"USER", "root", "5-5"},
                                         DockerfileLine{"run", "lower-case keyword", "6-6"}));
  // The command itself is not logged: it may carry secrets.
  EXPECT_THAT(logLines(log), ElementsAre("D:Unknown container build instruction in image config history: /bin/sh"));

  // Asked again: the configuration is asked for, the lines are the cached ones.
  cfg->History.clear();
  // The history has just been emptied, so parsing it again would give an empty list. The equal
  // pointers below show that the cached lines were returned.
  auto again = parser.GetDockerLines(art, "dockerfile", {"comp-1.Dockerfile"});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].Lines, got[0].Lines);
  // The configuration is requested before the cache is consulted, hence one request per call.
  EXPECT_EQ(art.calls, 2);
}

TEST(DockerfileParser, HistoryPrefixFollowsShellAndOS) {
  struct Case {
    const char* name;
    std::string os;
    std::vector<std::string> shell;
    std::string createdBy;
    DockerfileLine want;
  };
  // Without a configured shell the prefix depends on the OS: "cmd /S /C #(nop)" for windows and
  // "/bin/sh -c #(nop)" for anything else. A configured shell replaces both, with its words joined
  // by single blanks.
  const std::vector<Case> cases = {
      {"windows without shell", "windows", {}, "cmd /S /C #(nop)  USER ContainerUser", {"USER", "ContainerUser", "1-1"}},
      {"configured shell", "linux", {"/bin/bash", "-o", "pipefail", "-c"}, "/bin/bash -o pipefail -c #(nop)  USER app",
       {"USER", "app", "1-1"}},
      {"any other os", "freebsd", {}, "/bin/sh -c #(nop) WORKDIR /app", {"WORKDIR", "/app", "1-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = history({c.createdBy});
    cfg->OS = c.os;
    cfg->Config.Shell = c.shell;
    // A new parser for each case: all of them use the same path, and a shared one would return the
    // lines of the first case.
    DockerfileParser parser;
    EXPECT_THAT(*parser.ParseDockerInstructionsFromConfig(cfg.get(), "comp-1.Dockerfile"), ElementsAre(c.want));
  }
}

TEST(DockerfileParser, HistoryPathWithoutImageConfiguration) {
  // A directory scan: nothing, and nothing logged.
  {
    // TestArtifact does not implement the provider interface, so the path is passed over.
    TestArtifact art;
    DockerfileParser parser;
    ScopedCapture log;
    EXPECT_THAT(parser.GetDockerLines(art, "dockerfile", {"comp-1.Dockerfile"}), IsEmpty());
    EXPECT_THAT(logLines(log), IsEmpty());
  }
  // An image whose configuration cannot be had: a warning, no entry, every time.
  {
    ImageArtifact art(nullptr, Error::New("no config"));
    DockerfileParser parser;
    ScopedCapture log;
    EXPECT_THAT(parser.GetDockerLines(art, "dockerfile", {"comp-1.Dockerfile"}), IsEmpty());
    // The second call warns again because this failure is not put in the cache, so a later request
    // could still succeed.
    EXPECT_THAT(parser.GetDockerLines(art, "dockerfile", {"comp-1.Dockerfile"}), IsEmpty());
    EXPECT_THAT(logLines(log), ElementsAre("W:Dockerfile: Unable to get container image config, error: no config",
                                           "W:Dockerfile: Unable to get container image config, error: no config"));
  }
  // An image without a configuration: an empty list.
  {
    ImageArtifact art(nullptr);
    DockerfileParser parser;
    auto got = parser.GetDockerLines(art, "dockerfile", {"comp-1.Dockerfile"});
    // Unlike the two cases above, a successful request with a null configuration does produce an
    // entry, and its list is empty rather than null.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(*got[0].Lines, IsEmpty());
  }
}

}  // namespace
}  // namespace kestrix::analyzers::vulnCollectors::dockerfileparser
