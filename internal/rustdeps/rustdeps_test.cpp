/*
 * Checks the decoder on lists compressed on the spot, then the section lookup on real and made-up
 * input. The refusal cases compare whole messages, so rewording an error in the decoder means
 * changing it here as well. No prepared executable is needed, since the running test program
 * serves as one.
 */
#include "internal/rustdeps/rustdeps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "internal/testutil/matchers.h"

namespace kestrix::rustdeps {
namespace {

// compressBound gives the worst-case size; n goes in as the room available and comes back as the
// length used, hence the final resize.
std::string compress(const std::string& text) {
  uLongf n = compressBound(text.size());
  std::string out(n, '\0');
  EXPECT_EQ(::compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  out.resize(n);
  return out;
}

// Fields other than name and version are ignored, list order is kept, and an empty packages array
// is a valid, empty result.
TEST(RustDependencyList, Decode) {
  auto crates = DecodeDependencyList(compress(
      R"({"packages":[{"name":"app","version":"0.1.0","root":true,"dependencies":[1]},
                      {"name":"serde","version":"1.0.197","source":"crates.io","kind":"build"}],"format":1})"));
  ASSERT_TRUE(crates.ok()) << crates.error().Message();
  EXPECT_THAT(*crates, testing::ElementsAre(Crate{"app", "0.1.0"}, Crate{"serde", "1.0.197"}));
  auto empty = DecodeDependencyList(compress(R"({"packages":[]})"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The plain JSON starts with bytes 0x7b22, 31522, which leaves 26 when divided by 31; a zlib
// header must leave 0. Half a stream still has a good header, so it fails at its end instead. The
// oversized case is only spaces, which shows that the limit acts before JSON parsing.
TEST(RustDependencyList, Refused) {
  const std::string full = compress(R"({"packages":[{"name":"a","version":"1"}]})");
  struct {
    const char* name;
    std::string bytes;
    const char* want;
  } cases[] = {
      {"not compressed", R"({"packages":[]})", "zlib: incorrect header check"},
      {"truncated stream", full.substr(0, full.size() / 2), "zlib: unexpected end of compressed data"},
      {"not JSON", compress("packages"), "dependency list is not a JSON object"},
      {"no packages array", compress(R"({"packages":{}})"), "dependency list has no packages array"},
      {"entry without version", compress(R"({"packages":[{"name":"a"}]})"),
       "dependency list entry without a name or version text"},
      {"larger than the limit", compress(std::string(kMaxListSize + 1, ' ')), "dependency list larger than 8388608 bytes"},
      {"empty", "", "zlib: data is not zlib-compressed"},
  };
  for (const auto& c : cases) EXPECT_THAT(DecodeDependencyList(c.bytes), testutil::HasMessage(c.want)) << c.name;
}

// The test program is a valid executable without the section, while the second input is not an
// executable at all, so the two errors come from different steps.
TEST(RustDependencyList, NoSection) {
  auto self = FileReaderAt::Open("/proc/self/exe");
  ASSERT_TRUE(self.ok());
  EXPECT_THAT(ReadDependencyList(*self), ::kestrix::testutil::HasMessage("no dependency list section"));
  EXPECT_THAT(ReadDependencyList(std::make_shared<BytesReaderAt>("not an executable")), ::kestrix::testutil::HasMessage("unsupported binary type"));
}

}  // namespace
}  // namespace kestrix::rustdeps
