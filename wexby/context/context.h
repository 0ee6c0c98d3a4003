#pragma once
// A context that keeps another's values but never expires, so a shared
// retrieval started by one caller is not cut short when that caller gives up.
#include "internal/common/context.h"

namespace wexby::context {

kestrix::ContextPtr WithSuppressCancel(const kestrix::ContextPtr& ctx);
kestrix::ContextPtr WithPreserveExpiredValues(const kestrix::ContextPtr& ctx, bool v);
bool GetPreserveExpiredValues(const kestrix::ContextPtr& ctx);

}  // namespace wexby::context
