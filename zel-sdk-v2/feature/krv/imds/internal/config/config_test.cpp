/*
 * Checks how endpoint modes are parsed and which source wins when several can answer a lookup.
 */
#include "zel-sdk-v2/feature/krv/imds/internal/config/config.h"

#include <gtest/gtest.h>

namespace zel::feature::krv::imds::internal::config {
namespace {

TEST(EndpointMode, FromString) {
  EXPECT_EQ(*EndpointModeFromString("  ipv6 "), EndpointModeState::IPv6);
  EXPECT_EQ(*EndpointModeFromString("IPV4"), EndpointModeState::IPv4);
  EXPECT_EQ(*EndpointModeFromString(" \t"), EndpointModeState::Unset);
  auto bad = EndpointModeFromString("dual");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "unknown KRV IMDS endpoint mode, must be either IPv6 or IPv4");
}

// Offers two of the four settings, with answers each test can set; a fresh one answers "not found"
// without an error.
struct Src : zel::internal::configsources::Source, EndpointResolver, V1FallbackDisabledResolver {
  Answer<std::string> ep;
  Answer<bool> v1;
  Answer<std::string> GetKRVIMDSEndpoint() const override { return ep; }
  Answer<bool> GetKRVIMDSV1FallbackDisabled() const override { return v1; }
};

TEST(Lookups, FirstFoundOrFailedAnswerWins) {
  auto a = std::make_shared<Src>();
  auto b = std::make_shared<Src>();
  b->ep = {"http://b", true, {}};
  b->v1 = {true, true, {}};
  // The int is no source and is skipped, and the first Src has no answer yet, so the second one
  // decides. The casts matter because std::any remembers the exact pointer type.
  std::vector<std::any> sources{std::any(1), std::any(std::shared_ptr<zel::internal::configsources::Source>(a)),
                                std::any(std::shared_ptr<zel::internal::configsources::Source>(b))};
  EXPECT_EQ(ResolveEndpointConfig(sources).value, "http://b");
  EXPECT_TRUE(ResolveV1FallbackDisabled(sources).value);
  a->ep.err = kestrix::Error::New("boom");
  auto r = ResolveEndpointConfig(sources);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.err.Message(), "boom");
  EXPECT_FALSE(ResolveClientEnableState(sources).found);
}

}  // namespace
}  // namespace zel::feature::krv::imds::internal::config
