/*
 * Declares two layers of handler chains. The outer one is untyped: a Middleware gets the value and
 * the next Handler and returns a HandleResult. Inside it, each Step is one Middleware that holds
 * an ordered list of StepMiddleware objects working on typed records. Stack owns the five steps
 * and is itself a Middleware, so DecorateHandler can wrap a terminal handler with it. Callers edit
 * the step lists first and then run the call.
 */
#pragma once
// The five-step middleware stack every operation call runs through:
// initialize, serialize, build, finalize, deserialize, then the terminal
// handler. Values are untyped (std::any).
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/error.h"
#include "wexby/middleware/metadata.h"

namespace wexby::middleware {

using kestrix::ContextPtr;
using kestrix::Error;

// The three parts travel together, so a failed call can still carry metadata and a result; check
// err before relying on Result. A default Error means success.
struct HandleResult {
  std::any Result;
  Metadata metadata;
  Error err;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual HandleResult Handle(const ContextPtr& ctx, std::any input) = 0;
};
using HandlerPtr = std::shared_ptr<Handler>;

// Lets a lambda serve as a handler, typically the terminal one. An empty function throws
// std::bad_function_call when called.
class HandlerFunc : public Handler {
 public:
  using Fn = std::function<HandleResult(const ContextPtr&, std::any)>;
  explicit HandlerFunc(Fn fn) : fn_(std::move(fn)) {}
  HandleResult Handle(const ContextPtr& ctx, std::any input) override { return fn_(ctx, std::move(input)); }

 private:
  Fn fn_;
};

class Middleware {
 public:
  virtual ~Middleware() = default;
  virtual std::string ID() const = 0;
  // Calling next is up to the middleware: work before that call sees the input, work after it sees
  // the result, and returning without it skips everything further in. The reference is meant for
  // the duration of this call, so do not keep it.
  virtual HandleResult HandleMiddleware(const ContextPtr& ctx, std::any input, Handler& next) = 0;
};
using MiddlewarePtr = std::shared_ptr<Middleware>;

// First middleware outermost.
HandlerPtr DecorateHandler(HandlerPtr h, const std::vector<MiddlewarePtr>& with);

// Relative to the whole list in Step::Add, and to a named entry in Step::Insert.
enum class RelativePosition { After = 0, Before = 1 };

// Step records.
struct InitializeInput { std::any Parameters; };
struct InitializeOutput { std::any Result; };
// The one input record with two values: the parameters that came in and the request that
// middlewares are to fill.
struct SerializeInput { std::any Parameters; std::any Request; };
struct SerializeOutput { std::any Result; };
// Has the same shape as FinalizeInput but is a separate type, so a middleware written for one step
// cannot be added to another by mistake; it will not compile.
struct BuildInput { std::any Request; };
struct BuildOutput { std::any Result; };
struct FinalizeInput { std::any Request; };
struct FinalizeOutput { std::any Result; };
struct DeserializeInput { std::any Request; };
// RawResponse arrives from further in, and a middleware must derive Result from it, because Result
// is the value that leaves the step.
struct DeserializeOutput { std::any RawResponse; std::any Result; };

template <class Out>
struct StepResult {
  Out out;
  Metadata metadata;
  Error err;
};

template <class In, class Out>
class StepHandler {
 public:
  virtual ~StepHandler() = default;
  virtual StepResult<Out> Handle(const ContextPtr& ctx, In in) = 0;
};

// Not derived from Middleware: it can only run inside a Step with the same record types, which
// supplies the typed next handler.
template <class In, class Out>
class StepMiddleware {
 public:
  virtual ~StepMiddleware() = default;
  virtual std::string ID() const = 0;
  virtual StepResult<Out> Handle(const ContextPtr& ctx, In in, StepHandler<In, Out>& next) = 0;
};

// A step middleware made of an id and a function.
template <class In, class Out>
class StepMiddlewareFunc : public StepMiddleware<In, Out> {
 public:
  using Fn = std::function<StepResult<Out>(const ContextPtr&, In, StepHandler<In, Out>&)>;
  StepMiddlewareFunc(std::string id, Fn fn) : id_(std::move(id)), fn_(std::move(fn)) {}
  std::string ID() const override { return id_; }
  StepResult<Out> Handle(const ContextPtr& ctx, In in, StepHandler<In, Out>& next) override {
    return fn_(ctx, std::move(in), next);
  }

