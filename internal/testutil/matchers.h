#pragma once
// gMock matchers for Error and Result<T>:
//   EXPECT_THAT(err, IsOk());
//   EXPECT_THAT(result, ErrorIs(Context::DeadlineExceeded()));
//   EXPECT_THAT(result, HasMessage(HasSubstr("time limit")));
#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "internal/common/error.h"
#include "internal/common/result.h"

namespace kestrix {
// So that failures print the error's text.
inline void PrintTo(const Error& e, std::ostream* os) { *os << (e ? "error: " + e.Message() : std::string("no error")); }
template <class T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  if (r.ok()) {
    *os << "ok: " << ::testing::PrintToString(*r);
  } else {
    *os << "error: " << r.error().Message();
  }
}
}  // namespace kestrix

namespace kestrix::testutil {

namespace matchers_detail {
inline const Error& errorOf(const Error& e) { return e; }
template <class T>
const Error& errorOf(const Result<T>& r) {
  static const Error none;
  return r.ok() ? none : r.error();
}
}  // namespace matchers_detail

// No error (an Error that is empty, a Result that holds a value).
MATCHER(IsOk, negation ? "is an error" : "is ok") {
  const Error& e = matchers_detail::errorOf(arg);
  if (e) *result_listener << "error: " << e.Message();
  return !e;
}

// An error that is target or wraps it (Error::Is).
MATCHER_P(ErrorIs, target, std::string(negation ? "is not, nor wraps, " : "is, or wraps, ") + target.Message()) {
  const Error& e = matchers_detail::errorOf(arg);
  if (!e) {
    *result_listener << "no error";
    return false;
  }
  *result_listener << "error: " << e.Message();
  return e.Is(target);
}

// An error whose text matches m (a text or a string matcher).
MATCHER_P(HasMessage, m, "is an error whose text " + ::testing::DescribeMatcher<std::string>(m, negation)) {
  const Error& e = matchers_detail::errorOf(arg);
  if (!e) {
    *result_listener << "no error";
    return false;
  }
  return ::testing::ExplainMatchResult(::testing::SafeMatcherCast<const std::string&>(m), e.Message(),
                                       result_listener);
}

}  // namespace kestrix::testutil
