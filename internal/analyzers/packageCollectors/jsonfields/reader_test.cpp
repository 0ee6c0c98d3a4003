#include "internal/analyzers/packageCollectors/jsonfields/reader.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"

namespace kestrix::analyzers::packageCollectors::jsonfields {
namespace {

// The pass may give up on good text (the caller then parses it), but never
// accept text that Parse rejects.
TEST(JsonReader, AcceptsNothingParseRejects) {
  struct Case {
    std::string text;
    bool plain;  // the pass takes it
  } cases[] = {
      {R"({"a":[1,-0,2.5,true,false,null,"x",{},[]],"b":{"c":{"d":[[]]}}})", true},
      {" \t\r\n{ \"a\" : 1 } \n", true},
      {R"("esc \" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00")", true},
      {"\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\"", true},
      {std::string(3000, '[') + std::string(3000, ']'), true},
      {"", false},
      {"{", false},
      {"{}}", false},
      {"{} x", false},
      {R"({"a":1,})", false},
      {"[1,]", false},
      {"[1 2]", false},
      {R"({"a" 1})", false},
      {R"({1:2})", false},
      {"[}", false},
      {"{]", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {".5", false},
      {"+1", false},
      {"1e999", false},
      {"1e5", false},  // good JSON, left to Parse
      {"tru", false},
      {"nul", false},
      {"truex", false},
      {"\"a\tb\"", false},
      {"\"a\nb\"", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {R"("\ud800")", false},
      {R"("\ud800\u0041")", false},
      {R"("\udc00")", false},
      {"\"\xe9\"", false},
      {"\"\xc0\xaf\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"\"\xf4\x90\x80\x80\"", false},
      {"\"\xe6\x97\"", false},
      {"\xef\xbb\xbf{}", false},  // good JSON, left to Parse
      {std::string("\"a\0b\"", 5), false},
      {"\"open", false},
  };
  for (const auto& tc : cases) {
    Reader r(tc.text);
    bool took = r.Skip() && r.Finish();
    EXPECT_EQ(took, tc.plain) << tc.text;
    if (took) {
      EXPECT_TRUE(Parse(tc.text).ok()) << tc.text;
    }
  }
}

TEST(JsonReader, ValuesAsParseDecodesThem) {
  for (std::string text : {R"("plain")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0041\u00e9\u4e2d\ud83d\ude00\u0000")",
                           "\"caf\xc3\xa9\"", R"("")"}) {
    Reader r(text);
    std::string scratch;
    std::string_view got;
    ASSERT_TRUE(r.String(got, scratch)) << text;
    EXPECT_EQ(std::string(got), Parse(text)->get<std::string>()) << text;
  }
  struct IntCase {
    const char* text;
    bool ok;
    std::int64_t want;
  } ints[] = {{"3", true, 3},       {"-0", true, 0},   {"-9223372036854775808", true, INT64_MIN},
              {"3.0", false, 0},    {"3e0", false, 0}, {"9223372036854775808", false, 0},
              {"\"3\"", false, 0}, {"null", false, 0}};
  for (const auto& tc : ints) {
    Reader r(tc.text);
    std::int64_t v = 0;
    EXPECT_EQ(r.Int64(v) && r.Finish(), tc.ok) << tc.text;
    if (tc.ok) {
      EXPECT_EQ(v, tc.want) << tc.text;
    }
  }
  Reader r(R"({"s":null,"b":true,"n":null,"x":"y"})");
  std::string s = "kept";
  bool b = false, n = true;
  ASSERT_TRUE(r.Object([&](std::string_view key) {
    if (key == "s") return r.OptString(s);
    if (key == "b") return r.OptBool(b);
    if (key == "n") return r.OptBool(n);
    return r.Skip();
  }) && r.Finish());
  EXPECT_EQ(s, "kept");
  EXPECT_TRUE(b);
  EXPECT_TRUE(n);
}

// Plain runs are passed over a word at a time: whatever byte ends the run,
// at whatever place, the reader takes what Parse takes.
TEST(JsonReader, StringsAgreeWithParseWhereverTheirSpecialBytesStand) {
  const std::string specials[] = {"\\n", "\\u00e9", "\xc3\xa9", "\xe2\x82\xac", "\x01", "\x1f", "\xff", "\xc3", "\x7f", " "};
  for (std::size_t lead = 0; lead < 18; ++lead) {
    const std::string before(lead, 'a');
    {
      const std::string text = "\"" + before + "\"";
      Reader r(text);
      std::string scratch;
      std::string_view got;
      ASSERT_TRUE(r.String(got, scratch) && r.Finish()) << text;
      EXPECT_EQ(got, before);
    }
    for (const auto& special : specials) {
      const std::string text = "\"" + before + special + std::string(13, 'b') + "\"";
      Reader r(text);
      std::string scratch;
      std::string_view got;
      const bool took = r.String(got, scratch) && r.Finish();
      auto parsed = Parse(text);
      ASSERT_EQ(took, parsed.ok()) << lead << " " << text;
      if (took) {
        EXPECT_EQ(std::string(got), parsed->get<std::string>()) << text;
      }
    }
  }
}

// The member a Choice keeps is the one Find picks in the parsed object.
TEST(JsonReader, ChoiceKeepsWhatFindPicks) {
  for (const char* text : {R"({"version":"a","Version":"b"})", R"({"Version":"b","version":"a"})",
                           R"({"VERSION":"c","Version":"b"})", R"({"Version":"b","VERSION":"c"})",
                           R"({"version":"a","version":"d"})", R"({"Version":"b","Version":"e","vErsion":"f"})",
                           R"({"other":"x"})", R"({"ver\u0073ion":"g","Version":"b"})"}) {
    Reader r(text);
    Choice version("version");
    std::string got;
    ASSERT_TRUE(r.Object([&](std::string_view key) {
      if (version.Takes(key)) return r.OptString(got);
      return r.Skip();
    }) && r.Finish()) << text;
    auto doc = Parse(text);
    const Json* want = Find(*doc, "version");
    EXPECT_EQ(got, want ? want->get<std::string>() : "") << text;
  }
}


// name=value of each member, read with a Refill before each value.
bool members(Reader& r, std::string& out) {
  return r.Object([&](std::string_view key) {
    out += std::string(key) + "=";
    if (!r.Refill()) return false;
    std::string v;
    bool ok = r.Object([&](std::string_view k) {
      if (k == "v") return r.OptString(v);
      return r.Skip();
    });
    out += v + ";";
    return ok;
  }) && r.Finish();
}

// text, at most piece bytes a read.
Reader::Source pieces(const std::string& text, std::size_t piece) {
  return [&text, piece, at = std::size_t{0}](char* buf, std::size_t n, std::size_t& got) mutable {
    got = std::min({n, piece, text.size() - at});
    std::memcpy(buf, text.data() + at, got);
    at += got;
    return true;
  };
}

// Read in pieces, the pass sees the same members wherever the pieces end;
// a member too big for what a Refill leaves in view fails it, and a failing
// source fails it.
TEST(JsonReader, PiecesAgreeWithTheWholeText) {
  const std::string text = R"( {"a":{"v":"1","x":[1,2,{"y":null}]},"b\u0041":{"v":"2"},"c":{"v":"3.0"},)"
                           R"("d":{"v":"\u00e9"},"e":{"v":"55555"}} )";
  std::string want;
  Reader whole(text);
  ASSERT_TRUE(members(whole, want));
  for (std::size_t piece : {1, 3, 7, 64}) {
    for (std::size_t window : {std::size_t{160}, std::size_t{200}, std::size_t{4096}}) {
      Reader r(pieces(text, piece), window);
      std::string got;
      EXPECT_TRUE(members(r, got)) << piece << " " << window;
      EXPECT_EQ(got, want) << piece << " " << window;
    }
  }
  // A value longer than the window.
  const std::string big = R"({"a":{"v":")" + std::string(200, 'x') + R"("}})";
  std::size_t at = 0;
  Reader small([&](char* buf, std::size_t n, std::size_t& got) {
    got = std::min(n, big.size() - at);
    std::memcpy(buf, big.data() + at, got);
    at += got;
    return true;
  }, 64);
  std::string got;
  EXPECT_FALSE(members(small, got));
  bool first = true;
  Reader failing([&](char* buf, std::size_t n, std::size_t& got) {
    if (!first) return false;
    first = false;
    got = std::min<std::size_t>(n, 20);
    std::memcpy(buf, text.data(), got);
    return true;
  }, 4096);
  got.clear();
  EXPECT_FALSE(members(failing, got));
  EXPECT_TRUE(failing.Failed());
}

// Strings with escapes and multi-byte text near the 16- and 32-byte steps of
// the wide scan, read in pieces through windows whose end falls anywhere in
// them: a pass either gives what the whole text gives or fails (the caller
// then reads it whole); a window with room to spare always takes it.
TEST(JsonReader, StringsAtTheEdgesOfAWindow) {
  const std::string specials[] = {"\\\"", "\\\\", "\\u00e9", "\xc3\xa9", "\xf0\x9f\x98\x80"};
  std::string text = "{";
  std::size_t longest = 0;  // member
  for (std::size_t len : {14, 15, 16, 17, 31, 32, 33}) {
    for (std::size_t at = 0; at <= len; at += 3) {
      for (const auto& special : specials) {
        const std::string member = "\"k" + std::to_string(text.size()) + "\":{\"v\":\"" + std::string(at, 'a') +
                                   special + std::string(len - at, 'b') + "\",\"x\":\"" + special + "\"},";
        longest = std::max(longest, member.size());
        text += member;
      }
    }
  }
  text.back() = '}';
  std::string want;
  Reader whole(text);
  ASSERT_TRUE(members(whole, want));
  std::size_t took = 0;
  for (std::size_t window = 64; window <= 5 * longest; ++window) {
    for (std::size_t piece : {std::size_t{7}, std::size_t{16}, window}) {
      Reader r(pieces(text, piece), window);
      std::string got;
      if (members(r, got)) {
        ++took;
        EXPECT_EQ(got, want) << window << " " << piece;
      } else {
        EXPECT_LT(window, 4 * longest + 4) << "a member fits in a quarter of the window: " << piece;
      }
    }
  }
  EXPECT_GT(took, 0u);
  Reader roomy(pieces(text, 5), 1024);
  std::string got;
  EXPECT_TRUE(members(roomy, got));
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::jsonfields
