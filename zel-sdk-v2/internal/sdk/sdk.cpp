/*
 * Holds the time functions of the stack as replaceable function objects, and carries a clock skew
 * inside the context. Each accessor returns a reference to a function-local static, so assigning
 * through it changes the behaviour for the whole process, with no lock around the change.
 */
#include "zel-sdk-v2/internal/sdk/sdk.h"

#include <thread>

#include "wexby/middleware/stack_values.h"

namespace zel::internal::sdk {

namespace {
// WaitFor returning true means the context ended first, and its error is passed on; a full wait
// gives an empty error. ctx must not be null.
kestrix::Error sleepWithContext(const kestrix::ContextPtr& ctx, Clock::duration d) {
  if (ctx->WaitFor(std::chrono::duration_cast<kestrix::Context::Clock::duration>(d))) return ctx->Err();
  return kestrix::Error();
}
const char* const kSkewKey = "zel-sdk-v2/internal/context.attemptSkew";
}  // namespace

std::function<Clock::time_point()>& NowFunc() {
  static std::function<Clock::time_point()> f = [] { return Clock::now(); };
  return f;
}
std::function<void(Clock::duration)>& SleepFunc() {
  static std::function<void(Clock::duration)> f = [](Clock::duration d) { std::this_thread::sleep_for(d); };
  return f;
}
std::function<kestrix::Error(const kestrix::ContextPtr&, Clock::duration)>& SleepWithContextFunc() {
  static std::function<kestrix::Error(const kestrix::ContextPtr&, Clock::duration)> f = sleepWithContext;
  return f;
}
// Looks the function up on each call, so a replacement takes effect at once.
kestrix::Error SleepWithContext(const kestrix::ContextPtr& ctx, Clock::duration d) { return SleepWithContextFunc()(ctx, d); }

kestrix::ContextPtr SetAttemptSkew(const kestrix::ContextPtr& ctx, Clock::duration skew) {
  return wexby::middleware::WithStackValue(ctx, kSkewKey, skew);
}
Clock::duration GetAttemptSkew(const kestrix::ContextPtr& ctx) {
  // A context without a skew reads as zero, so callers can add the result unconditionally.
  return wexby::middleware::GetStackValueAs<Clock::duration>(ctx, kSkewKey).value_or(Clock::duration(0));
}

}  // namespace zel::internal::sdk
