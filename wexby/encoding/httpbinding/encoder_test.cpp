/*
 * Checks the URI split, the path escaping and how the encoder carries query and headers into a
 * request.
 */
#include <gtest/gtest.h>

#include "wexby/encoding/httpbinding/encoder.h"

using namespace wexby::encoding::httpbinding;
using wexby::transport::http::RawRequest;

TEST(HTTPBinding, SplitAndEscape) {
  EXPECT_EQ(SplitURI("/federation/credentials"), std::make_pair(std::string("/federation/credentials"), std::string()));
  EXPECT_EQ(SplitURI("/token?zel_duv=t"), std::make_pair(std::string("/token"), std::string("zel_duv=t")));
  EXPECT_EQ(SplitURI("/a?"), std::make_pair(std::string("/a"), std::string()));
  // The flag decides the slash alone: false keeps it, true turns it into %2F.
  EXPECT_EQ(EscapePath("a/b c~.", false), "a/b%20c~.");
  EXPECT_EQ(EscapePath("a/b c", true), "a%2Fb%20c");
}

TEST(HTTPBinding, QueryAndHeaders) {
  Header callers;
  callers.Set("X-Keep", "1");
  auto e = NewEncoder("/p", "", callers);
  ASSERT_TRUE(e.ok());
  e->SetQuery("account_id").String("1");
  e->SetQuery("account_id").Integer(2);
  e->SetQuery("max_result").Long(100);
  // The name is trimmed but keeps its case, so the checks below look for x-Mixed_Case exactly.
  e->SetHeader("  x-Mixed_Case ").String("v");
  // Encode moves this value out of the header map and into req.ContentLength as a number.
  e->SetHeader("Content-Length").String("12");
  EXPECT_TRUE(e->HasHeader("x-Mixed_Case"));
  RawRequest req;
  ASSERT_TRUE(e->Encode(req).ok());
  EXPECT_EQ(req.url.RawQuery, "account_id=2&max_result=100");
  EXPECT_EQ(req.ContentLength, 12);
  EXPECT_EQ(req.header.map().count("x-Mixed_Case"), 1u);
  EXPECT_FALSE(req.header.Has("Content-Length"));
  // The encoder must work on its own copy of the caller's headers.
  EXPECT_FALSE(callers.map().count("x-Mixed_Case"));
  EXPECT_EQ(NewEncoder("/", "a=%zz", {}).error().Message().rfind("failed to parse query string: ", 0), 0u);
}