 private:
  std::string id_;
  Fn fn_;
};

using InitializeHandler = StepHandler<InitializeInput, InitializeOutput>;
using SerializeHandler = StepHandler<SerializeInput, SerializeOutput>;
using BuildHandler = StepHandler<BuildInput, BuildOutput>;
using FinalizeHandler = StepHandler<FinalizeInput, FinalizeOutput>;
using DeserializeHandler = StepHandler<DeserializeInput, DeserializeOutput>;
using InitializeMiddleware = StepMiddleware<InitializeInput, InitializeOutput>;
using SerializeMiddleware = StepMiddleware<SerializeInput, SerializeOutput>;
using BuildMiddleware = StepMiddleware<BuildInput, BuildOutput>;
using FinalizeMiddleware = StepMiddleware<FinalizeInput, FinalizeOutput>;
using DeserializeMiddleware = StepMiddleware<DeserializeInput, DeserializeOutput>;

// In and Out cannot be deduced from a nested type such as Fn, so callers must name them; the
// helpers below do this for each step.
template <class In, class Out>
std::shared_ptr<StepMiddleware<In, Out>> MakeStepMiddleware(std::string id, typename StepMiddlewareFunc<In, Out>::Fn fn) {
  return std::make_shared<StepMiddlewareFunc<In, Out>>(std::move(id), std::move(fn));
}
inline auto InitializeMiddlewareFunc(std::string id, StepMiddlewareFunc<InitializeInput, InitializeOutput>::Fn fn) {
  return MakeStepMiddleware<InitializeInput, InitializeOutput>(std::move(id), std::move(fn));
}
inline auto SerializeMiddlewareFunc(std::string id, StepMiddlewareFunc<SerializeInput, SerializeOutput>::Fn fn) {
  return MakeStepMiddleware<SerializeInput, SerializeOutput>(std::move(id), std::move(fn));
}
inline auto BuildMiddlewareFunc(std::string id, StepMiddlewareFunc<BuildInput, BuildOutput>::Fn fn) {
  return MakeStepMiddleware<BuildInput, BuildOutput>(std::move(id), std::move(fn));
}
inline auto FinalizeMiddlewareFunc(std::string id, StepMiddlewareFunc<FinalizeInput, FinalizeOutput>::Fn fn) {
  return MakeStepMiddleware<FinalizeInput, FinalizeOutput>(std::move(id), std::move(fn));
}
inline auto DeserializeMiddlewareFunc(std::string id, StepMiddlewareFunc<DeserializeInput, DeserializeOutput>::Fn fn) {
  return MakeStepMiddleware<DeserializeInput, DeserializeOutput>(std::move(id), std::move(fn));
}

using RequestFactory = std::function<std::any()>;

// One step: an ordered list of middlewares. Ids need not be unique; lookups
// act on the entry nearest the head.
template <class In, class Out>
class Step : public Middleware {
 public:
  using MW = std::shared_ptr<StepMiddleware<In, Out>>;
  Step(std::string id, RequestFactory newRequest = nullptr) : id_(std::move(id)), newRequest_(std::move(newRequest)) {}

  std::string ID() const override { return id_; }

