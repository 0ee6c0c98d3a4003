#pragma once
// Hooks at thirteen fixed points of a call, and the middlewares that run them.
#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "wexby/middleware/stack.h"
#include "wexby/transport/http/request.h"

namespace wexby::transport::http {

struct InterceptorContext {
  std::any Input;
  RequestPtr Request;
  std::any Output;
  ResponsePtr Response;
};

// A hook: sees and may change the call's one InterceptorContext.
using Interceptor = std::function<Error(const ContextPtr&, InterceptorContext&)>;
using BeforeExecutionInterceptor = Interceptor;
using BeforeSerializationInterceptor = Interceptor;
using AfterSerializationInterceptor = Interceptor;
using BeforeRetryLoopInterceptor = Interceptor;
using BeforeAttemptInterceptor = Interceptor;
using BeforeSigningInterceptor = Interceptor;
using AfterSigningInterceptor = Interceptor;
using BeforeTransmitInterceptor = Interceptor;
using AfterTransmitInterceptor = Interceptor;
using BeforeDeserializationInterceptor = Interceptor;
using AfterDeserializationInterceptor = Interceptor;
using AfterAttemptInterceptor = Interceptor;
using AfterExecutionInterceptor = Interceptor;
using Hooks = std::vector<Interceptor>;

struct InterceptorRegistry {
  Hooks BeforeExecution, BeforeSerialization, AfterSerialization, BeforeRetryLoop, BeforeAttempt, BeforeSigning,
      AfterSigning, BeforeTransmit, AfterTransmit, BeforeDeserialization, AfterDeserialization, AfterAttempt,
      AfterExecution;

  void AddBeforeExecution(Interceptor i) { BeforeExecution.push_back(std::move(i)); }
  void AddBeforeSerialization(Interceptor i) { BeforeSerialization.push_back(std::move(i)); }
  void AddAfterSerialization(Interceptor i) { AfterSerialization.push_back(std::move(i)); }
  void AddBeforeRetryLoop(Interceptor i) { BeforeRetryLoop.push_back(std::move(i)); }
  void AddBeforeAttempt(Interceptor i) { BeforeAttempt.push_back(std::move(i)); }
  void AddBeforeSigning(Interceptor i) { BeforeSigning.push_back(std::move(i)); }
  void AddAfterSigning(Interceptor i) { AfterSigning.push_back(std::move(i)); }
  void AddBeforeTransmit(Interceptor i) { BeforeTransmit.push_back(std::move(i)); }
  void AddAfterTransmit(Interceptor i) { AfterTransmit.push_back(std::move(i)); }
  void AddBeforeDeserialization(Interceptor i) { BeforeDeserialization.push_back(std::move(i)); }
  void AddAfterDeserialization(Interceptor i) { AfterDeserialization.push_back(std::move(i)); }
  void AddAfterAttempt(Interceptor i) { AfterAttempt.push_back(std::move(i)); }
  void AddAfterExecution(Interceptor i) { AfterExecution.push_back(std::move(i)); }
  // Lists are values, so a copy never sees later additions of the original.
  InterceptorRegistry Copy() const { return *this; }
  bool Empty() const;
};

std::shared_ptr<middleware::InitializeMiddleware> InterceptExecution(Hooks before, Hooks after);
std::shared_ptr<middleware::SerializeMiddleware> InterceptBeforeSerialization(Hooks hooks);
std::shared_ptr<middleware::SerializeMiddleware> InterceptAfterSerialization(Hooks hooks);
std::shared_ptr<middleware::FinalizeMiddleware> InterceptBeforeRetryLoop(Hooks hooks);
std::shared_ptr<middleware::FinalizeMiddleware> InterceptAttempt(Hooks before, Hooks after);
std::shared_ptr<middleware::FinalizeMiddleware> InterceptBeforeSigning(Hooks hooks);
std::shared_ptr<middleware::FinalizeMiddleware> InterceptAfterSigning(Hooks hooks);
std::shared_ptr<middleware::DeserializeMiddleware> InterceptTransmit(Hooks before, Hooks after);
std::shared_ptr<middleware::DeserializeMiddleware> InterceptBeforeDeserialization(Hooks hooks);
std::shared_ptr<middleware::DeserializeMiddleware> InterceptAfterDeserialization(Hooks hooks);

// Places the interceptor middlewares the way the service clients do:
// the retry-loop and attempt ones always, the other eight only when the
// registry holds a hook. Relative ids ("OperationSerializer", "Retry",
// "Signing", "OperationDeserializer") must already be in the stack.
Error AddInterceptors(middleware::Stack& stack, const InterceptorRegistry& reg);

}  // namespace wexby::transport::http
