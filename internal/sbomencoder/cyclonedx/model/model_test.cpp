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

TEST(JSONStringTest, OutputIsAlwaysValidJSON) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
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

}  // namespace
}  // namespace kestrix::sbomencoder::cyclonedx::model
