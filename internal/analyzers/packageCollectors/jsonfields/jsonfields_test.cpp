/*
 * Checks key lookup, type errors, syntax errors, number ranges and the nesting bound on small JSON
 * texts. Info and Lock stand for a reader's own records, decoded through Object and Key. The later
 * tests read one text in several ways, as a whole tree, as a tree cut down by a Shape and in one
 * case with Reader, and require the results to agree.
 */
#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/jsonfields/reader.h"
#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::analyzers::packageCollectors::jsonfields {
namespace {

struct Info {
  std::string Version;
  bool Dev = false;
};

// Declared in the namespace of Info, so that the map decoder finds it by argument lookup when it
// reads the packages.
Error Decode(const Json& v, Info& out) { return Object(v, Key{"version", out.Version}, Key{"dev", out.Dev}); }

struct Lock {
  int LockfileVersion = 0;
  std::map<std::string, Info> Packages;
};

// Gives syntax errors and type errors back through the same Error, so a caller sees just one
// result.
Error decodeLock(std::string_view text, Lock& out) {
  ASSIGN_OR_RETURN(auto doc, Parse(text));
  return Object(doc, Key{"lockfileVersion", out.LockfileVersion}, Key{"packages", out.Packages});
}

TEST(JsonFields, ExactKeyFirstThenIgnoringCase) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The exact key wins whether it stands first or last in the text. The key versions shows that a
  // longer name is no match, and a null leaves the field at its empty default.
  for (const Case& c : std::vector<Case>{
           {R"({"version":"1"})", "1"},
           {R"({"VERSION":"2"})", "2"},
           {R"({"Version":"3","version":"4"})", "4"},
           {R"({"version":"5","Version":"6"})", "5"},
           {R"({"versions":"7"})", ""},
           {R"({"version":null})", ""},
       }) {
    Info info;
    auto doc = Parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    EXPECT_TRUE(Decode(*doc, info).ok()) << c.text;
    EXPECT_EQ(info.Version, c.want) << c.text;
  }
}

TEST(JsonFields, WrongTypeFailsTheRecordWithTheFieldNamed) {
  struct Case {
    std::string text;
    std::string fragment;
  };
  // Messages grow from the inside out: the bool decoder reports the string, Member puts field dev
  // in front, the map adds key a, and the outer Member adds field packages.
  for (const Case& c : std::vector<Case>{
           {R"({"lockfileVersion":"3"})", "field lockfileVersion: cannot unmarshal string into a value of type integer"},
           {R"({"lockfileVersion":3.5})", "cannot unmarshal number"},
           {R"({"packages":[]})", "field packages: cannot unmarshal array into a value of type object"},
           {R"({"packages":{"a":{"dev":"yes"}}})", "field packages: key a: field dev: cannot unmarshal string"},
           {R"({"packages":{"a":{"version":1}}})", "cannot unmarshal number into a value of type string"},
           {R"([1,2])", "cannot unmarshal array into a value of type object"},
       }) {
    Lock lock;
    Error e = decodeLock(c.text, lock);
    ASSERT_TRUE(e) << c.text;
    EXPECT_THAT(e.Message(), testing::HasSubstr(c.fragment)) << c.text;
  }
}

TEST(JsonFields, DecodesNestedRecordsAndIgnoresUnknownKeys) {
  Lock lock;
  // The empty string is a key like others, and a null package still gets an entry with default
  // fields, which makes three packages in all.
  ASSERT_TRUE(decodeLock(R"({"lockfileVersion":2,"name":"x","packages":{"":{},
      "node_modules/a":{"version":"1.0.0","dev":true,"optional":true},"node_modules/b":null}})",
                         lock)
                  .ok());
  EXPECT_EQ(lock.LockfileVersion, 2);
  // Asserted before the lookups below, because operator[] would quietly add a missing key.
  ASSERT_EQ(lock.Packages.size(), 3u);
  EXPECT_EQ(lock.Packages["node_modules/a"].Version, "1.0.0");
  EXPECT_TRUE(lock.Packages["node_modules/a"].Dev);
  EXPECT_EQ(lock.Packages["node_modules/b"].Version, "");
}

