/*
 * Checks the JSON document encoder and decoder against exact output text and exact error messages.
 * Small described records supply the field shapes, and two helpers turn encoding results and JSON
 * text into values that can be compared directly. Encoding is one table of cases; decoding is
 * split into numbers, a whole record and the forms a target may take. Since messages are compared
 * literally, rewording an error in the codec means changing the expectations here.
 */
#include "wexby/document/json/codec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace wexby::document::json {
namespace {

using serde::Any;
using serde::List;
using serde::Map;
using serde::Ptr;
using serde::RecordBuilder;
namespace wj = wexby::encoding::json;

// Puts three empty fields side by side: a zero dropped by omitempty, a zero that is written, and a
// null pointer that becomes null.
struct Counts {
  int32_t Omitted = 0, Kept = 0;
  Ptr<int32_t> Nothing;
  static std::string DocumentTypeName() { return "Counts"; }
  static void DescribeDocument(RecordBuilder<Counts>& b) {
    b.Field("Omitted", &Counts::Omitted, ",omitempty").Field("Kept", &Counts::Kept).Field("Nothing", &Counts::Nothing);
  }
};
// Its single field writes nothing, so the expected object has no members at all.
struct OnlyFunc {
  serde::Func F;
  static std::string DocumentTypeName() { return "OnlyFunc"; }
  static void DescribeDocument(RecordBuilder<OnlyFunc>& b) { b.Field("F", &OnlyFunc::F); }
};
// Marked with NoSerde, which both the encoder and the decoder must refuse.
struct Opaque {
  int32_t X = 1;
  static std::string DocumentTypeName() { return "Opaque"; }
  static void DescribeDocument(RecordBuilder<Opaque>& b) { b.Field("X", &Opaque::X).NoSerde(); }
};
struct Person {
  std::string Name;
  // Starts away from zero so that a JSON null resetting it to 0 can be seen.
  int64_t Age = 5;
  Ptr<std::string> Nick;
  List<int32_t> Scores;
  Map<std::string, Any> Extra;
  static std::string DocumentTypeName() { return "Person"; }
  static void DescribeDocument(RecordBuilder<Person>& b) {
    b.Field("Name", &Person::Name).Field("Age", &Person::Age).Field("Nick", &Person::Nick).Field("Scores", &Person::Scores).Field("Extra", &Person::Extra);
  }
};

// Takes v by value because Encode needs an lvalue, which lets the cases pass temporaries. Failures
// are folded into the string so that one table covers both outcomes.
template <class T>
std::string encoded(T v) {
  auto r = Encoder().Encode(v);
  return r.ok() ? *r : "error: " + r.error().Message();
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void; on failure the test
// goes on with a default value.
wj::JSONValue parse(const std::string& s) {
  auto r = wj::Parse(s);
  EXPECT_TRUE(r.ok()) << s;
  return r.ok() ? *r : wj::JSONValue{};
}

TEST(DocumentCodecTest, Encode) {
  Map<std::string, int32_t> sorted = std::map<std::string, int32_t>{{"b", 2}, {"a", 1}, {"c", 3}};
  // 1e21 is the first power of ten written with an exponent, while the integer 7 and the double
  // 7.0 must both print as 7.
  Map<std::string, Any> nums = std::map<std::string, Any>{{"n", Any::Of(1e21)}, {"i", Any::Of(int64_t{7})}, {"f", Any::Of(7.0)}};
  Map<int32_t, bool> intKeys = std::map<int32_t, bool>{{10, true}, {2, false}};
  Map<std::string, int32_t> emptyKey = std::map<std::string, int32_t>{{"", 1}, {"a", 2}};
  List<Any> mixed = std::vector<Any>{Any::Of(std::string("x")), Any{}, Any::Of(false), Any::Of(0.1f)};
  double nan = std::nan("");
  // Nonzero on purpose: encodeEmpty has a case for a zero Uintptr, so 0 would not reach the
  // refusal in encodeNumber.
  serde::Uintptr addr{3};
  struct Case {
    std::string what, got, want;
  } cases[] = {
      {"sorted map", encoded(sorted), R"({"a":1,"b":2,"c":3})"},
      {"numbers", encoded(nums), R"({"f":7,"i":7,"n":1e+21})"},
      {"integer keys sort as text", encoded(intKeys), R"({"10":true,"2":false})"},
      {"omitempty, zero, null pointer", encoded(Counts{}), R"({"Kept":0,"Nothing":null})"},
      {"function field", encoded(OnlyFunc{}), "{}"},
      {"number text", encoded(Number("12.50")), "12.50"},
      {"bad number text", encoded(Number("1.")), "error: marshal failed, invalid number literal: 1."},
      {"empty key", encoded(emptyKey), "error: marshal failed, map key cannot be empty"},
      {"list keeps empty items", encoded(mixed), R"(["x",null,false,0.1])"},
      {"NaN", encoded(nan), "error: invalid float value: NaN"},
      {"address", encoded(addr), "error: marshal failed, incompatible type: uintptr"},
      {"marked record", encoded(Opaque{}), "error: unmarshal failed, cannot unmarshal unsupported type into value of type Opaque"},
      {"time", encoded(serde::Time{} + std::chrono::seconds(1)), "error: marshal failed, unsupported type time.Time"},
      {"empty text", encoded(std::string()), R"("")"},
      {"absent list", encoded(List<int32_t>{}), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(DocumentCodecTest, DecodeNumbers) {
  int8_t i8 = 0;
  int64_t i64 = 0;
  float f32 = 0;
  Any any;
  std::string text;
  bool flag = false;
  Decoder d;
  auto msg = [](const kestrix::Error& e) { return e ? e.Message() : std::string("ok"); };
  // Text 300 parses as an integer but exceeds the int8 maximum of 127.
  EXPECT_EQ(msg(d.DecodeJSONInterface(parse("300"), &i8)), "unmarshal failed, cannot unmarshal number overflow, 300 into value of type int8");
  EXPECT_EQ(msg(d.DecodeJSONInterface(parse("300"), &any)), "ok");
  // Asserted first because the next line dereferences the pointer.
  ASSERT_NE(any.Get<Number>(), nullptr);
  EXPECT_EQ(any.Get<Number>()->String(), "300");
  EXPECT_EQ(msg(d.DecodeJSONInterface(parse("300"), &text)), "ok");
  EXPECT_EQ(text, "300");
  // Building the JSONValue from a double takes the decodeFloat route, while parse yields number
  // text. Hence the %e form in this message and the ParseInt message for "1.5" further down.
  EXPECT_EQ(msg(d.DecodeJSONInterface(wj::JSONValue{1.5}, &i64)), "unmarshal failed, cannot unmarshal number overflow, 1.500000e+00 into value of type int64");
  EXPECT_EQ(msg(d.DecodeJSONInterface(wj::JSONValue{4.0}, &i64)), "ok");
  EXPECT_EQ(i64, 4);
  EXPECT_EQ(msg(d.DecodeJSONInterface(parse("1e39"), &f32)), "unmarshal failed, cannot unmarshal float overflow, 1e39 into value of type float32");
  EXPECT_EQ(msg(d.DecodeJSONInterface(parse("1.5"), &i64)), "strconv.ParseInt: parsing \"1.5\": invalid syntax");
  EXPECT_EQ(msg(d.DecodeJSONInterface(parse("true"), &text)), "unmarshal failed, cannot unmarshal bool into value of type string");
  EXPECT_EQ(msg(d.DecodeJSONInterface(parse("\"x\""), &flag)), "unmarshal failed, cannot unmarshal string into value of type bool");
}

TEST(DocumentCodecTest, DecodeRecord) {
  Person p;
  p.Nick = std::make_shared<std::string>("n");
  // Three items against an input of two, so the list must shrink and not just be overwritten from
  // the front.
  p.Scores = std::vector<int32_t>{9, 9, 9};
  // NAME checks that field lookup accepts another letter case, Other that unknown members are
  // skipped, and the nulls that a number is zeroed and a pointer cleared.
  auto err = Decoder().DecodeJSONInterface(
      parse(R"({"NAME":"Ann","Age":null,"Nick":null,"Scores":[1,2],"Extra":{"k":[1,"a",{"z":true}]},"Other":1})"), &p);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(p.Name, "Ann");
  EXPECT_EQ(p.Age, 0);
  EXPECT_EQ(p.Nick, nullptr);
  EXPECT_EQ(p.Scores, (std::vector<int32_t>{1, 2}));
  const auto* k = (*p.Extra)["k"].Get<List<Any>>();
  ASSERT_NE(k, nullptr);
  ASSERT_EQ((*k)->size(), 3u);
  EXPECT_EQ((**k)[1].Get<std::string>() ? *(**k)[1].Get<std::string>() : "", "a");
  // The decoded tree encodes back with sorted members.
  EXPECT_EQ(encoded(p.Extra), R"({"k":[1,"a",{"z":true}]})");
}

// Covers both entry points: a serde::Value, which must itself be a non-null pointer, and a raw T*,
// where the address is enough.
TEST(DocumentCodecTest, DecodeTargets) {
  Decoder d;
  int32_t notPointer = 0;
  Ptr<int32_t> nullPtr;
  auto e1 = d.DecodeJSONInterface(parse("1"), serde::ValueOf(notPointer));
  ASSERT_NE(e1.As<InvalidUnmarshalError>(), nullptr);
  // Unlike the plain integer above, this has the right kind but points nowhere, so the message
  // speaks of a nil value.
  auto e2 = d.DecodeJSONInterface(parse("1"), serde::ValueOf(nullPtr));
  ASSERT_NE(e2.As<InvalidUnmarshalError>(), nullptr);
  EXPECT_EQ(e2.Message(), "unmarshal failed, cannot unmarshal to nil value, *int32");
  int32_t* none = nullptr;
  EXPECT_NE(d.DecodeJSONInterface(parse("1"), none).As<InvalidUnmarshalError>(), nullptr);
  Ptr<int32_t> good = std::make_shared<int32_t>(0);
  EXPECT_FALSE(d.DecodeJSONInterface(parse("12"), serde::ValueOf(good)));
  EXPECT_EQ(*good, 12);
  Opaque o;
  // The raw pointer overload goes through DecodeInto, which adds the star to the name.
  EXPECT_EQ(d.DecodeJSONInterface(parse("{}"), &o).Message(), "unsupported type: *Opaque");
  std::array<int32_t, 2> arr{7, 7};
  EXPECT_FALSE(d.DecodeJSONInterface(parse("[1]"), &arr));
  // The second element has no counterpart in the input and keeps its 7.
  EXPECT_EQ(arr, (std::array<int32_t, 2>{1, 7}));
}

}  // namespace
}  // namespace wexby::document::json
