#pragma once
// Result<T>: a value or an Error. Reading the value of a Result that holds an
// error ends the process with the error's text, in every build type.
//
// RETURN_IF_ERROR(expr): expr is an Error or a Result; when it failed, its
// error is returned from the enclosing function.
// ASSIGN_OR_RETURN(lhs, expr): expr is a Result; its error is returned, or its
// value moved into lhs (which may be a declaration: `auto x`).
#include <optional>
#include <utility>

#include "internal/common/error.h"

namespace kestrix {

namespace result_detail {
// Writes the error's text to standard error and aborts.
[[noreturn]] void BadAccess(const Error& err) noexcept;
}  // namespace result_detail

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {     // NOLINT
    if (!err_) err_ = Error::New("Result made from an empty error");
  }

  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  const Error& error() const noexcept { return err_; }
  T& value() & { check(); return *value_; }
  const T& value() const& { check(); return *value_; }
  T&& value() && { check(); return std::move(*value_); }
  T* operator->() { check(); return &*value_; }
  const T* operator->() const { check(); return &*value_; }
  T& operator*() & { check(); return *value_; }
  const T& operator*() const& { check(); return *value_; }
  T&& operator*() && { check(); return std::move(*value_); }
  T value_or(T other) const& { return ok() ? *value_ : std::move(other); }

 private:
  void check() const noexcept {
    if (!value_.has_value()) [[unlikely]]
      result_detail::BadAccess(err_);
  }

  std::optional<T> value_;
  Error err_;
};

namespace result_detail {
inline const Error& ErrorOf(const Error& e) noexcept { return e; }
template <class T>
const Error& ErrorOf(const Result<T>& r) noexcept {
  static const Error none;
  return r.ok() ? none : r.error();
}
}  // namespace result_detail

}  // namespace kestrix

#define KX_RESULT_CONCAT_INNER_(a, b) a##b
#define KX_RESULT_CONCAT_(a, b) KX_RESULT_CONCAT_INNER_(a, b)

#define RETURN_IF_ERROR(expr)                                                   \
  do {                                                                          \
    if (::kestrix::Error kx_rie_err_ = ::kestrix::result_detail::ErrorOf(expr)) \
      return kx_rie_err_;                                                \
  } while (0)

#define ASSIGN_OR_RETURN(lhs, expr) KX_ASSIGN_OR_RETURN_IMPL_(KX_RESULT_CONCAT_(kx_aor_, __LINE__), lhs, expr)
#define KX_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                              \
  if (!tmp.ok()) return tmp.error();              \
  lhs = std::move(tmp).value()