TEST(JsonFields, MalformedTextIsAnError) {
  // The last text holds a complete value, but what follows it is an error too.
  for (const char* text : {"", "{", "{\"a\":}", "{} x"}) {
    EXPECT_THAT(Parse(text), ::kestrix::testutil::HasMessage(::testing::HasSubstr("[json.exception.parse_error.101] parse error at line 1"))) << text;
  }
}

TEST(JsonFields, ListsAndOutOfRangeNumbers) {
  std::vector<std::string> names;
  // The number big is one past the largest int64. The number huge is 2 to the 32nd, which fits an
  // int64 but not a 32-bit int.
  auto doc = Parse(R"({"names":["a","b"],"big":9223372036854775808,"huge":4294967296})");
  ASSERT_THAT(doc, IsOk());
  EXPECT_THAT(Member(*doc, "names", names), IsOk());
  EXPECT_THAT(names, testing::ElementsAre("a", "b"));
  std::int64_t big = 0;
  EXPECT_TRUE(Member(*doc, "big", big));
  int huge = 0;
  EXPECT_TRUE(Member(*doc, "huge", huge));
  std::vector<int> mixed;
  // Mixed element types are valid JSON, so parsing succeeds and the error comes from decoding the
  // second element.
  auto bad = Parse(R"([1,"2"])");
  ASSERT_THAT(bad, IsOk());
  // The qualifier is needed: the Decode for Info in this unnamed namespace hides the outer
  // overloads, and argument lookup on a vector of int does not lead back to them.
  EXPECT_TRUE(jsonfields::Decode(*bad, mixed));
}

// Must name each key that the records read. A key left out here would be skipped by the parser and
// its field would silently keep the default.
Shape lockShape() {
  auto info = Shape::Fields({{"version", Shape::Whole()}, {"dev", Shape::Whole()}});
  return Shape::Fields({{"lockfileVersion", Shape::Whole()}, {"packages", Shape::EachMember(info)}});
}

// What a reader gets from a document parsed with a shape is what it gets
// from the whole document: the same values and the same errors.
TEST(JsonFields, ShapedParseDecodesLikeTheWholeDocument) {
  const Shape shape = lockShape();
  // Some cases turn on which key wins. With Packages and PACKAGES and no exact key, Find takes
  // PACKAGES, which sorts first, so both spellings must survive the shaped parse. For a repeated
  // key the last value counts, giving lockfileVersion 1 and version 2. Field names inside a
  // skipped member must not leak out to the top level.
  for (const char* text : {
           R"({"lockfileVersion":3,"packages":{"a":{"version":"1","dev":true,"resolved":"x","deps":{"q":[1,{"r":2}]}}}})",
           R"({"LOCKFILEVERSION":2,"lockfileVersion":3,"Packages":{"a":{"Version":"1"}},"packages":{"b":{"VERSION":"2"}}})",
           R"({"Packages":{"a":{"version":"1","Version":"2"}},"PACKAGES":{"b":{}},"lockfileVersion":1})",
           R"({"lockfileVersion":3,"lockfileVersion":1,"packages":{"a":{"version":"1"},"a":{"version":"2"}}})",
           R"({"skipped":{"lockfileVersion":"3","packages":[]},"lockfileVersion":3})",
           R"({"lockfileVersion":"3","other":[[[{}]]]})",
           R"({"packages":{"a":{"dev":"yes","x":null}}})",
           R"({"packages":{"a":[{"version":"1"}]}})",
           R"({"packages":[{"version":"1","resolved":"x"}]})",
           R"({"packages":{"a":{"version":{"deep":[1,2]}}}})",
           R"({"packages":null,"lockfileVersion":null})",
           R"([{"lockfileVersion":3}])",
           R"("text")",
       }) {
    Lock whole, shaped;
    auto full = Parse(text);
    ASSERT_TRUE(full.ok()) << text;
    Error wholeErr = Object(*full, Key{"lockfileVersion", whole.LockfileVersion}, Key{"packages", whole.Packages});
    auto doc = Parse(text, shape);
    // Wrong types must not fail here: the shaped tree keeps them, so that decoding reports them
    // just as for the whole tree.
    ASSERT_TRUE(doc.ok()) << text << ": " << doc.error().Message();
    Error shapedErr = Object(*doc, Key{"lockfileVersion", shaped.LockfileVersion}, Key{"packages", shaped.Packages});
    EXPECT_EQ(shapedErr.Message(), wholeErr.Message()) << text;
    EXPECT_EQ(shaped.LockfileVersion, whole.LockfileVersion) << text;
    // Compared first, since the lookups below would add missing keys to shaped.Packages.
    ASSERT_EQ(shaped.Packages.size(), whole.Packages.size()) << text;
    for (const auto& [k, v] : whole.Packages) {
      EXPECT_EQ(shaped.Packages[k].Version, v.Version) << text << " " << k;
      EXPECT_EQ(shaped.Packages[k].Dev, v.Dev) << text << " " << k;
    }
  }
}

