/*
 * Checks error decoding and the JSON document helpers on in-memory data, with no server involved.
 * The error tests build a reply with answer(), hand it to deserializeOpErrorScanSbom and ask As
 * for the concrete error type. The document tests go from JSON text or a JSON value to the exact
 * output text.
 */
#include "zel-sdk-v2/service/quillanscan/serializers.h"

#include <gtest/gtest.h>

#include "wexby/io/reader.h"
#include "zel-sdk-v2/service/quillanscan/internal/document/document.h"
#include "zel-sdk-v2/service/quillanscan/types/types.h"

namespace zel::service::quillanscan {
namespace {

namespace wh = wexby::transport::http;

wh::Response answer(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  wh::Response r;
  // The status is the same in each reply, so header and body alone decide which error comes out.
  r.StatusCode = 400;
  r.Body = std::make_shared<wexby::io::BytesReader>(body);
  for (auto& [k, v] : headers) r.header.Set(k, v);
  return r;
}

TEST(ErrorReader, DispatchesOnHeaderThenBodyCode) {
  // The header value is cut at the colon, leaving ThrottlingException to match.
  auto e = deserializeOpErrorScanSbom(answer(R"({"message":"slow"})", {{"X-Qvxn-ErrorType", "ThrottlingException:http://internal"}}));
  ASSERT_NE(e.As<types::ThrottlingException>(), nullptr) << e.Message();
  // Without the header, __type decides: "ns#" is dropped and the rest matches regardless of case.
  e = deserializeOpErrorScanSbom(answer(R"({"__type":"ns#validationexception","message":"m","fields":[null,{"name":"sbom","message":"bad"}]})"));
  auto v = e.As<types::ValidationException>();
  ASSERT_NE(v, nullptr) << e.Message();
  ASSERT_TRUE(v->Fields);
  ASSERT_EQ(v->Fields->size(), 2u);
  // The null element still takes a slot, as a record with no members set.
  EXPECT_FALSE((*v->Fields)[0].Name);
  EXPECT_EQ((*v->Fields)[1].Name.value_or(""), "sbom");
  e = deserializeOpErrorScanSbom(answer(""));
  auto g = e.As<wexby::GenericAPIError>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ErrorCode(), "UnknownError");
  EXPECT_EQ(g->ErrorMessage(), "UnknownError");
}

TEST(ErrorReader, RetryAfterHeaderWinsOverBody) {
  auto e = deserializeOpErrorScanSbom(
      answer(R"({"message":"wait","retryAfterSeconds":30})", {{"X-Qvxn-ErrorType", "ThrottlingException"}, {"Retry-After", " 45 "}}));
  auto t = e.As<types::ThrottlingException>();
  ASSERT_NE(t, nullptr) << e.Message();
  // The header's 45, read with its spaces trimmed, replaces the body's 30.
  EXPECT_EQ(t->RetryAfterSeconds.value_or(0), 45);
  // A header that is not a number fails the decoding instead of falling back to the body.
  e = deserializeOpErrorScanSbom(answer("{}", {{"X-Qvxn-ErrorType", "ThrottlingException"}, {"Retry-After", "soon"}}));
  EXPECT_NE(e.Message().find("failed to decode response error with invalid HTTP bindings"), std::string::npos) << e.Message();
}

TEST(Document, RequestSideSortsAndRefusesEmptyKeys) {
  auto v = wexby::encoding::json::Parse(R"({"b":1.50,"a":2})");
  ASSERT_TRUE(v);
  auto bytes = document::NewLazyDocument(*v)->MarshalWexbyDocument();
  ASSERT_TRUE(bytes);
  // Keys come out sorted and 1.50 is written as 1.5, so the number's source text is not kept here.
  EXPECT_EQ(*bytes, R"({"a":2,"b":1.5})");
  auto bad = wexby::encoding::json::Parse(R"({"":1})");
  auto failed = document::NewLazyDocument(*bad)->MarshalWexbyDocument();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "marshal failed, map key cannot be empty");
  EXPECT_EQ(*document::NewDocumentUnmarshaler(wexby::encoding::json::JSONValue{})->MarshalWexbyDocument(), "null");
}

TEST(Document, IndentKeepsTokens) {
  auto r = document::Indent("  {\"a\":[1.0,{}],\"b\":\"\\u003c\"} \n");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "{\n  \"a\": [\n    1.0,\n    {}\n  ],\n  \"b\": \"\\u003c\"\n} \n");
  EXPECT_FALSE(document::Indent("not json"));
}

}  // namespace
}  // namespace zel::service::quillanscan
