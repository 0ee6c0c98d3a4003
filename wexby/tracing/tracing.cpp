/*
 * Carries the operation tracer and the list of open spans on a context, each under its own key,
 * and falls back to no-op objects when nothing is bound.
 */
#include "wexby/tracing/tracing.h"

namespace wexby::tracing {

namespace {
const char* const kTracerKey = "wexby/tracing.operationTracer";
const char* const kLineageKey = "wexby/tracing.spanLineage";
}  // namespace

ContextPtr WithOperationTracer(const ContextPtr& ctx, TracerPtr tracer) {
  return kestrix::Context::WithValue(ctx, kTracerKey, std::move(tracer));
}

// A null context, an absent key and a stored null tracer all lead to a new NopTracer, so StartSpan
// can call the result without a check.
TracerPtr GetOperationTracer(const ContextPtr& ctx) {
  const std::any* v = ctx ? ctx->Value(kTracerKey) : nullptr;
  auto p = v ? std::any_cast<TracerPtr>(v) : nullptr;
  if (p && *p) return *p;
  return std::make_shared<NopTracer>();
}

std::pair<ContextPtr, SpanPtr> StartSpan(const ContextPtr& ctx, const std::string& name, const std::vector<SpanOption>& opts) {
  return GetOperationTracer(ctx)->StartSpan(ctx, name, opts);
}

// Stores the list as given; spans bound earlier are not merged in, so callers pass the full
// lineage.
ContextPtr WithSpanLineage(const ContextPtr& ctx, std::vector<SpanPtr> spans) {
  return kestrix::Context::WithValue(ctx, kLineageKey, std::move(spans));
}

std::pair<SpanPtr, bool> GetSpan(const ContextPtr& ctx) {
  const std::any* v = ctx ? ctx->Value(kLineageKey) : nullptr;
  auto p = v ? std::any_cast<std::vector<SpanPtr>>(v) : nullptr;
  if (!p || p->empty()) return {std::make_shared<NopSpan>(), false};
  // The last element counts as the current span. The flag tells it from the placeholder above.
  return {p->back(), true};
}

}  // namespace wexby::tracing
