/*
 * Carries a logger through a call by storing it in the context under one key, so handlers further
 * in can read it back without an extra parameter.
 */
#include "wexby/middleware/logger.h"

namespace wexby::middleware {

namespace {
const char* const kLoggerKey = "wexby/middleware.logger";
}

ContextPtr SetLogger(const ContextPtr& ctx, logging::LoggerPtr logger) {
  return kestrix::Context::WithValue(ctx, kLoggerKey, std::move(logger));
}

logging::LoggerPtr GetLogger(const ContextPtr& ctx) {
  const std::any* v = ctx ? ctx->Value(kLoggerKey) : nullptr;
  // The pointer form of any_cast gives null instead of throwing when the stored type is not
  // exactly LoggerPtr, so that case ends in Nop too.
  auto p = v ? std::any_cast<logging::LoggerPtr>(v) : nullptr;
  if (!p || !*p) return std::make_shared<logging::Nop>();
  return logging::WithContext(ctx, *p);
}

void AddSetLoggerMiddleware(Stack& stack, logging::LoggerPtr logger) {
  stack.Initialize->Add(InitializeMiddlewareFunc("SetLogger",
                                                 [logger](const ContextPtr& ctx, InitializeInput in, InitializeHandler& next) {
                                                   return next.Handle(SetLogger(ctx, logger), std::move(in));
                                                 }),
                        RelativePosition::After);
}

}  // namespace wexby::middleware
