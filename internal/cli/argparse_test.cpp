/*
 * Registers a small command tree bound to plain variables, runs argument lists through it and
 * looks at what reached the variables, which commands count as named and what the error says.
 * Registration comes before parsing and also resets the variables to their defaults. An Error
 * tests true when it holds a failure, so ASSERT_FALSE around a parse means the line was accepted.
 * Refusals are compared by their full text, so a reworded message needs its row changed too.
 */
#include "internal/cli/argparse.h"

#include <gtest/gtest.h>

namespace kestrix::cli {
namespace {

using Args = std::vector<std::string>;

// A parser shaped like the program's: global options, commands with their
// own options, and one level of nested commands.
struct Fixture {
  // The options keep pointers to the members below, so a Fixture must stay where it was built;
  // Command's deleted copy constructor sees to that.
  Parser p{"prog", "A program."};
  std::int64_t depth = 0, size = 0;
  bool quiet = false, layers = false, failFast = false;
  std::string out, image, testPath;
  std::vector<std::string> paths;
  Command* scan = nullptr;
  Command* multi = nullptr;
  Command* group = nullptr;
  Command* test = nullptr;

  Fixture() {
    // A non-empty result refuses the number: -2 gives "invalid value -2 for --depth: must be -1 or
    // more", while -1 passes.
    p.Integer(depth, "d", "depth", "depth").Validate([](std::int64_t v) {
      return v < -1 ? std::string("must be -1 or more") : std::string();
    });
    p.Switch(quiet, "q", "quiet", "quiet");
    p.Text(out, "o", "outfile", "output");
    scan = &p.AddCommand("scan", "Scans");
    // Required options count only for commands named on the line: {"multi"} parses without
    // --image.
    scan->Text(image, "i", "image", "image").Require();
    scan->Switch(layers, "", "layers", "layers");
    scan->Integer(size, "", "max-size", "size").WithDefault("7");
    multi = &p.AddCommand("multi", "Many paths");
    multi->List(paths, "", "path", "a path");
    group = &p.AddCommand("group", "Has commands");
    test = &group->AddCommand("test", "Tests");
    test->Text(testPath, "", "path", "path").Require();
    test->Switch(failFast, "", "fail-fast", "stop");
    group->AddCommand("new", "News");
  }

