#pragma once
// Errors are values. An Error is a cheap shared handle; a default-constructed
// Error means "no error". Wrapping keeps the cause reachable for Is/As.
#include <memory>
#include <string>
#include <utility>

namespace kestrix {

class Error;

// Base of every concrete error. Custom error records (KestrixError,
// ScanError, ...) derive from it and override Message/Unwrap.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string Message() const = 0;
  virtual Error Unwrap() const;
};

class [[nodiscard]] Error {
 public:
  Error() noexcept = default;
  explicit Error(std::shared_ptr<const ErrorBase> impl) noexcept : impl_(std::move(impl)) {}

  // A plain error with the given text.
  static Error New(std::string message);
  // An error with the given text that wraps cause (the "%w" form).
  static Error Wrap(std::string message, Error cause);
  // A custom error record.
  template <class T, class... A>
  static Error Make(A&&... args) {
    return Error(std::make_shared<const T>(std::forward<A>(args)...));
  }

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  bool ok() const noexcept { return impl_ == nullptr; }

  // Text of the error; empty for no error.
  std::string Message() const;
  Error Unwrap() const;

  // True when target (compared by identity) is this error or any error it wraps.
  bool Is(const Error& target) const;

  // The first error in the chain of type T, or null.
  template <class T>
  const T* As() const {
    for (Error e = *this; e; e = e.Unwrap()) {
      if (auto p = dynamic_cast<const T*>(e.impl_.get())) return p;
    }
    return nullptr;
  }

  const ErrorBase* get() const noexcept { return impl_.get(); }
  bool operator==(const Error& o) const noexcept { return impl_ == o.impl_; }

 private:
  std::shared_ptr<const ErrorBase> impl_;
};

// Plain text error with an optional cause.
class WrappedError : public ErrorBase {
 public:
  WrappedError(std::string msg, Error cause) : msg_(std::move(msg)), cause_(std::move(cause)) {}
  std::string Message() const override { return msg_; }
  Error Unwrap() const override { return cause_; }

 private:
  std::string msg_;
  Error cause_;
};

inline std::string to_string(const Error& e) { return e.Message(); }

}  // namespace kestrix
