#include "zel-sdk-v2/testkit/probe_calls.h"

#include <chrono>
#include <iostream>

#include "wexby/errors.h"
#include "wexby/io/reader.h"
#include "wexby/middleware/logger.h"
#include "wexby/middleware/stack_values.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/curl_client.h"
#include "wexby/transport/http/middlewares.h"

namespace zel::testkit {

using namespace wexby;
using namespace wexby::transport::http;
using namespace wexby::middleware;

namespace {
std::shared_ptr<SerializeMiddleware> serializer(const std::string& method, const std::string& url, const std::string& body) {
  return SerializeMiddlewareFunc("OperationSerializer", [=](const ContextPtr& ctx, SerializeInput in, SerializeHandler& next) {
    auto req = AsRequest(in.Request);
    auto u = URL::Parse(url);
    if (!u) return StepResult<SerializeOutput>{{}, {}, Error::Make<SerializationError>(u.error())};
    req->url = *u;
    req->Method = method;
    if (!body.empty()) {
      req->header.Set("Content-Type", "application/x-www-form-urlencoded");
      auto withBody = req->SetStream(std::make_shared<io::BytesReader>(body));
      if (!withBody) return StepResult<SerializeOutput>{{}, {}, Error::Make<SerializationError>(withBody.error())};
      in.Request = *withBody;
    }
    return next.Handle(ctx, in);
  });
}

std::shared_ptr<DeserializeMiddleware> deserializer() {
  return DeserializeMiddlewareFunc("OperationDeserializer", [](const ContextPtr& ctx, DeserializeInput in, DeserializeHandler& next) {
    auto r = next.Handle(ctx, in);
    if (r.err) return r;
    auto resp = AsResponse(r.out.RawResponse);
    auto body = io::ReadAll(*resp->Body);
    if (resp->StatusCode < 200 || resp->StatusCode >= 300) {
      r.err = Error::Make<ResponseError>(resp, Error::Make<GenericAPIError>("HTTP" + std::to_string(resp->StatusCode), body.value_or("")));
      return r;
    }
    r.out.Result = body.value_or("");
    return r;
  });
}
}  // namespace

int RunProbe(const std::string& cmd, const std::string& url, std::map<std::string, std::string>& opt) {
  if (cmd != "get" && cmd != "post") {
    std::cerr << "unknown probe command " << cmd << "\n";
    return 2;
  }
  std::string method = cmd == "get" ? "GET" : "POST";
  auto stack = NewStack("ProbeCall", NewStackRequest);
  stack->Initialize->Add(InitializeMiddlewareFunc("RegisterServiceMetadata", [](const ContextPtr& ctx, InitializeInput in, InitializeHandler& n) {
                           return n.Handle(WithOperationName(WithServiceID(ctx, "Probe"), "ProbeCall"), in);
                         }),
                         RelativePosition::After);
  if (opt.count("log")) AddSetLoggerMiddleware(*stack, logging::NewStandardLogger(std::cerr));
  stack->Serialize->Add(serializer(method, url, opt["body"]), RelativePosition::After);
  stack->Build->Add(ComputeContentLength(), RelativePosition::After);
  stack->Deserialize->Add(deserializer(), RelativePosition::After);
  AddErrorCloseResponseBodyMiddleware(*stack);
  AddCloseResponseBodyMiddleware(*stack);
  if (opt.count("log")) stack->Deserialize->Add(RequestResponseLogger{true, false, true, true}.Middleware(), RelativePosition::After);

  auto ctx = kestrix::Context::Background();
  kestrix::CancelFunc cancel = [] {};
  if (opt.count("timeout-ms")) {
    auto p = kestrix::Context::WithTimeout(ctx, std::chrono::milliseconds(std::stoi(opt["timeout-ms"])));
    ctx = p.first;
    cancel = p.second;
  }
  auto handler = NewClientHandler(std::make_shared<CurlClient>());
  auto r = DecorateHandler(handler, {stack})->Handle(ctx, std::any());
  cancel();
  if (r.err) {
    Error e = Error::Make<OperationError>("Probe", "ProbeCall", r.err);
    std::cout << "error: " << e.Message() << "\n";
    return 1;
  }
  std::cout << "ok: " << std::any_cast<std::string>(r.Result) << "\n";
  return 0;
}

}  // namespace zel::testkit
