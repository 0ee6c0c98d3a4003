/*
 * Covers the error texts and cause walks, the validation messages with their field paths, and the
 * property bag. The error cases build nested chains and then look for a kind or an identity
 * through each layer. The validation cases build paths from the innermost field outwards, the
 * order in which nested inputs are checked.
 */
#include <gtest/gtest.h>

#include "internal/common/context.h"
#include "wexby/errors.h"
#include "wexby/properties.h"
#include "wexby/validation.h"

using namespace wexby;

TEST(Errors, Texts) {
  EXPECT_EQ(ToString(ErrorFault(0)), "unknown");
  // The value 3 matches no enumerator and so takes the default branch.
  EXPECT_EQ(ToString(ErrorFault(3)), "unknown");
  EXPECT_EQ(ToString(ErrorFault::Server), "server");
  EXPECT_EQ(ToString(ErrorFault::Client), "client");
  EXPECT_EQ(Error::Make<GenericAPIError>("", "").Message(), "api error : ");
  EXPECT_EQ(Error::Make<SerializationError>(Error()).Message(), "serialization failed");
  EXPECT_EQ(Error::Make<DeserializationError>(Error()).Message(), "deserialization failed");
  EXPECT_EQ(Error::Make<SerializationError>(Error::New("x")).Message(), "serialization failed: x");
  EXPECT_EQ(Error::Make<DeserializationError>(Error::New("x")).Message(), "deserialization failed, x");
}

TEST(Errors, UserTextStaysOnItsLine) {
  // The NUL case passes length 3 explicitly, because building from the literal alone would stop at
  // the NUL and test only "a".
  struct Case {
    std::string in, want;
  } cases[] = {
      {"us-east-1", "us-east-1"},
      {"https://h.example/a?b=c", "https://h.example/a?b=c"},
      {"", ""},
      {"dev\r\nX-Injected: 1", "\"dev\\r\\nX-Injected: 1\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(UserText(c.in), c.want) << c.in;
}

TEST(Errors, CanceledInsideOperationIsFound) {
  // The deadline error sits two wrappers down, so its text comes last and IsError has to unwrap
  // twice to reach it.
  Error e = Error::Make<OperationError>("Quillan Scan", "ScanSbom",
                                        Error::Make<CanceledError>(kestrix::Context::DeadlineExceeded()));
  EXPECT_EQ(e.Message(), "operation error Quillan Scan: ScanSbom, canceled, context deadline exceeded");
  EXPECT_NE(Find<OperationError>(e), nullptr);
  EXPECT_NE(Find<CanceledError>(e), nullptr);
  EXPECT_TRUE(IsError(e, kestrix::Context::DeadlineExceeded()));
}

TEST(Errors, KindsSurviveJoining) {
  Error api = Error::Make<GenericAPIError>("Throttling", "slow down", ErrorFault::Client);
  // The API error is the second entry of the list and is itself wrapped, so finding it takes
  // unwrapping, branching and unwrapping again.
  Error joined = Join({Error::New("first"), kestrix::Error::Wrap("wrapped", api)});
  Error outer = Error::Wrap("outer", joined);
  auto found = Find<APIError>(outer);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ErrorCode(), "Throttling");
  EXPECT_TRUE(IsError(outer, api));
  // Joining only empty errors must give no error, or a caller would see a failure where none
  // happened.
  EXPECT_FALSE(Join({Error(), Error()}));
}

TEST(Validation, Texts) {
  InvalidParamsError one("GetRoleCredentialsInput");
  one.Add(NewErrParamRequired("RoleName"));
  EXPECT_EQ(one.Message(), "1 validation error(s) found.\n- missing required field, GetRoleCredentialsInput.RoleName.\n");

  InvalidParamsError three("X");
  for (auto n : {"A", "B", "C"}) three.Add(NewErrParamRequired(n));
  EXPECT_EQ(three.Message().substr(0, 2), "3 ");
  EXPECT_EQ(three.Len(), 3u);

  InvalidParamError bare = NewErrParamRequired("Y");
  EXPECT_EQ(bare.Field(), "Y");
  bare.SetContext("X");
  // The nested context goes between the context and the field: "X", then "[2]", then ".Y". An
  // index in brackets gets no dot before it.
  bare.AddNestedContext("[2]");
  EXPECT_EQ(bare.Field(), "X[2].Y");

  // The tag of a role-assumption input without its key.
  InvalidParamsError tag("Tag");
  tag.Add(NewErrParamRequired("Key"));
  InvalidParamsError list("Tags");
  // Each AddNested puts one more level in front of the paths already collected: Key becomes
  // Tags[0].Key and then AssumeRoleInput.Tags[0].Key.
  list.AddNested("[0]", tag);
  InvalidParamsError input("AssumeRoleInput");
  input.AddNested("Tags", list);
  EXPECT_EQ(input.Params()[0].Field(), "AssumeRoleInput.Tags[0].Key");

  InvalidParamError n = NewErrParamRequired("f");
  n.AddNestedContext("A");
  // The context added last ends up outermost, hence B before A.
  n.AddNestedContext("B");
  EXPECT_EQ(n.Field(), "B.A.f");
}

TEST(Properties, Bag) {
  Properties never;
  EXPECT_FALSE(never.Values().has_value());
  Properties once;
  // Even a Get that finds nothing creates the store, so Values changes from absent to present but
  // empty.
  once.Get("missing");
  ASSERT_TRUE(once.Values().has_value());
  EXPECT_TRUE(once.Values()->empty());
  once.Set("k", 1);
  auto copy = *once.Values();
  // Changing the copy must leave the bag as it was.
  copy["z"] = 2;
  EXPECT_FALSE(once.Has("z"));

  Properties a, b;
  a.Set("a", 1);
  b.Set("a", 2);
  b.Set("b", 3);
  // SetAll overwrites keys present in both bags and keeps the others, so "a" turns from 2 into 1
  // while "b" stays 3.
  b.SetAll(a);
  EXPECT_EQ(std::any_cast<int>(b.Get("a")), 1);
  EXPECT_EQ(std::any_cast<int>(b.Get("b")), 3);
}
