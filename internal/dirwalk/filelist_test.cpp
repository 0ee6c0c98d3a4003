#include "internal/dirwalk/filelist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrix::dirwalk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(FileListTest, BaseNames) {
  struct Case {
    std::string path, base;
  } cases[] = {
      {"/usr/lib/libc.so.6", "libc.so.6"},
      {"plain", "plain"},
      {"/", ""},
      {"a/b/", ""},
      {"", ""},
      {"./go.mod", "go.mod"},
      {"C:\\dir\\file", "C:\\dir\\file"},
      // Longer than the 16-bit length kept per path: found at use.
      {"/d/" + std::string(70000, 'n'), std::string(70000, 'n')},
      {std::string(70000, 'n'), std::string(70000, 'n')},
  };
  FileList list;
  for (const auto& c : cases) list.push_back(c.path);
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i], cases[i].path) << i;
    EXPECT_EQ(list.BaseName(i), cases[i].base) << i;
  }
}

// Many paths cross index chunks and grow the byte blocks; paths longer than
// a block are mixed in, and every path must read back as it went in.
TEST(FileListTest, KeepsEveryPathAcrossBlocksAndChunks) {
  std::vector<std::string> want;
  for (int i = 0; i < 100000; ++i) {
    std::string p = "/tree/dir" + std::to_string(i % 97) + "/file-" + std::to_string(i);
    if (i % 20011 == 7) p += "/" + std::string(5u << 20, 'x');  // 5 MiB: bigger than any block
    want.push_back(p);
  }
  FileList list;
  for (const auto& p : want) list.push_back(p);
  EXPECT_THAT(list, ElementsAreArray(want));
  EXPECT_EQ(list.BaseName(7), std::string(5u << 20, 'x'));
  EXPECT_EQ(list.BaseName(8), "file-8");
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](std::string_view p) { return p.ends_with("-99999"); }), 1);
}

TEST(FileListTest, CopyMoveAndStamp) {
  FileList a{"/a", "/b/c"};
  const auto stamp = a.Stamp();
  FileList copy = a;
  EXPECT_THAT(copy, ElementsAre("/a", "/b/c"));
  EXPECT_TRUE(copy == a);
  EXPECT_NE(copy.Stamp(), stamp);

  FileList moved = std::move(a);
  EXPECT_THAT(moved, ElementsAre("/a", "/b/c"));
  EXPECT_THAT(a, IsEmpty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
  a.push_back("/again");
  EXPECT_THAT(a, ElementsAre("/again"));

  // Assigning a list of the same size gives a new stamp, so views of the
  // old contents can tell.
  const auto before = moved.Stamp();
  moved = FileList{"/x", "/y"};
  EXPECT_NE(moved.Stamp(), before);
  EXPECT_THAT(moved, ElementsAre("/x", "/y"));
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_THAT(FileList(std::vector<std::string>{"p", "q"}), ElementsAre("p", "q"));
}

}  // namespace
}  // namespace kestrix::dirwalk
