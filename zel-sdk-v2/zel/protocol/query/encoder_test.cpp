/*
 * Checks whole encoded bodies, so that key order, escaping and list numbering are all pinned
 * together. Values are set through the handles, and the text is compared after Encode.
 */
#include <gtest/gtest.h>

#include "zel-sdk-v2/zel/protocol/query/encoder.h"

using namespace zel::protocol::query;

TEST(QueryEncoder, SortedEscapedBody) {
  StringWriter w;
  Encoder e(w);
  auto o = e.Root().ObjectOf();
  o.Key("Version").String("1");
  o.Key("Action").String("Op");
  // Covers the escaping rules: a space becomes "+", "/" and "&" become %2F and %26, and "~" stays
  // as it is.
  o.Key("RoleSessionName").String("a b/c&d~");
  ASSERT_FALSE(e.Encode());
  EXPECT_EQ(w.out, "Action=Op&RoleSessionName=a+b%2Fc%26d~&Version=1");
}

TEST(QueryEncoder, Lists) {
  StringWriter w;
  Encoder e(w);
  auto o = e.Root().ObjectOf();
  auto tags = o.Key("Tags").ArrayOf("member");
  for (auto kv : {std::pair{"k1", "v1"}, std::pair{"k2", "v2"}}) {
    auto t = tags.Next().ObjectOf();
    t.Key("Key").String(kv.first);
    t.Key("Value").String(kv.second);
  }
  // No element is taken, so the placeholder remains and the body ends in "TransitiveTagKeys=".
  o.Key("TransitiveTagKeys").ArrayOf("member");
  auto flat = o.Key("Item").FlatArray();
  flat.Next().String("a");
  flat.Next().String("b");
  auto ten = o.Key("L").ArrayOf("member");
  // Eleven elements show that keys sort as text: member.10 and member.11 come before member.2.
  for (int i = 1; i <= 11; ++i) ten.Next().Integer(i);
  o.Key("S").String("first");
  // The second write replaces the first, so S appears once.
  o.Key("S").String("second");
  ASSERT_FALSE(e.Encode());
  EXPECT_EQ(w.out,
            "Item.1=a&Item.2=b&"
            "L.member.1=1&L.member.10=10&L.member.11=11&L.member.2=2&L.member.3=3&L.member.4=4&L.member.5=5&"
            "L.member.6=6&L.member.7=7&L.member.8=8&L.member.9=9&S=second&"
            "Tags.member.1.Key=k1&Tags.member.1.Value=v1&Tags.member.2.Key=k2&Tags.member.2.Value=v2&TransitiveTagKeys=");
}

TEST(QueryEncoder, EmptyAndFailingSink) {
  StringWriter w;
  Encoder e(w);
  ASSERT_FALSE(e.Encode());
  EXPECT_EQ(w.out, "");
  // A sink that fails on every write shows that Encode passes the writer's error on unchanged.
  struct Broken : Writer {
    Error Write(const std::string&) override { return Error::New("disk full"); }
  } broken;
  Encoder e2(broken);
  e2.Root().ObjectOf().Key("A").String("1");
  EXPECT_EQ(e2.Encode().Message(), "disk full");
}