  // Before puts m at the head, where it runs first on the way in and last on the way out; After
  // puts it at the tail. m must not be null, because find and List call ID() on the entries.
  void Add(MW m, RelativePosition pos) {
    if (pos == RelativePosition::Before) list_.insert(list_.begin(), std::move(m));
    else list_.push_back(std::move(m));
  }
  Error Insert(MW m, const std::string& relativeTo, RelativePosition pos) {
    int i = find(relativeTo);
    if (i < 0) return notFound(relativeTo);
    // With a, b, c and After "c", i is 2 and the insertion point is 3, the end of the list; Before
    // "c" would give 2. The check for -1 has to come first, as After would otherwise turn it into
    // 0.
    list_.insert(list_.begin() + i + (pos == RelativePosition::Before ? 0 : 1), std::move(m));
    return Error();
  }
  std::pair<MW, Error> Swap(const std::string& id, MW m) {
    int i = find(id);
    if (i < 0) return {nullptr, notFound(id)};
    // The new entry takes over the old one's position, and m now holds the old entry, which is
    // returned to the caller.
    std::swap(list_[i], m);
    return {m, Error()};
  }
  std::pair<MW, Error> Remove(const std::string& id) {
    int i = find(id);
    if (i < 0) return {nullptr, notFound(id)};
    // Taken before the erase, so the removed middleware stays alive for the caller.
    MW m = list_[i];
    list_.erase(list_.begin() + i);
    return {m, Error()};
  }
  std::pair<MW, bool> Get(const std::string& id) const {
    int i = find(id);
    if (i < 0) return {nullptr, false};
    return {list_[i], true};
  }
  std::vector<std::string> List() const {
    std::vector<std::string> out;
    for (const auto& m : list_) out.push_back(m->ID());
    return out;
  }
  void Clear() { list_.clear(); }

  HandleResult HandleMiddleware(const ContextPtr& ctx, std::any input, Handler& next) override;

 private:
  // Returns the lowest matching index, or -1 when no entry has the id. This is what makes
  // duplicates resolve to the one nearest the head.
  int find(const std::string& id) const {
    for (size_t i = 0; i < list_.size(); ++i)
      if (list_[i]->ID() == id) return static_cast<int>(i);
    return -1;
  }
  static Error notFound(const std::string& id) { return Error::New("not found: " + id); }

  // Only declared here; the definitions sit beside HandleMiddleware, the one method that uses
  // them.
  class Adapter;
  class Node;

  std::string id_;
  // Left empty in steps created without a factory; HandleMiddleware then forwards its input when
  // the list is empty.
  RequestFactory newRequest_;
  std::vector<MW> list_;
};

using InitializeStep = Step<InitializeInput, InitializeOutput>;
using SerializeStep = Step<SerializeInput, SerializeOutput>;
using BuildStep = Step<BuildInput, BuildOutput>;
using FinalizeStep = Step<FinalizeInput, FinalizeOutput>;
using DeserializeStep = Step<DeserializeInput, DeserializeOutput>;

std::shared_ptr<InitializeStep> NewInitializeStep();
std::shared_ptr<SerializeStep> NewSerializeStep(RequestFactory newRequest);
std::shared_ptr<BuildStep> NewBuildStep();
std::shared_ptr<FinalizeStep> NewFinalizeStep();
std::shared_ptr<DeserializeStep> NewDeserializeStep();

class Stack : public Middleware {
 public:
  Stack(std::string id, RequestFactory newRequest);
  std::string ID() const override { return id_; }
  HandleResult HandleMiddleware(const ContextPtr& ctx, std::any input, Handler& next) override;
  std::vector<std::string> List() const;
  std::string String() const;

  // Must stay non-null, since running and listing the stack dereference all five. Copying a Stack
  // copies these pointers, so both copies share the same steps and an edit through one shows in
  // the other.
  std::shared_ptr<InitializeStep> Initialize;
  std::shared_ptr<SerializeStep> Serialize;
  std::shared_ptr<BuildStep> Build;
  std::shared_ptr<FinalizeStep> Finalize;
  std::shared_ptr<DeserializeStep> Deserialize;

 private:
  std::string id_;
};
using StackPtr = std::shared_ptr<Stack>;

// newRequest may be null, in which case the request starts as an empty std::any.
StackPtr NewStack(std::string id, RequestFactory newRequest);

// An API option: adjusts a stack before the call runs.
using StackOption = std::function<Error(Stack&)>;

}  // namespace wexby::middleware
