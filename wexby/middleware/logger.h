#pragma once
// The call's logger, carried in its context.
#include "wexby/logging/logger.h"
#include "wexby/middleware/stack.h"

namespace wexby::middleware {

ContextPtr SetLogger(const ContextPtr& ctx, logging::LoggerPtr logger);
// The stored logger bound to ctx, or Nop.
logging::LoggerPtr GetLogger(const ContextPtr& ctx);
// Adds "SetLogger" at the tail of the initialize step.
void AddSetLoggerMiddleware(Stack& stack, logging::LoggerPtr logger);

}  // namespace wexby::middleware
