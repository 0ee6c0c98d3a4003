/*
 * Runs Parse over whole Dockerfile texts held in tables and compares the outcome. For good input,
 * parse copies each instruction into a Seen, a plain value that can be compared and printed, so a
 * case is checked as one vector. The error cases call Parse directly, because they need the
 * message it returns.
 */
#include "internal/dockerfile/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrix::dockerfile {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a test compares of one instruction.
struct Seen {
  std::string Keyword;
  std::string Original;
  int Start;
  int End;
  // The default lets cases without heredocs leave the bodies out.
  std::vector<std::string> Bodies = {};
  // Defaulted, so a field added to Seen is compared without further work here.
  bool operator==(const Seen&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Seen.
// PrintToString quotes and escapes the text, which makes tabs and trailing blanks visible in a
// failure.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.Keyword << " " << testing::PrintToString(s.Original) << " " << s.Start << "-" << s.End;
  for (const auto& b : s.Bodies) *os << " body=" << testing::PrintToString(b);
  *os << "}";
}

// Uses EXPECT_TRUE since the ASSERT macros need a function returning void. After a failed parse it
// returns an empty list, so the caller's comparison does not touch a missing value.
std::vector<Seen> parse(std::string_view text) {
  auto r = Parse(text);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  std::vector<Seen> out;
  if (!r.ok()) return out;
  for (const auto& i : *r) {
    Seen s{i.Keyword, i.Original, i.StartLine, i.EndLine};
    // Only the bodies are carried over; a heredoc's Name and Chomp are tested just through their
    // effect on where the body ends.
    for (const auto& h : i.Heredocs) s.Bodies.push_back(h.Content);
    out.push_back(s);
  }
  return out;
}

struct Case {
  const char* name;
  const char* text;
  std::vector<Seen> want;
};

TEST(Parse, Instructions) {
  // Blanks in the wanted text are exact: "RUN a \" joined with " b" gives two spaces, one from
  // before the escape character and one from the start of the next line. Line numbers count
  // physical lines, so skipped comments and blank lines still move them on.
  const std::vector<Case> cases = {
      {"plain lines keep their keyword as written, lower-cased",
       "FROM debian:12\nrun apt-get update\n",
       {{"from", "FROM debian:12", 1, 1}, {"run", "run apt-get update", 2, 2}}},
      {"leading blanks, comments and empty lines are skipped",
       "# a comment\n\n   FROM x\n  # another\nUSER app",
       {{"from", "FROM x", 3, 3}, {"user", "USER app", 5, 5}}},
      {"continuation over three lines, comment and blank lines inside left out",
       "FROM x\n\nRUN apt-get update && \\\n# note\n\n    apt-get install -y curl \\\t \n    && rm -rf /x\nUSER root\n",
       {{"from", "FROM x", 1, 1},
        {"run", "RUN apt-get update &&     apt-get install -y curl     && rm -rf /x", 3, 7},
        {"user", "USER root", 8, 8}}},
      {"continuation at the end of the file", "FROM x\nRUN a \\", {{"from", "FROM x", 1, 1}, {"run", "RUN a ", 2, 2}}},
      {"CR LF lines", "FROM x\r\nRUN a \\\r\n b\r\n", {{"from", "FROM x", 1, 1}, {"run", "RUN a  b", 2, 3}}},
      {"escape directive: backtick continues, backslash is plain",
       "# escape=`\nFROM windows\nRUN dir c:\\ `\n  /s\n",
       {{"from", "FROM windows", 2, 2}, {"run", "RUN dir c:\\   /s", 3, 4}}},
      {"a directive after an instruction is a comment",
       "FROM x\n# escape=`\nRUN a `\n",
       {{"from", "FROM x", 1, 1}, {"run", "RUN a `", 3, 3}}},
      {"unknown words are instructions too", "FROM x\nXRUNX y\n", {{"from", "FROM x", 1, 1}, {"xrunx", "XRUNX y", 2, 2}}},
      {"heredoc body, terminator line ends the instruction",
       "FROM x\nRUN <<EOF\napt-get update\r\napt-get install -y curl\nEOF\nUSER app\n",
       {{"from", "FROM x", 1, 1},
        {"run", "RUN <<EOF", 2, 5, {"apt-get update\napt-get install -y curl\n"}},
        {"user", "USER app", 6, 6}}},
      {"quoted and chomped heredocs, two on one line",
       "FROM x\nCOPY <<-'A' <<\"B\" /dst/\n\tone\n\tA\ntwo\nB\n",
       {{"from", "FROM x", 1, 1}, {"copy", "COPY <<-'A' <<\"B\" /dst/", 2, 6, {"\tone\n", "two\n"}}}},
      {"heredocs only on RUN, COPY and ADD in shell form",
       "FROM x\nENV A=<<EOF\nRUN [\"sh\", \"-c\", \"cat <<EOF\"]\nRUN echo 'a <<b' cat<<EOF\n",
       {{"from", "FROM x", 1, 1},
        {"env", "ENV A=<<EOF", 2, 2},
        {"run", "RUN [\"sh\", \"-c\", \"cat <<EOF\"]", 3, 3},
        {"run", "RUN echo 'a <<b' cat<<EOF", 4, 4}}},
      {"flags before a heredoc", "RUN --mount=type=cache,target=/c <<EOF\nmake\nEOF\n",
       {{"run", "RUN --mount=type=cache,target=/c <<EOF", 1, 3, {"make\n"}}}},
      {"a continuation that collects nothing", "FROM x\n\n \\\n\n", {{"from", "FROM x", 1, 1}}},
      {"byte-order mark", "\xEF\xBB\xBF" "FROM x\n", {{"from", "FROM x", 1, 1}}},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, as all cases share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.text), c.want);
  }
}

TEST(Parse, Errors) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "file with no instructions"},
      {"# only\n\n   # comments\n", "file with no instructions"},
      {"# escape=x\nFROM a\n", "dockerfile parse error on line 1: invalid escape token 'x' does not validate"},
      {"# escape=`\n# escape=`\nFROM a\n", "dockerfile parse error on line 2: only one escape parser directive can be used"},
      {"FROM a\nRUN <<EOF\necho\n", "dockerfile parse error on line 2: unterminated heredoc"},
      {"FROM a\nENV ONLYNAME\n", "dockerfile parse error on line 2: ENV must have two arguments"},
      {"FROM a\nLABEL a=b c\n", "dockerfile parse error on line 2: Syntax error - can't find = in \"c\". Must be of the form: name=value"},
  };
  for (const auto& [text, want] : cases) {
    auto r = Parse(text);
    // Must stop the test when Parse succeeds, since the next line reads the error.
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().Message(), want);
  }
}

// Covers name=value pairs with a quoted blank, the older form whose value has several words, and a
// bare LABEL, which has no words to check.
TEST(Parse, NameValueFormsThatAreFine) {
  auto r = Parse("ENV A=1 B=\"two words\"\nENV LEGACY some value\nLABEL\n");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->size(), 3u);
}

}  // namespace
}  // namespace kestrix::dockerfile
