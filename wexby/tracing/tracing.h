/*
 * Declares the interfaces through which the clients open and annotate spans, with a do-nothing
 * implementation of each. A provider hands out tracers, and a tracer starts a span and returns it
 * together with the context to carry on with. Free functions tie tracers and spans to a context.
 * Options are functions that edit an options struct in place.
 */
#pragma once
// Tracing of the cloud clients; only the no-op provider ships.
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/common/context.h"
#include "wexby/properties.h"

namespace wexby::tracing {

using kestrix::ContextPtr;

using SpanKind = int;
using SpanStatus = int;

struct SpanContext {
  std::string TraceID, SpanID;
  bool IsRemote = false;
  // Both ids are needed and IsRemote plays no part: {"a", "", false} is invalid for want of a span
  // id.
  bool IsValid() const { return !TraceID.empty() && !SpanID.empty(); }
};
struct TracerOptions { Properties properties; };
struct SpanOptions { SpanKind Kind = 0; Properties properties; };
struct EventOptions { Properties properties; };
using TracerOption = std::function<void(TracerOptions&)>;
using SpanOption = std::function<void(SpanOptions&)>;
using EventOption = std::function<void(EventOptions&)>;

class Span {
 public:
  virtual ~Span() = default;
  // The default for opts belongs to this declaration. The no-op override repeats none, so opts can
  // be left out only in calls made through Span.
  virtual void AddEvent(const std::string& name, const std::vector<EventOption>& opts = {}) = 0;
  virtual SpanContext Context() const = 0;
  virtual void End() = 0;
  virtual std::string Name() const = 0;
  virtual void SetProperty(const std::string& key, std::any value) = 0;
  virtual void SetStatus(SpanStatus s) = 0;
};
using SpanPtr = std::shared_ptr<Span>;

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual std::pair<ContextPtr, SpanPtr> StartSpan(const ContextPtr& ctx, const std::string& name,
                                                    const std::vector<SpanOption>& opts = {}) = 0;
};
using TracerPtr = std::shared_ptr<Tracer>;

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  virtual TracerPtr GetTracer(const std::string& scope, const std::vector<TracerOption>& opts = {}) = 0;
};
using TracerProviderPtr = std::shared_ptr<TracerProvider>;

class NopSpan : public Span {
 public:
  void AddEvent(const std::string&, const std::vector<EventOption>&) override {}
  // Both ids come back empty, so IsValid() is false for this context.
  SpanContext Context() const override { return {}; }
  void End() override {}
  std::string Name() const override { return ""; }
  void SetProperty(const std::string&, std::any) override {}
  void SetStatus(SpanStatus) override {}
};
class NopTracer : public Tracer {
 public:
  // Hands back the same context pointer with nothing attached to it. The span is new for each call
  // and not null, so callers use it without a check.
  std::pair<ContextPtr, SpanPtr> StartSpan(const ContextPtr& ctx, const std::string&, const std::vector<SpanOption>&) override {
    return {ctx, std::make_shared<NopSpan>()};
  }
};
class NopTracerProvider : public TracerProvider {
 public:
  TracerPtr GetTracer(const std::string&, const std::vector<TracerOption>&) override { return std::make_shared<NopTracer>(); }
};

ContextPtr WithOperationTracer(const ContextPtr& ctx, TracerPtr tracer);
TracerPtr GetOperationTracer(const ContextPtr& ctx);
std::pair<ContextPtr, SpanPtr> StartSpan(const ContextPtr& ctx, const std::string& name, const std::vector<SpanOption>& opts = {});
// The newest open span, or the no-op span and false.
std::pair<SpanPtr, bool> GetSpan(const ContextPtr& ctx);
// Contexts of tracers that nest: the open spans, oldest first.
ContextPtr WithSpanLineage(const ContextPtr& ctx, std::vector<SpanPtr> spans);

// Ends the span on every way out of a scope.
class SpanEnder {
 public:
  // Shares ownership, so the span lives at least until the scope is left. A null span is accepted
  // and the destructor then does nothing.
  explicit SpanEnder(SpanPtr s) : s_(std::move(s)) {}
  ~SpanEnder() { if (s_) s_->End(); }
  // A copy would call End a second time on the same span.
  SpanEnder(const SpanEnder&) = delete;
  SpanEnder& operator=(const SpanEnder&) = delete;

 private:
  SpanPtr s_;
};

}  // namespace wexby::tracing
