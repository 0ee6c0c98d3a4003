/*
 * Checks the JSON writer declared in model.h, first string by string and then by whole document.
 * The string tests pass bytes through AppendJSONString by way of Str and hold the result against
 * written-out literals or against Reference, a slower second implementation of the same escaping.
 * The document tests fill a BOM, call EncodeJSON and compare with a full expected text or with
 * nlohmann's ordered_json, which parses the output and prints it again. That round trip starts
 * from the writer's own output, so it proves layout and escaping but not content; the tests that
 * use it also look up expected values.
 */
#include "internal/sbomencoder/cyclonedx/model/model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrix::sbomencoder::cyclonedx::model {
namespace {

std::string Str(std::string_view s, bool html) {
  std::string out;
  AppendJSONString(out, s, html);
  return out;
}

// The string literal byte by byte, the plain way: what the writer's runs
// and escapes must come to.
std::string Reference(std::string_view s, bool html) {
  static constexpr char hex[] = "0123456789abcdef";
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Gives the length of the well-formed UTF-8 sequence that starts at i, or 0 when the byte there
  // starts none: a stray continuation byte, a lead such as 0xC0 or 0xF5, or a sequence cut short
  // by the end.
  auto sequence = [&](std::size_t i) -> std::size_t {
    const unsigned char c = b(i);
    const std::size_t left = s.size() - i;
    // The bound is tested before the byte is read, so a two-byte lead at the very end, such as a
    // lone 0xC3, gives 0 instead of reading past the text.
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (left < 3 || !cont(i + 2)) return 0;
      // The second byte carries the special limits: after 0xE0 it starts at 0xA0, which rules out
      // overlong forms, and after 0xED it ends at 0x9F, which rules out surrogates.
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      return b(i + 1) >= lo && b(i + 1) <= hi ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !cont(i + 2) || !cont(i + 3)) return 0;
      // Likewise 0x90 after 0xF0 rules out overlong forms, and 0x8F after 0xF4 keeps the value at
      // or below U+10FFFF.
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      return b(i + 1) >= lo && b(i + 1) <= hi ? 4 : 0;
    }
    return 0;
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = b(i);
    if (c >= 0x80) {
      const std::size_t n = sequence(i);
      // Only one byte is passed over, so the bytes after a bad lead are judged afresh. For ED A0
      // 80 the lead fails, then A0 and 80 fail as stray continuations, which makes three
      // replacements.
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && b(i + 1) == 0x80 && (b(i + 2) == 0xA8 || b(i + 2) == 0xA9)) {
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. They are escaped whatever html says.
        out += b(i + 2) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&'))) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

// Fixed expectations that do not go through Reference, so a mistake shared by it and the writer
// would still show here. The case with a NUL byte gives its length, as a plain literal would end
// there.
TEST(JSONStringTest, Escaping) {
  struct Case {
    std::string in;
    bool html;
    std::string want;
  } cases[] = {
      {"plain", false, R"("plain")"},
      {"a\"b\\c", false, R"("a\"b\\c")"},
      {"\n\r\t\b\f", false, R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x00", 3), false, R"("\u0001\u001f\u0000")"},
      {"<a & b>", false, R"("<a & b>")"},
      {"<a & b>", true, R"("\u003ca \u0026 b\u003e")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", false, "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", false, R"("\u2028\u2029")"},
      // Invalid UTF-8: each bad byte becomes one replacement character.
      {"a\xffz", false, R"("a\ufffdz")"},
      {"\xc3", false, R"("\ufffd")"},
      {"\xc0\xaf", false, R"("\ufffd\ufffd")"},          // overlong
      {"\xed\xa0\x80", false, R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf4\x90\x80\x80", false, R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xe2\x82", false, R"("\ufffd\ufffd")"},          // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str(c.in, c.html), c.want) << c.in;
  }
}

// Plain bytes are copied in runs of up to 16 and the rest one by one: every
// byte that needs care, at every place of texts of every short length and
// around the places where a long text is cut into parts, must come out as
// the byte-by-byte reference has it.
TEST(JSONStringTest, RunsAndEscapesAgreeWithTheReferenceAtEveryPlace) {
  // Whole sequences stand beside broken ones, since a fast path has to tell them apart wherever
  // they fall.
  const std::string specials[] = {
      "\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "<", "&", ">",
      "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe2\x80\xa8", "\xe2\x80\xa9",
      "\xff", "\x80", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xed\xa0\x80", "\xc0\xaf",
  };
  int checked = 0;
  for (bool html : {false, true}) {
    // Length 40 is two full runs of 16 and a rest of 8, so the special text meets the start,
    // inside and end of a run as well as the tail.
    for (std::size_t len = 0; len <= 40; ++len) {
      for (const auto& sp : specials) {
        for (std::size_t at = 0; at <= len; ++at) {
          std::string s(len, 'a');
          // Changing letters make a byte that is dropped, doubled or moved visible, which a text
          // of one letter would hide in part.
          for (std::size_t k = 0; k < len; ++k) s[k] = static_cast<char>('a' + k % 26);
          // Inserting lengthens the text, and at == len puts the special text last, where cut
          // sequences meet the end.
          s.insert(at, sp);
          ASSERT_EQ(Str(s, html), Reference(s, html)) << "length " << len << " at " << at << " html " << html;
          ++checked;
        }
      }
    }
    // Long texts are escaped in parts of about 2 KiB: sequences, cut ones
    // and escapes around each cut.
    for (std::size_t at = 2030; at < 2060; ++at) {
      for (const auto& sp : specials) {
        std::string s(5000, 'x');
        s.replace(at, sp.size(), sp);
        // The second copy lands between 4078 and 4107, around the next multiple of 2048. Replacing
        // as many bytes as are put in keeps the length at 5000.
        s.replace(at + 2048, sp.size(), sp);
        ASSERT_EQ(Str(s, html), Reference(s, html)) << "at " << at << " html " << html;
        ++checked;
      }
    }
    std::string continuation(9000, '\x80');
    // This lead at 2047 and the two bytes after it form the valid E2 80 80 across offset 2048. The
    // other bytes are stray continuations, so there is no plain character nearby at which a part
    // could end.
    continuation[2047] = '\xe2';
    EXPECT_EQ(Str(continuation, html), Reference(continuation, html));
  }
  // Guards against loops that quietly shrink. Each html value gives 861 places times 21 texts plus
  // 30 times 21, or 18711 checks, so both give 37422.
  EXPECT_GT(checked, 30000);
}

TEST(JSONStringTest, OutputIsAlwaysValidJSON) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // parse throws on malformed text, which fails the test. In this rising order no lead byte is
  // followed by a continuation, so each byte from 0x80 up becomes a replacement.
  auto j = nlohmann::json::parse(Str(all, false));
  EXPECT_TRUE(j.is_string());
}

TEST(EncodeJSONTest, LayoutAndKeyOrder) {
  BOM bom;
  bom.SerialNumber = "urn:uuid:x";
  Metadata md;
  md.Timestamp = "2025-06-30T14:05:09Z";
  Component tool;
  tool.Type = "application";
  tool.Name = "t<&>";
  tool.Hashes = {{"SHA-256", "ab"}};
  md.Tools.Components = {tool};
  Component subject;
  subject.BOMRef = "comp-1";
  subject.Type = "container";
  subject.Name = "img";
  // A list that is set but empty must come out as [], unlike an unset one.
  subject.Properties = std::vector<properties::Property>{};
  md.Component = subject;
  bom.Metadata = md;
  Component pkg;
  pkg.BOMRef = "comp-2";
  pkg.MIMEType = "m";
  pkg.Type = "library";
  pkg.Author = "a";
  pkg.Name = "n<&>";
  pkg.Version = "1";
  pkg.Scope = "required";
  pkg.Hashes = {{"SHA-1", "c"}};
  pkg.Licenses = {{"MIT"}};
  pkg.PackageURL = "pkg:x/n@1";
  pkg.Properties = std::vector<properties::Property>{{"k", "v"}, {"e", ""}};
  Component nested;
  nested.BOMRef = "comp-3";
  nested.Type = "file";
  nested.Name = "f";
  pkg.Components = {nested};
  bom.Components = {pkg};

  // The same characters are escaped in the tool's name and plain in the package's name. The line
  // break before the closing delimiter is the document's final line feed.
  const std::string want = R"({
  "bomFormat": "CycloneDX",
  "specVersion": "1.5",
  "serialNumber": "urn:uuid:x",
  "version": 1,
  "metadata": {
    "timestamp": "2025-06-30T14:05:09Z",
    "tools": {
      "components": [
        {
          "type": "application",
          "name": "t\u003c\u0026\u003e",
          "hashes": [
            {
              "alg": "SHA-256",
              "content": "ab"
            }
          ]
        }
      ]
    },
    "component": {
      "bom-ref": "comp-1",
      "type": "container",
      "name": "img",
      "properties": []
    }
  },
  "components": [
    {
      "bom-ref": "comp-2",
      "mime-type": "m",
      "type": "library",
      "author": "a",
      "name": "n<&>",
      "version": "1",
      "scope": "required",
      "hashes": [
        {
          "alg": "SHA-1",
          "content": "c"
        }
      ],
      "licenses": [
        {
          "expression": "MIT"
        }
      ],
      "purl": "pkg:x/n@1",
      "properties": [
        {
          "name": "k",
          "value": "v"
        },
        {
          "name": "e",
          "value": ""
        }
      ],
      "components": [
        {
          "bom-ref": "comp-3",
          "type": "file",
          "name": "f"
        }
      ]
    }
  ]
}
)";
  EXPECT_EQ(EncodeJSON(bom), want);
}

