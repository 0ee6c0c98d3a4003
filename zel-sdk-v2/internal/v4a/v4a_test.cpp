#include <gtest/gtest.h>

#include "zel-sdk-v2/internal/v4a/v4a.h"

using namespace zel::internal::v4a;

TEST(V4A, KeyDerivationIsDeterministic) {
  auto a = DeriveKeyFromAccessKeyPair("AKID", "SECRET"), b = DeriveKeyFromAccessKeyPair("AKID", "SECRET");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ((*a)->D(), (*b)->D());
  EXPECT_EQ((*a)->PublicKeyPEM(), (*b)->PublicKeyPEM());
  EXPECT_NE((*DeriveKeyFromAccessKeyPair("AKID2", "SECRET"))->D(), (*a)->D());
  EXPECT_EQ(HMACKeyDerivation(256, "k", "l", "c")->size(), 32u);
  EXPECT_EQ(HMACKeyDerivation(512, "k", "l", "c")->size(), 64u);
  EXPECT_EQ(*ConstantTimeByteCompare("abc", "abc"), 0);
  EXPECT_EQ(*ConstantTimeByteCompare("abd", "abc"), 1);
  EXPECT_EQ(*ConstantTimeByteCompare("abb", "abc"), -1);
  EXPECT_EQ(ConstantTimeByteCompare(std::string(31, 'a'), std::string(32, 'a')).error().Message(), "slice lengths do not match");
}

TEST(V4A, SignaturesDifferAndNameRegions) {
  Credentials c{"AKID", *DeriveKeyFromAccessKeyPair("AKID", "SECRET"), "", false, {}};
  Signer s;
  wexby::transport::http::RawRequest r1, r2;
  r1.url = *wexby::transport::http::URL::Parse("https://h.example/x");
  r2 = r1;
  r2.header.Set("Expect", "100-continue");
  auto t = std::chrono::system_clock::from_time_t(1706745599);
  auto a = s.SignHTTP(c, r1, "", "vqt", {"us-east-1", "us-west-2"}, t);
  auto b = s.SignHTTP(c, r2, "", "vqt", {"us-east-1", "us-west-2"}, t);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(r1.header.Get("X-Qvx-Region-Set"), "us-east-1,us-west-2");
  EXPECT_NE(a->stringToSign.find("\n20240131/vqt/zel4_request\n"), std::string::npos);
  EXPECT_NE(b->canonicalRequest.find("expect:100-continue"), std::string::npos);
  wexby::transport::http::RawRequest r3 = r1;
  auto again = s.SignHTTP(c, r3, "", "vqt", {"us-east-1", "us-west-2"}, t);
  EXPECT_NE(again->signatureHex, a->signatureHex);
}
