/*
 * Runs one wrapped body through both forms, then an empty and a malformed one, to fix what each
 * gives.
 */
#include <gtest/gtest.h>

#include "zel-sdk-v2/zel/protocol/xml/error_utils.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

using namespace zel::protocol::xml;

TEST(XMLErrorBody, WrappedAndUnwrapped) {
  const std::string body =
      "<ErrorResponse><Error><Type>Sender</Type><Code>ExpiredToken</Code><Message>too old</Message></Error>"
      "<RequestId>r-1</RequestId></ErrorResponse>";
  wexby::io::BytesReader a(body);
  auto w = GetErrorResponseComponents(a, false);
  ASSERT_TRUE(w.ok()) << w.error().Message();
  EXPECT_EQ(w->Code, "ExpiredToken");
  EXPECT_EQ(w->Message, "too old");
  EXPECT_EQ(w->RequestID, "r-1");
  // A new reader is needed because the first call read the other to its end.
  wexby::io::BytesReader b(body);
  auto u = GetErrorResponseComponents(b, true);
  ASSERT_THAT(u, IsOk());
  // Code and Message sit inside Error, which the unwrapped form skips, while RequestId is directly
  // under the root.
  EXPECT_EQ(u->Code, "");
  EXPECT_EQ(u->Message, "");
  EXPECT_EQ(u->RequestID, "r-1");
  wexby::io::BytesReader empty("");
  EXPECT_THAT(GetErrorResponseComponents(empty, false), IsOk());
  wexby::io::BytesReader broken("<a><b></a>");
  auto e = GetErrorResponseComponents(broken, false);
  ASSERT_FALSE(e.ok());
  // Only the prefix is compared, so the wording of the underlying XML error is left open.
  EXPECT_EQ(e.error().Message().rfind("error while deserializing xml error response: ", 0), 0u);
}
