#pragma once
// Result<T>: a value or an Error. Reading the value of a Result that holds an
// error ends the process with the error's text, in every build type.
//
// RETURN_IF_ERROR(expr): expr is an Error or a Result; when it failed, its
// error is returned from the enclosing function. Operands streamed after it
// add context: `RETURN_IF_ERROR(Open(p)) << "opening " << p;` returns the
// error "opening P: CAUSE" that wraps the cause, as
// Errorf("opening %s: %w", p, cause) does.
// ASSIGN_OR_RETURN(lhs, expr): expr is a Result; its error is returned, or its
// value moved into lhs (which may be a declaration: `auto x`).
// ASSIGN_OR_RETURN(lhs, expr, _ << "context"): the same, the error returned
// being the expression, in which `_` is an ErrorBuilder holding the cause.
// A lambda that uses these macros spells its return type
// (`[&]() -> Result<T> { ... }`, `-> Error`): the macros return an
// ErrorBuilder or an Error, which convert to that type but do not deduce it,
// so a deduced return type clashes with the lambda's own `return value;`.
#include <optional>
#include <string>
#include <utility>

#include "internal/common/error.h"
#include "internal/common/format.h"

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

// An error being passed up, with the context streamed into it. Each operand
// is appended in its %v text form (use Quote() for %q); with none, the cause
// passes up unchanged.
class ErrorBuilder {
 public:
  explicit ErrorBuilder(Error cause) noexcept : cause_(std::move(cause)) {}

  ErrorBuilder& operator<<(const FmtArg& operand) & {
    context_ += operand.Text();
    annotated_ = true;
    return *this;
  }
  ErrorBuilder&& operator<<(const FmtArg& operand) && { return std::move(*this << operand); }

  operator Error() const {  // NOLINT: implicit by design
    return annotated_ ? Error::Wrap(context_ + ": " + cause_.Message(), cause_) : cause_;
  }
  template <class T>
  operator Result<T>() const {  // NOLINT
    return Error(*this);
  }

 private:
  Error cause_;
  std::string context_;
  bool annotated_ = false;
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

// A for statement rather than an if: an `else` written after the macro still
// belongs to the reader's own if, and no dangling-else warning is raised.
#define RETURN_IF_ERROR(expr)                                                                    \
  for (::kestrix::Error kx_rie_err_ = ::kestrix::result_detail::ErrorOf(expr); kx_rie_err_;) \
    return ::kestrix::ErrorBuilder(std::move(kx_rie_err_))

#define KX_AOR_PICK_(a, b, c, name, ...) name
#define ASSIGN_OR_RETURN(...) \
  KX_AOR_PICK_(__VA_ARGS__, KX_ASSIGN_OR_RETURN3_, KX_ASSIGN_OR_RETURN2_, unused)(__VA_ARGS__)
#define KX_ASSIGN_OR_RETURN2_(lhs, expr) KX_ASSIGN_OR_RETURN_IMPL_(KX_RESULT_CONCAT_(kx_aor_, __LINE__), lhs, expr)
#define KX_ASSIGN_OR_RETURN3_(lhs, expr, error_expr) \
  KX_ASSIGN_OR_RETURN_CTX_IMPL_(KX_RESULT_CONCAT_(kx_aor_, __LINE__), lhs, expr, error_expr)
#define KX_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                              \
  if (!tmp.ok()) return tmp.error();              \
  lhs = std::move(tmp).value()
#define KX_ASSIGN_OR_RETURN_CTX_IMPL_(tmp, lhs, expr, error_expr) \
  auto tmp = (expr);                                              \
  if (!tmp.ok()) {                                                \
    ::kestrix::ErrorBuilder _(tmp.error());                       \
    return (error_expr);                                          \
  }                                                               \
  lhs = std::move(tmp).value()