// Indentation at every depth (past the runs the writer copies at once),
// empty and one-element lists, escapes and multi-byte texts: another JSON
// printer, two blanks a level, must lay the document out the same.
TEST(EncodeJSONTest, LayoutAtEveryDepthAgreesWithAJSONPrinter) {
  BOM bom;
  bom.SerialNumber = "urn:uuid:x";
  Metadata md;
  md.Timestamp = "t";
  Component tool;
  tool.Type = "application";
  tool.Name = "tool";
  tool.Properties = std::vector<properties::Property>{};
  md.Tools.Components = {tool, tool};
  md.Component = tool;
  bom.Metadata = md;
  Component inner;
  // Runs from the deepest level outwards, as each component takes the finished one below it as its
  // child. The remainders vary which fields are present, so commas and closing brackets meet many
  // neighbours.
  for (int level = 160; level >= 0; --level) {
    Component c;
    c.BOMRef = "comp-" + std::to_string(level);
    c.Type = "library";
    c.Name = std::string(static_cast<std::size_t>(level % 40), 'n') + "\"q\\b\x01\t caf\xc3\xa9 \xf0\x9f\x98\x80";
    if (level % 3 == 0) c.Version = std::to_string(level);
    if (level % 4 == 0) c.Hashes = {{"SHA-256", std::string(64, 'e')}};
    if (level % 5 == 0) c.Licenses = {{"MIT"}, {"Apache-2.0"}};
    if (level % 2 == 0) c.PackageURL = "pkg:npm/n@" + std::to_string(level);
    // Remainder 0 sets an empty list, 2 sets two entries of which the first has an empty value,
    // and 1 leaves the list unset.
    if (level % 3 != 1) {
      c.Properties = std::vector<properties::Property>{};
      for (int k = 0; k < level % 3; ++k) c.Properties->push_back({"k" + std::to_string(k), std::string(k * 20, 'v')});
    }
    if (level < 160) c.Components = {inner};
    // Appended after the deep child, so the front element is still the chain when it is taken
    // below.
    if (level % 7 == 0) c.Components.push_back(Component{.Type = "file", .Name = "f"});
    inner = std::move(c);
  }
  // The second entry repeats the chain from level 1, so the writer must come back from full depth
  // and start again.
  bom.Components = {inner, inner.Components.front()};
  const std::string doc = EncodeJSON(bom);
  EXPECT_EQ(doc, nlohmann::ordered_json::parse(doc).dump(2) + "\n");
  // Keys of a top-level component stand at 6 blanks and each nesting adds 4, so level 160 stands
  // at 646.
  EXPECT_NE(doc.find("\n" + std::string(2 * 2 + 4 * 160 + 2, ' ') + "\"bom-ref\": \"comp-160\""), std::string::npos);
}

