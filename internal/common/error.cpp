#include "internal/common/error.h"

namespace kestrix {

Error ErrorBase::Unwrap() const { return Error(); }

Error Error::New(std::string message) { return Make<WrappedError>(std::move(message), Error()); }

Error Error::Wrap(std::string message, Error cause) {
  return Make<WrappedError>(std::move(message), std::move(cause));
}

std::string Error::Message() const { return impl_ ? impl_->Message() : std::string(); }

Error Error::Unwrap() const { return impl_ ? impl_->Unwrap() : Error(); }

bool Error::Is(const Error& target) const {
  if (!target) return !impl_;
  for (Error e = *this; e; e = e.Unwrap()) {
    if (e.impl_ == target.impl_) return true;
  }
  return false;
}

}  // namespace kestrix
