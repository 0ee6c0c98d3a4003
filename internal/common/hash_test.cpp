/*
 * Checks the digests against known values, the Hasher against the one-shot functions, and HashFile
 * on real files. The fixture gives each file test its own empty temporary file and removes it
 * afterwards, so a test writes to it only when it needs contents.
 */
#include "internal/common/hash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "internal/common/fs.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix {
namespace {

TEST(Hash, KnownDigests) {
  struct Case {
    std::string got, want;
  };
  const std::string million(1000000, 'a');
  Case cases[] = {
      {Hex(SHA1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Hex(SHA1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Hex(SHA256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Hex(SHA256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Hex(SHA256(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // HMAC-SHA256 vectors of RFC 4231, cases 1, 2 and 6 (a key longer than a block).
      {Hex(HMACSHA256(std::string(20, '\x0b'), "Hi There")),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Hex(HMACSHA256("Jefe", "what do ya want for nothing?")),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Hex(HMACSHA256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Hex(HMACSHA256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {Hex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Hash, StreamingMatchesOneShotAndStartsOver) {
  Hasher h(HashAlgorithm::SHA256);
  h.Update("a");
  // An empty piece in the middle must leave the digest unchanged.
  h.Update("");
  h.Update("bc");
  EXPECT_EQ(h.Sum(), SHA256("abc"));
  // The same input again gives the same digest only if Sum left nothing of the first round behind.
  h.Update("abc");
  EXPECT_EQ(h.Sum(), SHA256("abc"));
  // The OpenSSL context moves along with the State, so the new owner carries on from the fresh
  // start that Sum made.
  Hasher moved = std::move(h);
  moved.Update("x");
  EXPECT_EQ(moved.Sum(), SHA256("x"));
}

class HashFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-hash-XXXXXX";
    // mkstemp replaces the six X characters in place, so path_ holds the real name from here on.
    int fd = ::mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  void TearDown() override { ::unlink(path_.c_str()); }
  std::string path_;
};

TEST_F(HashFileTest, ReadsPastOneBlock) {
  // Larger than the read block, with an odd tail.
  std::string data((1 << 20) * 2 + 7, '\0');
  // As 31 is odd, the pattern runs through all 256 byte values, zero and those with the high bit
  // set included.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before HashFile opens it.
  std::ofstream(path_, std::ios::binary) << data;
  auto got = HashFile(HashAlgorithm::SHA256, path_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, SHA256(data));
  auto sha1 = HashFile(HashAlgorithm::SHA1, path_);
  ASSERT_THAT(sha1, IsOk());
  EXPECT_EQ(*sha1, SHA1(data));
}

TEST_F(HashFileTest, EmptyFileMissingFileAndCancellation) {
  auto empty = HashFile(HashAlgorithm::SHA256, path_);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(*empty, SHA256(""));

  auto missing = HashFile(HashAlgorithm::SHA256, path_ + ".absent");
  ASSERT_FALSE(missing.ok());
  // The sentinel is found as the cause inside the path error, whose own text is checked next.
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));
  EXPECT_EQ(missing.error().Message(), "open " + path_ + ".absent: no such file or directory");

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancelled before the call and with the file still empty, so the error can only come from the
  // check ahead of the first read.
  cancel();
  auto stopped = HashFile(HashAlgorithm::SHA256, path_, ctx.get());
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().Is(Context::Canceled()));
}

}  // namespace
}  // namespace kestrix
