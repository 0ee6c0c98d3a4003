/*
 * Drives the source search with stub providers placed in hand-built lists. The lists mix entries
 * that lack the capability, stay silent, answer or fail, so the result shows where the search
 * stopped.
 */
#include <gtest/gtest.h>

#include "zel-sdk-v2/internal/configsources/configsources.h"

using namespace zel;
using namespace zel::internal::configsources;

namespace {
// Returns the answer it was built with, so one stub can play a silent, answering or failing
// source.
struct DualStack : UseDualStackEndpointProvider {
  Answer<DualStackEndpointState> a;
  explicit DualStack(Answer<DualStackEndpointState> x) : a(x) {}
  Answer<DualStackEndpointState> GetUseDualStackEndpoint(const kestrix::ContextPtr&) override { return a; }
};
struct Ignore : IgnoreConfiguredEndpointsProvider {
  Answer<bool> GetIgnoreConfiguredEndpoints(const kestrix::ContextPtr&) override { return {true, true, {}}; }
};
struct Base : ServiceBaseEndpointProvider {
  Answer<std::string> GetServiceBaseEndpoint(const kestrix::ContextPtr&, const std::string&) override { return {"https://x", true, {}}; }
};
}  // namespace

TEST(ConfigSources, FirstAnswerWins) {
  auto ctx = kestrix::Context::Background();
  // The string and the pointer to a pointer match no capability, the third entry has found false,
  // and the fourth answers. std::any_cast needs the exact type, hence the conversion to the base
  // class's shared_ptr before storing.
  std::vector<std::any> sources{std::string("options"), std::make_shared<UseDualStackEndpointProvider*>(nullptr),
                                std::shared_ptr<UseDualStackEndpointProvider>(std::make_shared<DualStack>(Answer<DualStackEndpointState>{})),
                                std::shared_ptr<UseDualStackEndpointProvider>(std::make_shared<DualStack>(Answer<DualStackEndpointState>{DualStackEndpointState::Enabled, true, {}}))};
  auto a = ResolveUseDualStackEndpoint(ctx, sources);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.value, DualStackEndpointState::Enabled);
  // The source after the failing one would answer, so seeing "bad env" proves the search ended at
  // the error.
  std::vector<std::any> failing{std::shared_ptr<UseDualStackEndpointProvider>(std::make_shared<DualStack>(Answer<DualStackEndpointState>{{}, false, kestrix::Error::New("bad env")})),
                                sources.back()};
  EXPECT_EQ(ResolveUseDualStackEndpoint(ctx, failing).err.Message(), "bad env");
  std::vector<std::any> base{std::shared_ptr<ServiceBaseEndpointProvider>(std::make_shared<Base>())};
  EXPECT_TRUE(ResolveServiceBaseEndpoint(ctx, "Quillan Scan", base).found);
  base.insert(base.begin(), std::shared_ptr<IgnoreConfiguredEndpointsProvider>(std::make_shared<Ignore>()));
  // The same base source answered a moment ago; the added flag alone suppresses it.
  EXPECT_FALSE(ResolveServiceBaseEndpoint(ctx, "Quillan Scan", base).found);
  EXPECT_FALSE(ResolveUseFIPSEndpoint(ctx, {}).found);
}
