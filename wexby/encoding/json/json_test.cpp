/*
 * Compares the JSON writer's output byte for byte and checks the parser's tree and error messages.
 * The writer tables give each row a fresh buffer, so one result cannot leak into the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wexby/encoding/float.h"
#include "wexby/encoding/json/decoder.h"
#include "wexby/encoding/json/writer.h"

using namespace wexby::encoding;
using namespace wexby::encoding::json;

TEST(JSONWriter, Shape) {
  Encoder e;
  auto o = e.Root().ObjectOf();
  o.Key("a").Long(1);
  auto a = o.Key("b").ArrayOf();
  a.Next().Boolean(true);
  a.Next().Null();
  // The inner array has to be closed before the object, since Close just appends its bracket at
  // the current end of the buffer.
  a.Close();
  o.Close();
  EXPECT_EQ(e.Bytes(), R"({"a":1,"b":[true,null]})");
  Encoder empty;
  auto eo = empty.Root().ArrayOf();
  eo.Next().ObjectOf().Close();
  eo.Next().ArrayOf().Close();
  eo.Close();
  EXPECT_EQ(empty.Bytes(), "[{},[]]");
}

TEST(JSONWriter, FloatForms) {
  // The width says whose shortest digits are wanted: 0.1f widened to double prints as 0.1 only at
  // width 32. The other rows pin where the exponent form starts: 1e20 is written in full and 1e21
  // is not, 0.000001 stays plain and 1e-7 does not.
  struct Case {
    double v;
    int bits;
    const char* want;
  } cases[] = {
      {0.1f, 32, "0.1"},     {1e21, 64, "1e+21"},    {1e20, 64, "100000000000000000000"},
      {0.000001, 64, "0.000001"}, {1e-7, 64, "1e-7"}, {-0.0, 64, "-0"},
      {100, 64, "100"},      {123456789, 64, "123456789"}, {1.5e-10, 64, "1.5e-10"},
      {1e21, 32, "1e+21"},   {0.1, 64, "0.1"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_FALSE(EncodeFloat(out, c.v, c.bits));
    EXPECT_EQ(out, c.want) << c.v << " width " << c.bits;
  }
  struct Bad {
    double v;
    const char* want;
  } bad[] = {{std::nan(""), "invalid float value: NaN"},
             {std::numeric_limits<double>::infinity(), "invalid float value: +Inf"},
             {-std::numeric_limits<double>::infinity(), "invalid float value: -Inf"}};
  for (const auto& b : bad) {
    Encoder e;
    auto err = e.Root().Double(b.v);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), b.want);
    // A refused value must leave the buffer untouched.
    EXPECT_EQ(e.Bytes(), "");
  }
}

TEST(JSONWriter, Escaping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<>&", R"("<>&")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe2\x80\xa9", R"("\u2029")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {"\x1f", R"("\u001f")"},
      {"\xff\xfe", R"("\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"a\tb\nc\rd\"e\\f\x7f", R"("a\tb\nc\rd\"e\\f)" "\x7f\""},
      {"\b\f", R"("\u0008\u000c")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    EscapeString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JSONWriter, Base64AndBigDecimal) {
  struct Case {
    // Absent and empty differ: nullopt gives null, an empty string gives a pair of quotes.
    std::optional<std::string> in;
    const char* want;
  } cases[] = {{std::nullopt, "null"}, {std::string(), "\"\""}, {std::string("abc"), "\"YWJj\""}, {std::string("ab"), "\"YWI=\""}};
  for (const auto& c : cases) {
    Encoder e;
    e.Root().Base64EncodeBytes(c.in);
    EXPECT_EQ(e.Bytes(), c.want);
  }
  // 1e30 is a whole number but too large for a 64-bit integer, so it takes the scientific form.
  struct Dec {
    double v;
    const char* want;
  } decs[] = {{2.0, "2"}, {3.0, "3"}, {0.5, "5e-01"}, {1.5, "1.5e+00"}, {1e30, "1e+30"}};
  for (const auto& d : decs) {
    Encoder e;
    e.Root().BigDecimal(d.v);
    EXPECT_EQ(e.Bytes(), d.want);
  }
}

TEST(JSONDecoder, NumbersStayText) {
  auto v = Parse(R"( {"a": 12.50, "b": [1, "x", null, true], "c": "\u00e9\ud83d\ude00"} )");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  auto o = v->Obj();
  ASSERT_TRUE(o);
  // The trailing zero would be lost if the number went through a double.
  EXPECT_EQ(std::get<NumberText>(o->at("a").v).text, "12.50");
  EXPECT_EQ(o->at("b").Arr()->size(), 4u);
  EXPECT_EQ(*o->at("c").Str(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(Parse("  ").error(), ErrEndOfInput());
  // The lone brace fails at the end of the text, where no character is left to name.
  EXPECT_EQ(Parse("{").error().Message(), "unexpected end of JSON input");
  EXPECT_EQ(Parse("x").error().Message(), "invalid character 'x' looking for beginning of value");
}
