#include "internal/analyzers/packageCollectors/jsonfields/reader.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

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
      {std::string(1000, '[') + std::string(1000, ']'), true},
      {std::string(3000, '[') + std::string(3000, ']'), false},  // past the nesting bound: Parse refuses it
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
  return [&text, piece](char* buf, std::size_t n, std::uint64_t at, std::size_t& got) {
    got = at < text.size() ? std::min({n, piece, text.size() - at}) : 0;
    std::memcpy(buf, text.data() + at, got);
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
  Reader small(pieces(big, big.size()), 64);
  std::string got;
  EXPECT_FALSE(members(small, got));
  bool first = true;
  Reader failing([&](char* buf, std::size_t n, std::uint64_t, std::size_t& got) {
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

// name=value of each member of an object from a key on, member by member;
// places gets the place of each key.
bool membersFrom(Reader& r, std::string& out, std::vector<std::uint64_t>* places = nullptr) {
  std::string scratch;
  for (bool more = true; more;) {
    if (r.Peek() != '"') return false;
    if (places != nullptr) places->push_back(r.Offset());
    std::string_view key;
    if (!r.MemberKey(key, scratch)) return false;
    out += std::string(key) + "=";
    if (!r.Refill()) return false;
    std::string v;
    if (!r.Object([&](std::string_view k) { return k == "v" ? r.OptString(v) : r.Skip(); })) return false;
    out += v + ";";
    if (!r.NextMember(more)) return false;
  }
  return r.Finish();
}

// Offset tells the place in the text wherever the window stands; a reader
// begun at a key, or moved there by a jump from an earlier place (in view
// or past it), reads on as the whole text does from there; a jump back, or
// past the end of a text held whole, fails the pass.
TEST(JsonReader, JumpsAndStartsKeepToTheText) {
  std::string text = "{";
  for (int i = 0; i < 60; ++i) {
    text += std::string(i == 0 ? "" : ",") + "\n  \"k" + std::to_string(i) + "\\u0041\": {\"v\": \"" +
            std::string(static_cast<std::size_t>(i * 7 % 40), 'x') + "\\\"\", \"w\": [1, {\"v\": \"no\"}]}";
  }
  text += "\n}\n";
  std::vector<std::uint64_t> places;
  std::string all;
  Reader whole(text);
  bool empty = true;
  ASSERT_TRUE(whole.BeginObject(empty) && !empty && membersFrom(whole, all, &places));
  ASSERT_EQ(places.size(), 60u);
  // What the members from the i-th on give.
  std::vector<std::string> rest(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    Reader r(text);
    ASSERT_TRUE(r.Jump(places[i]));
    ASSERT_TRUE(membersFrom(r, rest[i])) << i;
  }
  EXPECT_EQ(rest[0], all);
  Reader past(text);
  EXPECT_FALSE(past.Jump(text.size() + 1));
  EXPECT_TRUE(past.Failed());
  for (std::size_t window : {std::size_t{512}, std::size_t{1024}, std::size_t{1} << 16}) {
    for (std::size_t piece : {std::size_t{5}, std::size_t{1} << 16}) {
      const std::string at = std::to_string(window) + " " + std::to_string(piece);
      {
        Reader r(pieces(text, piece), window);
        std::vector<std::uint64_t> got;
        std::string members;
        ASSERT_TRUE(r.BeginObject(empty) && membersFrom(r, members, &got)) << at;
        EXPECT_EQ(got, places) << at;
      }
      for (std::size_t i : {0, 1, 29, 59}) {
        Reader r(pieces(text, piece), window, places[i]);
        std::string got;
        EXPECT_TRUE(membersFrom(r, got)) << at << " from " << i;
        EXPECT_EQ(got, rest[i]) << at << " from " << i;
      }
      // Near and far, wherever the window then ends.
      for (std::size_t from = 0; from < places.size(); ++from) {
        for (std::size_t to : {from, from + 1, from + 7, from + 40}) {
          if (to >= places.size()) continue;
          Reader r(pieces(text, piece), window);
          ASSERT_TRUE(r.BeginObject(empty) && r.Jump(places[from]) && r.Peek() == '"');
          ASSERT_EQ(r.Offset(), places[from]);
          ASSERT_TRUE(r.Jump(places[to])) << at << " " << from << "->" << to;
          EXPECT_EQ(r.Offset(), places[to]);
          std::string got;
          EXPECT_TRUE(membersFrom(r, got)) << at << " " << from << "->" << to;
          EXPECT_EQ(got, rest[to]) << at << " " << from << "->" << to;
        }
      }
      // A jump to a key at the very end of the view, or a few bytes before.
      for (std::size_t to = 0; to < places.size(); ++to) {
        for (std::size_t before : {0, 1, 3, 9}) {
          if (places[to] + before < window) continue;
          Reader r(pieces(text, piece), window, places[to] + before - window);
          ASSERT_TRUE(r.Jump(places[to])) << at << " " << to << " " << before;
          std::string got;
          EXPECT_TRUE(membersFrom(r, got)) << at << " " << to << " " << before;
          EXPECT_EQ(got, rest[to]) << at << " " << to << " " << before;
        }
      }
      Reader back(pieces(text, piece), window, places[5]);
      EXPECT_FALSE(back.Jump(places[4]));
      EXPECT_TRUE(back.Failed());
      Reader end(pieces(text, piece), window);
      EXPECT_TRUE(end.Jump(text.size()) && end.Finish()) << at;
    }
  }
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