TEST(JsonFields, ShapedParseLeavesOutSkippedMembersButChecksTheirSyntax) {
  auto doc = Parse(R"({"lockfileVersion":3,"name":"x","packages":{"a":{"version":"1","resolved":"r","deps":{}}}})",
                   lockShape());
  ASSERT_THAT(doc, IsOk());
  // Name, resolved and deps are gone from the tree, not merely set to null.
  EXPECT_EQ(doc->dump(), R"({"lockfileVersion":3,"packages":{"a":{"version":"1"}}})");
  // Several of these errors lie inside skipped members, such as the bad escape in name and the
  // cut-off literal in resolved.
  for (const char* text : {"", "{", R"({"name":})", R"({"name":[1,}]})", R"({"name":"\x"})", "{} x",
                           R"({"packages":{"a":{"resolved":tru}}})"}) {
    auto shaped = Parse(text, lockShape());
    auto full = Parse(text);
    ASSERT_FALSE(shaped.ok()) << text;
    ASSERT_FALSE(full.ok()) << text;
    // The message holds the position of the error, so both parses must stop at the same place.
    EXPECT_EQ(shaped.error().Message(), full.error().Message()) << text;
  }
}

// Wraps the number 1 in depth levels: nested(2, "[", "]") gives [[1]].
std::string nested(int depth, std::string_view open, std::string_view close) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += "1";
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// Each reading of a document refuses the same nesting, before building it:
// the whole document, a shaped one (whose skipped parts count too), and the
// forward pass, which leaves such a text to Parse.
TEST(JsonFields, NestingPastTheBoundIsTheDocumentsError) {
  const int n = nesting::kMaxDepth;
  // Has no field a, so in the object cases the shaped parse meets the depth inside a skipped
  // member.
  const Shape versionOnly = Shape::Fields({{"version", Shape::Whole()}});
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  // The mixed case opens two containers a round, and n / 2 + 1 rounds give n + 1 or n + 2 levels.
  // In the last case the outer object adds one level to the n arrays, and these sit in a member
  // that versionOnly skips.
  const Case cases[] = {
      {"objects at the bound", nested(n, R"({"a":)", "}"), false},
      {"objects past the bound", nested(n + 1, R"({"a":)", "}"), true},
      {"arrays past the bound", nested(n + 1, "[", "]"), true},
      {"mixed past the bound", nested(n / 2 + 1, R"({"a":[)", "]}"), true},
      {"a hundred thousand levels", nested(100000, R"({"a":)", "}"), true},
      {"deep inside a member", R"({"version":"1","x":)" + nested(n, "[", "]") + "}", true},
  };
  for (const auto& c : cases) {
    auto whole = Parse(c.text);
    auto shaped = Parse(c.text, versionOnly);
    Reader r(c.text);
    // Skip ends after one value; Finish then checks that only white space follows.
    const bool passed = r.Skip() && r.Finish();
    if (c.refused) {
      // Both parses must name the nesting as the cause, while the Reader only has to report
      // failure.
      EXPECT_THAT(whole, testutil::ErrorIs(nesting::ErrTooDeep())) << c.name;
      EXPECT_THAT(shaped, testutil::ErrorIs(nesting::ErrTooDeep())) << c.name;
      EXPECT_FALSE(passed) << c.name;
    } else {
      EXPECT_THAT(whole, testutil::IsOk()) << c.name;
      EXPECT_THAT(shaped, testutil::IsOk()) << c.name;
      EXPECT_TRUE(passed) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::jsonfields
