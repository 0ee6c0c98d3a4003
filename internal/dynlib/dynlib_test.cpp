/*
 * Checks that opening a library and resolving functions in it work, and what error text stays
 * behind when either fails, first directly and then through forwarders. The forwarder test shares
 * two handles, one of a library that loads and one of a name that must not exist on the machine.
 * KX_FORWARD is given the second, so a call through it can only yield its failure value.
 */
#include "internal/dynlib/dynlib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" int kx_dynlib_twice(int);

namespace kestrix::dynlib {
namespace {

Library& libc() {
  static Library lib = Open("libc.so.6", "libc6");
  return lib;
}

Library& notInstalled() {
  static Library lib = Open("libkx-not-installed.so.0", "kx-not-packaged");
  return lib;
}

}  // namespace
}  // namespace kestrix::dynlib

// Stands for a function of a library that cannot be loaded.
#define KX_DYNLIB_FROM kestrix::dynlib::notInstalled
KX_FORWARD(int, kx_dynlib_twice, -1, (int x), (x))

namespace kestrix::dynlib {
namespace {

using ::testing::HasSubstr;

TEST(Dynlib, OpensResolvesAndNamesWhatIsMissing) {
  // A fresh handle that hides the function of the same name, so the missing names recorded in its
  // error do not reach the shared one.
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
  // The load error must survive a later Resolve, even for a function that exists in another
  // library.
  EXPECT_FALSE(Resolve(gone, "strlen", len));
  EXPECT_THAT(gone.err.Message(), HasSubstr("cannot load"));
}

TEST(Dynlib, ForwardersGiveTheFailureValueAndTheReasonAsText) {
  // The extra parentheses keep the macro from splitting its arguments at the comma in the template
  // list.
  EXPECT_EQ((Real<&::strlen, libc>("strlen")("four")), 4u);
  EXPECT_EQ((Real<&::strlen, notInstalled>("strlen")), nullptr);
  EXPECT_EQ(kx_dynlib_twice(21), -1);
  const std::string why = FailureText(notInstalled());
  EXPECT_THAT(why, HasSubstr("cannot load libkx-not-installed.so.0 (Debian package kx-not-packaged): "));
  EXPECT_EQ(Failure(notInstalled()).Message(), why);
  EXPECT_EQ(FailureText(notInstalled()), FailureText(notInstalled())) << "the text must stay where it is";
}

}  // namespace
}  // namespace kestrix::dynlib
