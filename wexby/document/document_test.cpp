/*
 * Pins the number conversions at their range limits, the accepted number grammar and the error
 * texts.
 */
#include <gtest/gtest.h>

#include "wexby/document/document.h"
#include "internal/testutil/matchers.h"

using namespace wexby::document;

TEST(Number, Conversions) {
  // This is 2^63, one above the largest signed 64-bit value, so Int64 reports a range error while
  // Uint64 still holds it.
  Number big("9223372036854775808");
  EXPECT_FALSE(big.Int64().ok());
  EXPECT_NE(big.Int64().error().Message().find("value out of range"), std::string::npos);
  EXPECT_EQ(*big.Uint64(), 9223372036854775808ULL);
  EXPECT_EQ(*Number("0.1").Float32(), 0.1f);
  EXPECT_THAT(Number("300").intOfBitSize(8),
              ::kestrix::testutil::HasMessage("strconv.ParseInt: parsing \"300\": value out of range"));
  EXPECT_EQ(*Number("-128").intOfBitSize(8), -128);
  // A fraction is bad syntax for an integer conversion; it is not truncated to 1.
  EXPECT_THAT(Number("1.5").Int64(), ::kestrix::testutil::HasMessage("strconv.ParseInt: parsing \"1.5\": invalid syntax"));
}

TEST(Number, Grammar) {
  for (const char* ok : {"0", "-0", "12.50", "1e5", "1E+5", "-1.5e-3"}) EXPECT_TRUE(IsValidJSONNumber(ok)) << ok;
  // "+1" is refused as a JSON number, although Int64 accepts a plus sign.
  for (const char* bad : {"", "1.", "01", "+1", ".5", "1e", "-", "0x10"}) EXPECT_FALSE(IsValidJSONNumber(bad)) << bad;
}

TEST(DocumentErrors, Texts) {
  EXPECT_EQ(InvalidUnmarshalError("", false).Message(), "unmarshal failed, cannot unmarshal to nil value");
  EXPECT_EQ(InvalidUnmarshalError("*int", true).Message(), "unmarshal failed, cannot unmarshal to nil value, *int");
  EXPECT_EQ(InvalidUnmarshalError("int", false).Message(), "unmarshal failed, cannot unmarshal to non-pointer value, got int");
  EXPECT_EQ(InvalidMarshalError("map key cannot be empty").Message(), "marshal failed, map key cannot be empty");
  // rfind starting at 0 can match only at the front, so this checks a prefix.
  EXPECT_EQ(UnmarshalTypeError("number overflow, 300", "int8").Message().rfind("unmarshal failed, cannot unmarshal number overflow, 300 into ", 0), 0u);
}
