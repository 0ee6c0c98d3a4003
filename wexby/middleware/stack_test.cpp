/*
 * Checks the middleware stack, the metadata map, the stack values and the logger lookup through
 * their public functions. The call tests wrap a lambda as terminal handler, pass a stack to
 * DecorateHandler and then compare what the handlers saw with what came back. The list tests work
 * on a single build step and need no call. Each test makes its own objects, so none depends on
 * another's state or order.
 */
#include <gtest/gtest.h>

#include "wexby/middleware/logger.h"
#include "wexby/middleware/stack.h"
#include "wexby/middleware/stack_values.h"

using namespace wexby::middleware;
using kestrix::Context;
using kestrix::Error;

namespace {
// A build middleware that just passes the call on, for tests where only the id and the position
// matter.
std::shared_ptr<BuildMiddleware> B(const std::string& id) {
  return BuildMiddlewareFunc(id, [](const ContextPtr& c, BuildInput in, BuildHandler& n) { return n.Handle(c, std::move(in)); });
}
// Gives a braced list its vector type, and the parentheses around it keep the commas from
// splitting the EXPECT_EQ macro's arguments.
std::vector<std::string> ids(const std::vector<std::string>& v) { return v; }
}  // namespace

// Even without middlewares the listing has six entries: the stack id and the five step ids in
// running order.
TEST(Stack, ListOfFreshStack) {
  auto s = NewStack("GetRoleCredentials", nullptr);
  EXPECT_EQ(s->List(), ids({"GetRoleCredentials", "Initialize stack step", "Serialize stack step", "Build stack step",
                            "Finalize stack step", "Deserialize stack step"}));
}

// With every step empty, the terminal handler must get the factory's value, here the int 1, and
// not the string passed in. Its metadata and error must still come back unchanged.
TEST(Stack, EmptyStepsReachTerminalWithFreshRequest) {
  int made = 0;
  auto s = NewStack("op", [&] { return std::any(++made); });
  Metadata md;
  md.Set("k", std::string("v"));
  std::any seen;
  auto terminal = std::make_shared<HandlerFunc>([&](const ContextPtr&, std::any in) {
    seen = in;
    return HandleResult{std::any(std::string("raw")), md, Error::New("boom")};
  });
  auto h = DecorateHandler(terminal, {s});
  auto r = h->Handle(Context::Background(), std::any(std::string("params")));
  EXPECT_EQ(std::any_cast<int>(seen), 1);
  EXPECT_FALSE(r.Result.has_value());  // the raw response is not passed upwards
  EXPECT_TRUE(r.metadata.Has("k"));
  EXPECT_EQ(r.err.Message(), "boom");
}

// Follows one call in which each value shows its origin: "P" is the parameters, "request" comes
// from the factory and "raw-" is added by the terminal handler.
TEST(Stack, WhatEachStepSees) {
  auto s = NewStack("op", [] { return std::any(std::string("request")); });
  std::vector<std::string> seen;
  s->Initialize->Add(InitializeMiddlewareFunc("i", [&](const ContextPtr& c, InitializeInput in, InitializeHandler& n) {
                       seen.push_back("init:" + std::any_cast<std::string>(in.Parameters));
                       return n.Handle(c, in);
                     }),
                     RelativePosition::After);
  // The only step that sees both values, hence "ser:P,request".
  s->Serialize->Add(SerializeMiddlewareFunc("s", [&](const ContextPtr& c, SerializeInput in, SerializeHandler& n) {
                      seen.push_back("ser:" + std::any_cast<std::string>(in.Parameters) + "," + std::any_cast<std::string>(in.Request));
                      return n.Handle(c, in);
                    }),
                    RelativePosition::After);
  // Build has no middleware here, so the request reaches Finalize just as Serialize forwarded it.
  s->Finalize->Add(FinalizeMiddlewareFunc("f", [&](const ContextPtr& c, FinalizeInput in, FinalizeHandler& n) {
                     seen.push_back("fin:" + std::any_cast<std::string>(in.Request));
                     return n.Handle(c, in);
                   }),
                   RelativePosition::After);
  s->Deserialize->Add(DeserializeMiddlewareFunc("d", [&](const ContextPtr& c, DeserializeInput in, DeserializeHandler& n) {
                        // Decoding happens on the way back, so next has to run first; only then
                        // does RawResponse hold "raw-request".
                        auto r = n.Handle(c, in);
                        r.out.Result = std::string("decoded:") + std::any_cast<std::string>(r.out.RawResponse);
                        return r;
                      }),
                      RelativePosition::After);
  auto terminal = std::make_shared<HandlerFunc>([&](const ContextPtr&, std::any in) {
    return HandleResult{std::any(std::string("raw-") + std::any_cast<std::string>(in)), {}, Error()};
  });
  auto r = DecorateHandler(terminal, {s})->Handle(Context::Background(), std::any(std::string("P")));
  EXPECT_EQ(seen, ids({"init:P", "ser:P,request", "fin:request"}));
  EXPECT_EQ(std::any_cast<std::string>(r.Result), "decoded:raw-request");
}

