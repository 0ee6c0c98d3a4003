/*
 * Carries a flag under a fixed context key and hands it to WithoutCancel, so the flag must be set
 * before the context is detached.
 */
#include "wexby/context/context.h"

namespace wexby::context {

namespace {
const char* const kPreserveKey = "wexby/context.preserveExpiredValues";
}

kestrix::ContextPtr WithPreserveExpiredValues(const kestrix::ContextPtr& ctx, bool v) {
  return kestrix::Context::WithValue(ctx, kPreserveKey, v);
}

bool GetPreserveExpiredValues(const kestrix::ContextPtr& ctx) {
  const std::any* v = ctx ? ctx->Value(kPreserveKey) : nullptr;
  // The pointer form of any_cast gives null for a missing value or a non-bool, so both read as
  // false.
  auto b = v ? std::any_cast<bool>(v) : nullptr;
  return b && *b;
}

kestrix::ContextPtr WithSuppressCancel(const kestrix::ContextPtr& ctx) {
  return kestrix::Context::WithoutCancel(ctx, GetPreserveExpiredValues(ctx));
}

}  // namespace wexby::context
