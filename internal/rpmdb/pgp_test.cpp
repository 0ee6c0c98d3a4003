/*
 * Builds signature packets byte by byte and checks the summary or error that parsePGP returns. The
 * helpers nest: sub makes one subpacket, area puts a two-byte length before a run of them, v4
 * wraps a hashed and an unhashed area in a packet, and entry presents the bytes as a header value.
 * The cases settle which source wins for time and key id, and how cut-off or malformed input ends.
 */
#include "internal/rpmdb/pgp.h"

#include <gtest/gtest.h>
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::rpmdb {
namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// The entry views data and does not own it, so the string must outlive the entry. A temporary
// passed inside the parsePGP call lives long enough.
indexEntry entry(const std::string& data) {
  indexEntry e;
  e.Info.Tag = 268;
  e.Info.Type = RPM_BIN_TYPE;
  e.Data = data;
  return e;
}

const std::string kKey = bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef});
const std::string kOther = bytes({0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10});
// 2019-03-05 14:03:22 UTC
const std::string kWhen = bytes({0x5c, 0x7e, 0x81, 0xaa});
// 0x3c is 60 seconds, shown as 00:01:00 on the first day of 1970.
const std::string kEarlier = bytes({0x00, 0x00, 0x00, 0x3c});

std::string sub(int type, const std::string& body) {
  // The length counts the type byte, hence the + 1. One length byte is enough only while that sum
  // stays below 192.
  return std::string(1, static_cast<char>(body.size() + 1)) + std::string(1, static_cast<char>(type)) + body;
}
std::string area(const std::string& a) { return bytes({int(a.size() >> 8), int(a.size() & 0xff)}) + a; }

// A new-format signature packet (tag 2) of version 4.
std::string v4(int pk, int hash, const std::string& hashed, const std::string& unhashed) {
  std::string body = bytes({4, 0x00, pk, hash}) + area(hashed) + area(unhashed) + bytes({0xab, 0xcd});
  // The single length byte limits the body to fewer than 192 bytes.
  return bytes({0xc2, static_cast<int>(body.size())}) + body;
}

TEST(PGP, Summaries) {
  // Version 4, 12 filler bytes and the 8-byte key id: 21 bytes in all.
  std::string fingerprint = std::string(1, '\x04') + std::string(12, '\x11') + kOther;
  struct Case {
    std::string name;
    std::string packet;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"v4 hashed issuer and time", v4(1, 8, sub(2, kWhen) + sub(16, kKey), ""),
       "RSA/SHA256, Tue Mar  5 14:03:22 2019, Key ID 0123456789abcdef"},
      {"v4 issuer only unhashed", v4(1, 2, sub(2, kWhen), sub(16, kKey)),
       "RSA/SHA1, Tue Mar  5 14:03:22 2019, Key ID 0123456789abcdef"},
      {"v4 fingerprint", v4(1, 10, sub(33, fingerprint), sub(16, kKey)),
       "RSA/SHA512, Thu Jan  1 00:00:00 1970, Key ID fedcba9876543210"},
      {"v4 time only unhashed", v4(1, 9, sub(16, kKey), sub(2, kEarlier)),
       "RSA/SHA384, Thu Jan  1 00:01:00 1970, Key ID 0123456789abcdef"},
      {"v4 hashed time wins", v4(1, 11, sub(2, kWhen), sub(2, kEarlier) + sub(16, kKey)),
       "RSA/SHA224, Tue Mar  5 14:03:22 2019, Key ID 0123456789abcdef"},
      {"v4 unknown algorithms", v4(17, 3, "", ""), "/, Thu Jan  1 00:00:00 1970, Key ID 0000000000000000"},
      {"v3 old format one-byte length", bytes({0x88, 0x15, 3, 5, 0}) + kWhen + kKey + bytes({1, 2}),
       "RSA/SHA1, Tue Mar  5 14:03:22 2019, Key ID 0123456789abcdef"},
      {"not a packet", bytes({0x12, 0x34}), ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    auto s = parsePGP(entry(c.packet));
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    EXPECT_EQ(*s, c.want) << c.name;
  }
}

TEST(PGP, TruncatedPacketsFail) {
  std::string good = bytes({0x88, 0x15, 3, 5, 0}) + kWhen + kKey + bytes({1, 2});
  // Starts at 1 because an empty value is no error. A cut between fields gives EOF and one inside
  // a field unexpected EOF: 5 bytes end just before the time, 6 leave one of its four bytes.
  for (std::size_t n = 1; n < good.size(); ++n) {
    EXPECT_THAT(parsePGP(entry(good.substr(0, n))), ::kestrix::testutil::HasMessage(::testing::AnyOf(::testing::StrEq("EOF"), ::testing::StrEq("unexpected EOF")))) << n;
  }
  auto v5 = parsePGP(entry(bytes({0x88, 0x15, 5, 1, 2})));
  ASSERT_FALSE(v5.ok());
  EXPECT_EQ(v5.error().Message(), "invalid PGP signature on decode: unexpected EOF");
  // Version 22 takes the 35-byte layout, while 5 above takes the 17-byte one.
  auto v22 = parsePGP(entry(bytes({0x88, 0x15, 22})));
  ASSERT_FALSE(v22.ok());
  EXPECT_EQ(v22.error().Message(), "invalid PGP v4 signature on decode: EOF");
}

TEST(PGP, MalformedSubpacketsOnlyLeaveFieldsEmpty) {
  // A subpacket claiming more bytes than the area holds stops the walk.
  auto s = parsePGP(entry(v4(1, 8, std::string(1, '\x40') + std::string(1, '\x10') + kKey, "")));
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(*s, "RSA/SHA256, Thu Jan  1 00:00:00 1970, Key ID 0000000000000000");
}

}  // namespace
}  // namespace kestrix::rpmdb
