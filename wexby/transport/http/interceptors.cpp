/*
 * Turns lists of hook functions into middlewares that run them at set points of a call.
 * InterceptExecution creates one InterceptorContext and puts it on the context; the middlewares
 * further in fetch that same record, fill in the request, response or output as these come to
 * exist, and pass it to their hooks. Hooks run on the way in can stop the call before the next
 * handler is reached, while an error from hooks run on the way out replaces the call's own error.
 * AddInterceptors decides where each middleware sits, and those positions give the hooks their
 * order.
 */
#include "wexby/transport/http/interceptors.h"

#include "wexby/middleware/stack_values.h"
#include "wexby/transport/http/client_handler.h"

namespace wexby::transport::http {

using namespace wexby::middleware;

// AddInterceptors skips eight middlewares when this returns true, so a hook list left out of this
// loop would be ignored if it were the only one filled.
bool InterceptorRegistry::Empty() const {
  for (const Hooks* h : {&BeforeExecution, &BeforeSerialization, &AfterSerialization, &BeforeRetryLoop, &BeforeAttempt,
                         &BeforeSigning, &AfterSigning, &BeforeTransmit, &AfterTransmit, &BeforeDeserialization,
                         &AfterDeserialization, &AfterAttempt, &AfterExecution})
    if (!h->empty()) return false;
  return true;
}

namespace {
const char* const kContextKey = "wexby/transport/http.interceptorContext";

// Without InterceptExecution earlier in the stack the hooks get a scratch record.
std::shared_ptr<InterceptorContext> ictx(const ContextPtr& ctx) {
  // The stored value is itself a shared_ptr, so copying it out gives each middleware the same
  // record, not a copy of its contents.
  if (auto p = GetStackValueAs<std::shared_ptr<InterceptorContext>>(ctx, kContextKey)) return *p;
  // This record is new on each call, so whatever one middleware's hooks store in it is not seen by
  // the next middleware.
  return std::make_shared<InterceptorContext>();
}

// Hooks run in the order they were added. The first error ends the loop, so later hooks in the
// list do not run.
Error run(const ContextPtr& ctx, const Hooks& hooks, InterceptorContext& ic) {
  for (const auto& h : hooks)
    RETURN_IF_ERROR(h(ctx, ic));
  return Error();
}

// Marks failures for which the deserialization hooks are skipped, as sending the request itself
// failed.
bool isSendError(const Error& e) { return Find<RequestSendError>(e) != nullptr; }

// Builds a middleware whose hooks run only on the way in. The lambda owns a copy of the list, so
// later changes to the registry do not reach a stack already built.
template <class In, class Out>
std::shared_ptr<StepMiddleware<In, Out>> simple(const char* id, Hooks hooks) {
  return MakeStepMiddleware<In, Out>(id, [hooks](const ContextPtr& ctx, In in, StepHandler<In, Out>& next) {
    auto ic = ictx(ctx);
    // Returning here means next is not called, so nothing further in runs for this call.
    if (Error e = run(ctx, hooks, *ic)) return StepResult<Out>{{}, {}, e};
    return next.Handle(ctx, std::move(in));
  });
}
}  // namespace

std::shared_ptr<InitializeMiddleware> InterceptExecution(Hooks before, Hooks after) {
  return InitializeMiddlewareFunc("InterceptExecution", [before, after](const ContextPtr& ctx0, InitializeInput in, InitializeHandler& next) {
    auto ic = std::make_shared<InterceptorContext>();
    ic->Input = in.Parameters;
    // The derived context has to be the one handed to the hooks and to next; with ctx0 the inner
    // middlewares would fall back to scratch records.
    auto ctx = WithStackValue(ctx0, kContextKey, ic);
    if (Error e = run(ctx, before, *ic)) return StepResult<InitializeOutput>{{}, {}, e};
    auto r = next.Handle(ctx, std::move(in));
    // The after hooks run whether or not the call failed. If they succeed, r.err keeps the call's
    // own error; if one fails, its error takes that place.
    if (Error e = run(ctx, after, *ic)) r.err = e;
    return r;
  });
}

std::shared_ptr<SerializeMiddleware> InterceptBeforeSerialization(Hooks hooks) {
  return simple<SerializeInput, SerializeOutput>("InterceptBeforeSerialization", std::move(hooks));
}

std::shared_ptr<SerializeMiddleware> InterceptAfterSerialization(Hooks hooks) {
  return SerializeMiddlewareFunc("InterceptAfterSerialization", [hooks](const ContextPtr& ctx, SerializeInput in, SerializeHandler& next) {
    auto ic = ictx(ctx);
    // Filled here because this middleware sits behind the serializer. Later hooks of the call read
    // the request from the same record.
    ic->Request = AsRequest(in.Request);
    if (Error e = run(ctx, hooks, *ic)) return StepResult<SerializeOutput>{{}, {}, e};
    return next.Handle(ctx, std::move(in));
  });
}

std::shared_ptr<FinalizeMiddleware> InterceptBeforeRetryLoop(Hooks hooks) {
  return simple<FinalizeInput, FinalizeOutput>("InterceptBeforeRetryLoop", std::move(hooks));
}

std::shared_ptr<FinalizeMiddleware> InterceptAttempt(Hooks before, Hooks after) {
  return FinalizeMiddlewareFunc("InterceptAttempt", [before, after](const ContextPtr& ctx, FinalizeInput in, FinalizeHandler& next) {
    auto ic = ictx(ctx);
    // A failing before hook also skips the after hooks, since the function returns ahead of them.
    if (Error e = run(ctx, before, *ic)) return StepResult<FinalizeOutput>{{}, {}, e};
    auto r = next.Handle(ctx, std::move(in));
    if (Error e = run(ctx, after, *ic)) r.err = e;
    return r;
  });
}

std::shared_ptr<FinalizeMiddleware> InterceptBeforeSigning(Hooks hooks) {
  return simple<FinalizeInput, FinalizeOutput>("InterceptBeforeSigning", std::move(hooks));
}
std::shared_ptr<FinalizeMiddleware> InterceptAfterSigning(Hooks hooks) {
  return simple<FinalizeInput, FinalizeOutput>("InterceptAfterSigning", std::move(hooks));
}

std::shared_ptr<DeserializeMiddleware> InterceptTransmit(Hooks before, Hooks after) {
  return DeserializeMiddlewareFunc("InterceptTransmit", [before, after](const ContextPtr& ctx, DeserializeInput in, DeserializeHandler& next) {
    auto ic = ictx(ctx);
    if (Error e = run(ctx, before, *ic)) return StepResult<DeserializeOutput>{{}, {}, e};
    auto r = next.Handle(ctx, std::move(in));
    // After-transmit hooks need a response, so a failed send returns before Response is set and
    // before they run.
    if (r.err) return r;
    ic->Response = AsResponse(r.out.RawResponse);
    if (Error e = run(ctx, after, *ic)) r.err = e;
    return r;
  });
}

std::shared_ptr<DeserializeMiddleware> InterceptBeforeDeserialization(Hooks hooks) {
  return DeserializeMiddlewareFunc("InterceptBeforeDeserialization", [hooks](const ContextPtr& ctx, DeserializeInput in, DeserializeHandler& next) {
    auto r = next.Handle(ctx, std::move(in));
    // Only send errors skip the hooks. With another error from further in they still run, and a
    // hook's error then replaces it.
    if (r.err && isSendError(r.err)) return r;
    auto ic = ictx(ctx);
    if (Error e = run(ctx, hooks, *ic)) r.err = e;
    return r;
  });
}

std::shared_ptr<DeserializeMiddleware> InterceptAfterDeserialization(Hooks hooks) {
  return DeserializeMiddlewareFunc("InterceptAfterDeserialization", [hooks](const ContextPtr& ctx, DeserializeInput in, DeserializeHandler& next) {
    auto r = next.Handle(ctx, std::move(in));
    if (r.err && isSendError(r.err)) return r;
    auto ic = ictx(ctx);
    // Output is set on the way out, once the deserializer further in has produced its result.
    ic->Output = r.out.Result;
    if (Error e = run(ctx, hooks, *ic)) r.err = e;
    return r;
  });
}

Error AddInterceptors(Stack& stack, const InterceptorRegistry& reg) {
  // Placed outside "Retry", these hooks run once for the whole loop; the attempt middleware below
  // sits inside it and runs for each pass. An insert that fails ends the function, and the
  // middlewares added before it stay in the stack.
  RETURN_IF_ERROR(stack.Finalize->Insert(InterceptBeforeRetryLoop(reg.BeforeRetryLoop), "Retry", RelativePosition::Before));
  RETURN_IF_ERROR(stack.Finalize->Insert(InterceptAttempt(reg.BeforeAttempt, reg.AfterAttempt), "Retry", RelativePosition::After));
  if (reg.Empty()) return Error();
  stack.Initialize->Add(InterceptExecution(reg.BeforeExecution, reg.AfterExecution), RelativePosition::Before);
  RETURN_IF_ERROR(stack.Serialize->Insert(InterceptBeforeSerialization(reg.BeforeSerialization), "OperationSerializer", RelativePosition::Before));
  RETURN_IF_ERROR(stack.Serialize->Insert(InterceptAfterSerialization(reg.AfterSerialization), "OperationSerializer", RelativePosition::After));
  RETURN_IF_ERROR(stack.Finalize->Insert(InterceptBeforeSigning(reg.BeforeSigning), "Signing", RelativePosition::Before));
  RETURN_IF_ERROR(stack.Finalize->Insert(InterceptAfterSigning(reg.AfterSigning), "Signing", RelativePosition::After));
  // Added at the end of the step, so its before hooks run after those of the middlewares already
  // there, and its after hooks see the response ahead of them.
  stack.Deserialize->Add(InterceptTransmit(reg.BeforeTransmit, reg.AfterTransmit), RelativePosition::After);
  // The response travels outwards, so the sides look reversed: a middleware behind the
  // deserializer sees the response before it is decoded, and one in front of it sees the decoded
  // result.
  RETURN_IF_ERROR(stack.Deserialize->Insert(InterceptBeforeDeserialization(reg.BeforeDeserialization), "OperationDeserializer", RelativePosition::After));
  RETURN_IF_ERROR(stack.Deserialize->Insert(InterceptAfterDeserialization(reg.AfterDeserialization), "OperationDeserializer", RelativePosition::Before));
  return Error();
}

}  // namespace wexby::transport::http
