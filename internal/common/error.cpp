/*
 * Follows chains of shared error records, where a handle without a record marks the end of the
 * chain and stops the walk.
 */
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
  // The loop stops before it could compare an empty handle, so an empty target is settled here.
  if (!target) return !impl_;
  for (Error e = *this; e; e = e.Unwrap()) {
    if (e.impl_ == target.impl_) return true;
  }
  return false;
}

}  // namespace kestrix

#include <unistd.h>

#include <cstdlib>

#include "internal/common/result.h"

namespace kestrix::result_detail {

void BadAccess(const Error& err) noexcept {
  std::string text = "value of a failed Result read: " + err.Message() + "\n";
  // abort need not flush buffered streams, so the text goes straight to the descriptor.
  ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
  (void)n;
  std::abort();
}

}  // namespace kestrix::result_detail