TEST(EncodeJSONTest, EmptyPartsLeftOut) {
  BOM bom;
  Component c;  // type and name are written even when empty
  Metadata md;
  md.Tools.Components = {c};
  bom.Metadata = md;
  EXPECT_EQ(EncodeJSON(bom), R"({
  "bomFormat": "CycloneDX",
  "specVersion": "1.5",
  "version": 1,
  "metadata": {
    "tools": {
      "components": [
        {
          "type": "",
          "name": ""
        }
      ]
    }
  }
}
)");
}

// A component's properties are written from the text of the one before
// while they are equal: runs of the same list, other lists between, an
// empty list and none, each component's own as parsed back.
TEST(EncodeJSONTest, RepeatedPropertiesWriteEachComponentsOwn) {
  using List = std::vector<properties::Property>;
  // ab begins with the whole of a, so a comparison that stopped at the shorter list would take one
  // for the other.
  const List a{{"p:source_path", "/a/lock"}}, b{{"p:source_path", "/b/lock"}},
      ab{{"p:source_path", "/a/lock"}, {"p:layer", "sha256:1"}}, quoted{{"p:source_path", "/a/\"lock\""}};
  const std::optional<List> lists[] = {a, a, b, a, ab, ab, a, List{}, a, std::nullopt, a, quoted, a, a};
  BOM bom;
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    Component c;
    c.BOMRef = "comp-" + std::to_string(i);
    c.Type = "library";
    c.Name = "n" + std::to_string(i);
    c.Properties = lists[i];
    // The child repeats its parent's list one nesting deeper, where the same properties need more
    // indentation; text reused unchanged would fail the dump comparison.
    if (i % 3 == 0) c.Components = {Component{.Type = "file", .Name = "f", .Properties = lists[i]}};
    bom.Components.push_back(c);
  }
  const std::string doc = EncodeJSON(bom);
  const auto parsed = nlohmann::ordered_json::parse(doc);
  EXPECT_EQ(doc, parsed.dump(2) + "\n");
  ASSERT_EQ(parsed["components"].size(), std::size(lists));
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    const auto& c = parsed["components"][i];
    // Stops here on a mismatch, because the lookup of "properties" below needs the key to exist.
    ASSERT_EQ(c.contains("properties"), lists[i].has_value()) << i;
    if (!lists[i]) continue;
    List got;
    for (const auto& p : c["properties"]) got.push_back({p["name"], p["value"]});
    EXPECT_EQ(got, *lists[i]) << i;
  }
}

}  // namespace
}  // namespace kestrix::sbomencoder::cyclonedx::model
