#pragma once
// Printf-style messages with the verbs the system's texts use:
// %v %s (text form), %d (decimal), %q (quoted), %w (wrapped error),
// plus %x %X %t %f %g %c and %% with flags, width and precision.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/common/error.h"

namespace kestrix {

// One formatting argument. Built implicitly from the common value types.
class FmtArg {
 public:
  enum class Kind { Str, Int, Uint, Float, Bool, Err, StrList, Nil };

  FmtArg(const char* s) : kind_(s ? Kind::Str : Kind::Nil), str_(s ? s : "") {}
  FmtArg(std::string_view s) : kind_(Kind::Str), str_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Str), str_(s) {}
  FmtArg(bool b) : kind_(Kind::Bool), u_(b ? 1 : 0) {}
  FmtArg(double d) : kind_(Kind::Float), f_(d) {}
  FmtArg(float d) : kind_(Kind::Float), f_(d) {}
  FmtArg(const Error& e) : kind_(Kind::Err), err_(e) {}
  FmtArg(const std::vector<std::string>& l) : kind_(Kind::StrList), list_(l) {}
  FmtArg(std::nullptr_t) : kind_(Kind::Nil) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FmtArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      i_ = static_cast<std::int64_t>(v);
    } else {
      kind_ = Kind::Uint;
      u_ = static_cast<std::uint64_t>(v);
    }
  }
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  FmtArg(T v) : FmtArg(static_cast<std::underlying_type_t<T>>(v)) {}
  // Any type with a ToString() member prints as that text.
  template <class T, std::enable_if_t<std::is_convertible_v<decltype(std::declval<const T&>().ToString()), std::string>, int> = 0>
  FmtArg(const T& v) : kind_(Kind::Str), str_(v.ToString()) {}

  Kind kind() const { return kind_; }
  bool IsText() const { return kind_ == Kind::Str; }
  // The value's default text form (%v).
  std::string Text() const;
  const Error& error() const { return err_; }
  const std::string& str() const { return str_; }
  std::int64_t i() const { return i_; }
  std::uint64_t u() const { return u_; }
  double f() const { return f_; }
  const std::vector<std::string>& list() const { return list_; }

 private:
  Kind kind_ = Kind::Nil;
  std::string str_;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  Error err_;
  std::vector<std::string> list_;
};

using FmtArgs = std::vector<FmtArg>;

std::string SprintfArgs(std::string_view format, const FmtArgs& args);
// Operands joined, with a blank between two neighbours when neither is a text.
std::string SprintArgs(const FmtArgs& args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return SprintfArgs(format, FmtArgs{FmtArg(args)...});
}
template <class... A>
std::string Sprint(const A&... args) {
  return SprintArgs(FmtArgs{FmtArg(args)...});
}

// An error whose text is the formatted message; a %w operand becomes its cause.
Error ErrorfArgs(std::string_view format, const FmtArgs& args);
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return ErrorfArgs(format, FmtArgs{FmtArg(args)...});
}

// A double-quoted, backslash-escaped form of s (the %q form).
std::string Quote(std::string_view s);

}  // namespace kestrix