// Covers both ends of the list, insertion beside a named entry and the error for an unknown id. An
// Error that tests false means success.
TEST(Stack, ListOperations) {
  auto step = NewBuildStep();
  step->Add(B("a"), RelativePosition::Before);
  EXPECT_EQ(step->List(), ids({"a"}));
  step->Add(B("b"), RelativePosition::After);
  step->Add(B("c"), RelativePosition::After);
  EXPECT_EQ(step->List(), ids({"a", "b", "c"}));
  // Insert after the tail makes it the tail.
  EXPECT_FALSE(step->Insert(B("d"), "c", RelativePosition::After));
  step->Add(B("e"), RelativePosition::After);
  EXPECT_EQ(step->List(), ids({"a", "b", "c", "d", "e"}));
  EXPECT_FALSE(step->Insert(B("x"), "a", RelativePosition::Before));
  EXPECT_EQ(step->List().front(), "x");

  auto missing = step->Remove("nope");
  EXPECT_EQ(missing.second.Message(), "not found: nope");
  // The six are x, a, b, c, d and e, so the failed Remove changed nothing.
  EXPECT_EQ(step->List().size(), 6u);
  EXPECT_EQ(step->Insert(B("y"), "nope", RelativePosition::After).Message(), "not found: nope");
  EXPECT_EQ(step->Swap("nope", B("z")).second.Message(), "not found: nope");
}

// Two entries share the id "dup" with "mid" between them. Comparing pointers, not ids, shows which
// of the two an operation picked.
TEST(Stack, DuplicateIdsActOnNearestHead) {
  auto step = NewBuildStep();
  auto first = B("dup"), second = B("dup");
  step->Add(first, RelativePosition::After);
  step->Add(B("mid"), RelativePosition::After);
  step->Add(second, RelativePosition::After);
  EXPECT_EQ(step->Get("dup").first, first);
  // Replaces the head entry in place and gives back the old one, which leaves the tail as the only
  // "dup" for the Remove below.
  auto [old, err] = step->Swap("dup", B("new"));
  EXPECT_FALSE(err);
  EXPECT_EQ(old, first);
  EXPECT_EQ(step->List(), ids({"new", "mid", "dup"}));
  EXPECT_EQ(step->Remove("dup").first, second);
  EXPECT_FALSE(step->Get("gone").second);
}

// Adding and then removing a middleware must leave the step working like one that was never
// filled: the factory still runs exactly once for the call.
TEST(Stack, RemovingOnlySerializeEntryStillMakesRequest) {
  int made = 0;
  auto s = NewStack("op", [&] { return std::any(++made); });
  s->Serialize->Add(SerializeMiddlewareFunc("only", [](const ContextPtr& c, SerializeInput in, SerializeHandler& n) { return n.Handle(c, in); }),
                    RelativePosition::After);
  EXPECT_FALSE(s->Serialize->Remove("only").second);
  EXPECT_TRUE(s->Serialize->List().empty());
  auto terminal = std::make_shared<HandlerFunc>([](const ContextPtr&, std::any in) { return HandleResult{in, {}, Error()}; });
  DecorateHandler(terminal, {s})->Handle(Context::Background(), {});
  EXPECT_EQ(made, 1);
}

// The id contains a real line break, which the outline must show as a backslash and an n. Steps
// are indented by one tab and the middleware "a" by two.
TEST(Stack, StringOutline) {
  auto s = NewStack("op\nx", nullptr);
  s->Build->Add(B("a"), RelativePosition::After);
  EXPECT_EQ(s->String(),
            "op\\nx\n\tInitialize stack step\n\tSerialize stack step\n\tBuild stack step\n\t\ta\n\tFinalize stack step\n\tDeserialize stack step\n");
}

TEST(StackValues, Chain) {
  auto ctx = Context::Background();
  EXPECT_FALSE(GetStackValue(ctx, "k").has_value());
  auto c1 = WithStackValue(ctx, "k", std::string("one"));
  // Stores a second value under the same key. The newer context must give "two" while c1 still
  // gives "one", so adding a value may not alter the parent context.
  auto c2 = WithStackValue(c1, "k", std::string("two"));
  EXPECT_EQ(std::any_cast<std::string>(GetStackValue(c2, "k")), "two");
  EXPECT_EQ(std::any_cast<std::string>(GetStackValue(c1, "k")), "one");
  EXPECT_FALSE(GetStackValue(ClearStackValues(c2), "k").has_value());
  // Puts an int where a service id is looked up; the getter must answer with an empty string and
  // not throw.
  auto bad = WithStackValue(ctx, "wexby/middleware.serviceID", 5);
  EXPECT_EQ(GetServiceID(bad), "");
  EXPECT_EQ(GetServiceID(WithServiceID(ctx, "svc")), "svc");
  EXPECT_EQ(StackValuesString(WithStackValue(ctx, "key", std::string("x"))), "(key: x)}");
}

// A default Metadata must answer lookups before anything was set, and a Set on the clone must not
// show in the object it was copied from.
TEST(Metadata, ZeroValue) {
  Metadata m;
  EXPECT_FALSE(m.Has("a"));
  EXPECT_FALSE(m.Get("a").has_value());
  Metadata c = m.Clone();
  c.Set("a", 1);
  EXPECT_TRUE(c.Has("a"));
  EXPECT_FALSE(m.Has("a"));
}

TEST(Logger, GetLoggerWithoutOneIsNop) {
  auto l = GetLogger(Context::Background());
  // The cast checks the concrete type, since a non-null pointer alone would not prove that the
  // fallback was used.
  EXPECT_NE(dynamic_cast<wexby::logging::Nop*>(l.get()), nullptr);
}