  // Parse wants the program name first, so {"scan"} goes in as {"prog", "scan"}.
  Error parse(const Args& rest) {
    Args args = {"prog"};
    args.insert(args.end(), rest.begin(), rest.end());
    return p.Parse(args);
  }
};

TEST(Parser, ValuesFollowOrComeAfterEquals) {
  Fixture f;
  // The parser's own options, such as -d and -q, are accepted after the command, mixed with the
  // command's.
  ASSERT_FALSE(f.parse({"scan", "-i", "alpine", "--outfile=o.json", "-d=3", "--layers", "-q"}));
  EXPECT_TRUE(f.scan->Happened());
  EXPECT_FALSE(f.multi->Happened());
  EXPECT_EQ(f.image, "alpine");
  EXPECT_EQ(f.out, "o.json");
  EXPECT_EQ(f.depth, 3);
  EXPECT_TRUE(f.layers);
  EXPECT_TRUE(f.quiet);
  EXPECT_EQ(f.size, 7) << "an absent option keeps its default";
  EXPECT_FALSE(f.p.HelpRequested());
}

TEST(Parser, ValueMayBeginWithADash) {
  Fixture f;
  // An option that takes a value consumes the next argument even when it looks like an option. A
  // bare equals sign gives an empty value, whereas -i at the end of the line is refused.
  ASSERT_FALSE(f.parse({"scan", "--image", "-x", "--max-size", "-1", "--outfile="}));
  EXPECT_EQ(f.image, "-x");
  EXPECT_EQ(f.size, -1) << "negative numbers reach the caller's checks";
  EXPECT_EQ(f.out, "");
}

TEST(Parser, RepeatableListAndLastValueWins) {
  Fixture f;
  // The list cell collects values in line order from both spellings; the text cell is overwritten,
  // so y replaces x.
  ASSERT_FALSE(f.parse({"multi", "--path", "/a", "--path=/b", "-o", "x", "-o", "y"}));
  EXPECT_EQ(f.paths, (Args{"/a", "/b"}));
  EXPECT_EQ(f.out, "y");
  Fixture g;
  ASSERT_FALSE(g.parse({"multi"}));
  EXPECT_TRUE(g.paths.empty());
}

TEST(Parser, NestedCommands) {
  Fixture f;
  ASSERT_FALSE(f.parse({"group", "test", "--path", "plugins", "--fail-fast", "-q"}));
  EXPECT_TRUE(f.group->Happened());
  EXPECT_TRUE(f.test->Happened());
  EXPECT_EQ(f.testPath, "plugins");
  EXPECT_TRUE(f.failFast);
  EXPECT_TRUE(f.quiet);
  EXPECT_EQ(&f.p.Deepest(), f.test);
}

TEST(Parser, HelpAfterACommand) {
  struct Case {
    Args args;
    std::string deepest;
  };
  // The unknown --bogus after --help must not turn the help request into a refusal.
  const Case cases[] = {
      {{"scan", "-h"}, "scan"},
      {{"scan", "--help", "--bogus"}, "scan"},
      {{"group", "test", "--help"}, "test"},
  };
  for (const auto& tc : cases) {
    Fixture f;
    SCOPED_TRACE(tc.args[0] + " " + tc.args[1]);
    ASSERT_FALSE(f.parse(tc.args)) << "help comes before the required-option check";
    EXPECT_TRUE(f.p.HelpRequested());
    EXPECT_EQ(f.p.Deepest().Name(), tc.deepest);
  }
}

TEST(Parser, Refusals) {
  struct Case {
    Args args;
    std::string error;
    std::string deepest;
  };
  // InvokeCLI prints the usage of Deepest() when a parse fails, so the last column matters:
  // {"group"} leads to group's usage, {"nope"} to the program's. Options of commands not named on
  // the line stay unknown, hence --path, which multi and test have, is refused after scan. Bad
  // form outranks size: 9223372036854775808x starts with a number one past the largest, yet is
  // "not a whole number".
  const Case cases[] = {
      {{}, "a command is required, one of: scan, multi, group", "prog"},
      {{"-h"}, "unknown command \"-h\": a command must come first, one of: scan, multi, group", "prog"},
      {{"-q", "scan", "-i", "x"}, "unknown command \"-q\": a command must come first, one of: scan, multi, group",
       "prog"},
      {{"nope"}, "unknown command \"nope\": a command must come first, one of: scan, multi, group", "prog"},
      {{"group"}, "a command after group is required, one of: test, new", "group"},
      {{"group", "--help"}, "unknown command \"--help\": a command after group must come first, one of: test, new",
       "group"},
      {{"scan"}, "[-i|--image] is required", "scan"},
      {{"group", "test"}, "[--path] is required", "test"},
      {{"scan", "-i"}, "option -i|--image requires a value", "scan"},
      {{"scan", "-i", "x", "--layers=true"}, "option --layers takes no value", "scan"},
      {{"scan", "-i", "x", "extra"}, "unknown argument \"extra\"", "scan"},
      {{"scan", "-i", "x", "--path", "p"}, "unknown argument \"--path\"", "scan"},
      {{"scan", "-i", "x", "-"}, "unknown argument \"-\"", "scan"},
      {{"scan", "-i", "x", "--"}, "unknown argument \"--\"", "scan"},
      {{"scan", "-i", "x", "--password=hunter2"}, "unknown argument \"--password=********\"", "scan"},
      {{"scan", "-i", "x", "--max-size", "ten"}, "invalid value \"ten\" for --max-size: not a whole number", "scan"},
      {{"scan", "-i", "x", "--max-size", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for --max-size: too large: the largest number taken is "
       "9223372036854775807",
       "scan"},
      {{"scan", "-i", "x", "--max-size=-99999999999999999999"},
       "invalid value \"-99999999999999999999\" for --max-size: too small: the smallest number taken is "
       "-9223372036854775808",
       "scan"},
      {{"scan", "-i", "x", "--max-size", "1e9"}, "invalid value \"1e9\" for --max-size: not a whole number", "scan"},
      {{"scan", "-i", "x", "--max-size", "9223372036854775808x"},
       "invalid value \"9223372036854775808x\" for --max-size: not a whole number", "scan"},
      {{"scan", "-i", "x", "-d", "-2"}, "invalid value -2 for --depth: must be -1 or more", "scan"},
  };
  for (const auto& tc : cases) {
    Fixture f;
    SCOPED_TRACE(tc.error);
    Error err = f.parse(tc.args);
    EXPECT_EQ(err.Message(), tc.error);
    EXPECT_EQ(f.p.Deepest().Name(), tc.deepest);
  }
}

TEST(Parser, AcceptedIntegerForms) {
  // A leading plus is taken, and 9223372036854775807 is the last value before the "too large"
  // refusal.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::int64_t>>{
           {"-1", -1}, {"0", 0}, {"+5", 5}, {"9223372036854775807", INT64_MAX}}) {
    Fixture f;
    ASSERT_FALSE(f.parse({"scan", "-i", "x", "--max-size", text})) << text;
    EXPECT_EQ(f.size, want);
  }
}

TEST(Parser, ParsingAgainStartsFromDefaults) {
  Fixture f;
  ASSERT_FALSE(f.parse({"multi", "--path", "/a"}));
  Fixture g;  // registration resets the cells it binds
  EXPECT_TRUE(g.paths.empty());
  // g never parses anything, so the 7 comes from registering the option with its default.
  EXPECT_EQ(g.size, 7);
}

}  // namespace
}  // namespace kestrix::cli
