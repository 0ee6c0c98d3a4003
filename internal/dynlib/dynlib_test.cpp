#include "internal/dynlib/dynlib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace kestrix::dynlib {
namespace {

using ::testing::HasSubstr;

TEST(Dynlib, OpensResolvesAndNamesWhatIsMissing) {
  Library libc = Open("libc.so.6", "libc6");
  ASSERT_FALSE(libc.err) << libc.err.Message();
  decltype(&::strlen) len = nullptr;
  ASSERT_TRUE(Resolve(libc, "strlen", len));
  EXPECT_EQ(len("four"), 4u);
  int (*none)() = nullptr;
  EXPECT_FALSE(Resolve(libc, "kx_no_such_function", none));
  EXPECT_EQ(libc.err.Message(), "cannot use libc.so.6: it lacks kx_no_such_function");
  // The first missing name stays the error.
  EXPECT_FALSE(Resolve(libc, "kx_another_missing_one", none));
  EXPECT_THAT(libc.err.Message(), HasSubstr("kx_no_such_function"));

  Library gone = Open("libkx-not-installed.so.0", "kx-not-packaged");
  EXPECT_THAT(gone.err.Message(), HasSubstr("cannot load libkx-not-installed.so.0 (Debian package kx-not-packaged): "));
  EXPECT_FALSE(Resolve(gone, "strlen", len));
  EXPECT_THAT(gone.err.Message(), HasSubstr("cannot load"));
}

}  // namespace
}  // namespace kestrix::dynlib
