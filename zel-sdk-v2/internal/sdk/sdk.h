#pragma once
// The SDK's replaceable clock, and the per-attempt clock skew carried from
// the retry loop to the signers.
#include <chrono>
#include <functional>

#include "internal/common/context.h"

namespace zel::internal::sdk {

using Clock = std::chrono::system_clock;

std::function<Clock::time_point()>& NowFunc();
std::function<void(Clock::duration)>& SleepFunc();
std::function<kestrix::Error(const kestrix::ContextPtr&, Clock::duration)>& SleepWithContextFunc();
inline Clock::time_point Now() { return NowFunc()(); }
kestrix::Error SleepWithContext(const kestrix::ContextPtr& ctx, Clock::duration d);

kestrix::ContextPtr SetAttemptSkew(const kestrix::ContextPtr& ctx, Clock::duration skew);
Clock::duration GetAttemptSkew(const kestrix::ContextPtr& ctx);

}  // namespace zel::internal::sdk
