/*
 * Covers trimming of error codes and reading of whole bodies, from an empty one to one that is cut
 * short.
 */
#include <gtest/gtest.h>

#include "zel-sdk-v2/zel/protocol/restjson/error_utils.h"
#include "internal/testutil/matchers.h"

using namespace zel::protocol::restjson;

TEST(RestJSONErrors, Sanitize) {
  EXPECT_EQ(SanitizeErrorCode("ns.sub#FooError:detail"), "FooError");
  EXPECT_EQ(SanitizeErrorCode("FooError"), "FooError");
  // Nothing follows the "#", so the result is empty and not the original text.
  EXPECT_EQ(SanitizeErrorCode("a#"), "");
}

TEST(RestJSONErrors, Bodies) {
  // The rows cover an empty body, code winning over __type, the __type fallback with a capitalised
  // "Message", and a missing message.
  struct Case {
    std::string body, type, message;
  } cases[] = {
      {"", "", ""},
      {R"({"code":"A","__type":"ns#B","message":"m"})", "A", "m"},
      {R"({"__type":"ns#B:x","Message":"m2"})", "B", "m2"},
      {R"({"Code":"C","other":1})", "C", ""},
  };
  for (const auto& c : cases) {
    wexby::io::BytesReader r(c.body);
    wexby::encoding::json::Decoder d(r);
    auto info = GetErrorInfo(d);
    ASSERT_TRUE(info.ok()) << c.body;
    EXPECT_EQ(info->Type, c.type);
    EXPECT_EQ(info->Message, c.message);
  }
  // Unlike the empty body, one that has begun and then stops must be an error.
  wexby::io::BytesReader bad("{");
  wexby::encoding::json::Decoder d(bad);
  EXPECT_THAT(GetErrorInfo(d), ::kestrix::testutil::HasMessage("unexpected end of JSON input"));
}
