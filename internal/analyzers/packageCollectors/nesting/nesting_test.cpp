/*
 * Runs the three depth checks on generated documents that sit exactly at the bound, one level past
 * it or far beyond it, and on harmless ones whose brackets or dots are mere text. Each test walks
 * a table of named cases and expects either ErrTooDeep or no error. The sizes derive from
 * kMaxDepth, so the tables follow the bound; the message test alone spells out 1000.
 */
#include "internal/analyzers/packageCollectors/nesting/nesting.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/testutil/matchers.h"

namespace kestrix::analyzers::packageCollectors::nesting {
namespace {

using testutil::ErrorIs;
using testutil::IsOk;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct TextCase {
  const char* name;
  std::string text;
  // True when the check must give ErrTooDeep, false when it must give no error.
  bool refused;
};

TEST(Nesting, MessageNamesTheBound) {
  EXPECT_EQ(ErrTooDeep().Message(), "document is nested deeper than 1000 levels");
}

// Levels are indentation plus entry markers plus open brackets on a line. Indentation of 500 with
// 501 brackets makes 1001 and is refused, though neither part is too deep alone. The 3000 lines of
// "- [a, {b: c}]" pass, because each closes its brackets and so counts 1 + 2 = 3.
TEST(Nesting, YAML) {
  const int n = kMaxDepth;
  const TextCase cases[] = {
      {"flow sequences at the bound", "a: " + repeat("[", n) + repeat("]", n) + "\n", false},
      {"flow sequences past the bound", "a: " + repeat("[", n + 1) + repeat("]", n + 1) + "\n", true},
      {"flow mappings across lines", "a:\n  " + repeat("{b:\n", n + 1) + "1" + repeat("}", n + 1), true},
      {"a flow collection as the node", repeat("[", n + 1) + repeat("]", n + 1), true},
      {"a hundred thousand levels", "a: " + repeat("[", 100000) + repeat("]", 100000), true},
      {"compact sequences", "a:\n" + repeat("- ", n + 1) + "x\n", true},
      {"indentation", repeat(" ", n + 1) + "a: 1\n", true},
      {"indentation and flow add up", repeat(" ", n / 2) + "a: " + repeat("[", n / 2 + 1) + repeat("]", n / 2 + 1),
       true},
      {"brackets inside plain scalars are text", repeat("url: http://x/[{\n", 3 * n), false},
      {"brackets inside quoted scalars are text", "a: [\"" + repeat("[", 2 * n) + "\", '" + repeat("{", 2 * n) + "']",
       false},
      {"brackets after a comment are text", "a: 1 # " + repeat("[", 2 * n) + "\n", false},
      {"brackets closed one per line", repeat("- [a, {b: c}]\n", 3 * n), false},
      {"a lock file's shape", "lockfileVersion: '6.0'\npackages:\n  /a@1.0.0:\n    resolution: {integrity: sha512-x}\n",
       false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    Error err = CheckYAML(c.text);
    if (c.refused) {
      EXPECT_THAT(err, ErrorIs(ErrTooDeep())) << c.name;
    } else {
      EXPECT_THAT(err, IsOk()) << c.name;
    }
  }
}

// A key has one part more than it has dots: n - 1 times "a." and a final a give 1000 parts and
// pass, n times give 1001 and are refused. The multi-line string cases come in a pair: dots within
// the string are skipped, and counting resumes after its closing delimiter.
TEST(Nesting, TOML) {
  const int n = kMaxDepth;
  const TextCase cases[] = {
      {"header at the bound", "[" + repeat("a.", n - 1) + "a]\nb = 1\n", false},
      {"header past the bound", "[" + repeat("a.", n) + "a]\nb = 1\n", true},
      {"array of tables header", "[[" + repeat("a.", n) + "a]]\n", true},
      {"dotted key", repeat("a.", n) + "a = 1\n", true},
      {"indented dotted key", "  " + repeat("a . ", n) + "a = 1\n", true},
      {"dots inside a quoted key", "\"" + repeat("a.", 2 * n) + "\" = 1\n", false},
      {"dots inside a value", "a = \"" + repeat("x.", 2 * n) + "\"\n", false},
      {"dots inside a multi-line string",
       "a = \"\"\"\n" + repeat("x.", 2 * n) + "\n" + repeat("y.", 2 * n) + " = 1\n\"\"\"\nb = 1\n", false},
      {"dots after a multi-line string", "a = '''\nx\n'''\n" + repeat("b.", n) + "b = 1\n", true},
      {"dots inside a comment", "# " + repeat("a.", 2 * n) + "\n", false},
      {"a lock file's shape", "version = 1\n[[package]]\nname = \"a\"\nversion = \"1.0\"\n[package.sdist]\nurl = \"x\"\n",
       false},
  };
  for (const auto& c : cases) {
    Error err = CheckTOML(c.text);
    if (c.refused) {
      EXPECT_THAT(err, ErrorIs(ErrTooDeep())) << c.name;
    } else {
      EXPECT_THAT(err, IsOk()) << c.name;
    }
  }
}

// The document itself is not a level; its first element is level 1. Hence r with 1000 nested
// elements below it reaches 1001, while 3000 siblings under r go no deeper than 3.
TEST(Nesting, XML) {
  const int n = kMaxDepth;
  const TextCase cases[] = {
      {"elements at the bound", repeat("<a>", n) + repeat("</a>", n), false},
      {"elements past the bound", repeat("<a>", n + 1) + repeat("</a>", n + 1), true},
      {"a hundred thousand levels", repeat("<a>", 100000) + repeat("</a>", 100000), true},
      {"deep below siblings", "<r><x/><y>t</y>" + repeat("<a>", n) + repeat("</a>", n) + "</r>", true},
      {"many siblings", "<r>" + repeat("<a><b/></a>", 3 * n) + "</r>", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    // The parse result is not looked at: the empty text leaves a document without children, which
    // CheckXML accepts.
    doc.load_buffer(c.text.data(), c.text.size());
    Error err = CheckXML(doc);
    if (c.refused) {
      EXPECT_THAT(err, ErrorIs(ErrTooDeep())) << c.name;
    } else {
      EXPECT_THAT(err, IsOk()) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::nesting
