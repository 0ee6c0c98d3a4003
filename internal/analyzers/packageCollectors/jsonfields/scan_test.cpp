#include "internal/analyzers/packageCollectors/jsonfields/scan.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace kestrix::analyzers::packageCollectors::jsonfields {
namespace {

// The text in a buffer of its exact size, so that a wide read past its end
// is seen by the sanitizers.
struct Exact {
  explicit Exact(const std::string& s) : size(s.size()), data(new char[s.size() + (s.empty() ? 1 : 0)]) {
    s.copy(data.get(), s.size());
  }
  const char* begin() const { return data.get(); }
  const char* end() const { return data.get() + size; }
  std::size_t size;
  std::unique_ptr<char[]> data;
};

// A byte that stops a string, or one that looks close to it and does not,
// at every place of texts on both sides of the 16- and 32-byte steps, read
// from every start, the text ending right after the byte or further on.
TEST(JsonScan, StringStopAgreesWithTheByteLoop) {
  const char bytes[] = {'"', '\\', '\0', '\x01', '\x1f', ' ', '!', '#', '[', ']', '\x7f', '\x80', '\xbf', '\xc3', '\xff'};
  for (std::size_t len : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 97}) {
    for (std::size_t at = 0; at < len; ++at) {
      for (char b : bytes) {
        std::string s(len, 'a');
        s[at] = b;
        for (const std::string& text : {s, s.substr(0, at + 1)}) {
          Exact buf(text);
          for (std::size_t from = 0; from <= std::min<std::size_t>(text.size(), 18); ++from) {
            const char* p = buf.begin() + from;
            ASSERT_EQ(StringStop(p, buf.end()) - buf.begin(), StringStopPlain(p, buf.end()) - buf.begin())
                << "len " << text.size() << " at " << at << " byte " << int(static_cast<unsigned char>(b)) << " from "
                << from;
          }
        }
      }
    }
  }
  // None at all, and UTF-8 text: each piece stops the run.
  for (const std::string& text : {std::string(100, 'x'), std::string(), std::string("caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 ok")}) {
    Exact buf(text);
    EXPECT_EQ(StringStop(buf.begin(), buf.end()), StringStopPlain(buf.begin(), buf.end())) << text;
  }
}

TEST(JsonScan, SpaceEndAgreesWithTheByteLoop) {
  const char blanks[] = {' ', '\n', '\r', '\t'};
  // The first byte that is not JSON white space, and bytes close to it.
  const char others[] = {'"', '{', '\f', '\v', '\0', '\x85', '\xa0', '\xff'};
  for (std::size_t len : {0, 1, 6, 15, 16, 17, 31, 32, 33, 40}) {
    std::string run;
    for (std::size_t i = 0; i < len; ++i) run.push_back(blanks[(i * 7 + len) % 4]);
    for (char o : others) {
      for (const std::string& text : {run, run + o, run + o + "    "}) {
        Exact buf(text);
        for (std::size_t from = 0; from <= text.size(); ++from) {
          const char* p = buf.begin() + from;
          ASSERT_EQ(SpaceEnd(p, buf.end()) - buf.begin(), SpaceEndPlain(p, buf.end()) - buf.begin())
              << "len " << len << " other " << int(static_cast<unsigned char>(o)) << " from " << from;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::jsonfields
