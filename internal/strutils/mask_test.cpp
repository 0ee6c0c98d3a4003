#include "internal/strutils/mask.h"

#include <gtest/gtest.h>

namespace kestrix::strutils {
namespace {

TEST(MaskUserInfo, ReferencesAndURLsInText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://alice:S3cr3t@host/x:1", "https://alice:xxxxx@host/x:1"},
      {"stat https://alice:S3cr3t@host/x:1: no such file or directory",
       "stat https://alice:xxxxx@host/x:1: no such file or directory"},
      {"could not parse reference: alice:S3cr3t@host/x:1: bad", "could not parse reference: alice:xxxxx@host/x:1: bad"},
      {"could not parse reference: //alice:S3cr3t@host/x:1: bad",
       "could not parse reference: //alice:xxxxx@host/x:1: bad"},
      {"pulling \"alice:S3cr3t@[::1]:5000/x:1\"", "pulling \"alice:xxxxx@[::1]:5000/x:1\""},
      {"http://token@host/x", "http://xxxxx@host/x"},
      {"token@localhost:5000/x", "xxxxx@localhost:5000/x"},
      {"https://alice:p@ss@host/x", "https://alice:xxxxxxxxxx@host/x"},
      {"post https://bob:pw@scan.example/v1/scan: connection refused",
       "post https://bob:xxxxx@scan.example/v1/scan: connection refused"},
      {"alpine@sha256:" + std::string(64, 'a'), "alpine@sha256:" + std::string(64, 'a')},
      {"registry:5000/team/app:1", "registry:5000/team/app:1"},
      {"no reference here", "no reference here"},
      {"pkg:golang/github.com/a/b@v1.2.3", "pkg:golang/github.com/a/b@v1.2.3"},
      {"bob@example.com wrote", "bob@example.com wrote"},
      {"@", "@"},
      {"a@", "a@"},
      {"x:@host/y", "x:xxxxx@host/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskUserInfo(c.in), c.want) << c.in;
}

TEST(MaskArgs, SecretOptionValuesAndUserInfo) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(MaskArgs({"prog", "container", "-i", "alice:S3cr3t@host/x:1", "--zel-token=abc", "-p", "pw"}),
            (Args{"prog", "container", "-i", "alice:xxxxx@host/x:1", "--zel-token=********", "-p", "********"}));
  EXPECT_EQ(MaskArgs({"-p"}), (Args{"-p"}));
  EXPECT_EQ(MaskArgs({}), Args{});
}

}  // namespace
}  // namespace kestrix::strutils
