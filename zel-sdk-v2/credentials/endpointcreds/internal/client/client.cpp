/*
 * Performs the single GetCredentials operation by sending it through a middleware stack that is
 * built anew for each call. New fills in a missing HTTP client and retryer and stores the options
 * in a Client; GetCredentials works on a copy of them. On the way out, the serialize step sets the
 * headers and the build step sets the URL. On the way back, the deserialize step reads the body
 * and hands it to decode for a 2xx status or to errorFrom for the rest. The input and the output
 * both travel as std::any, so the types put in and cast out must stay matched.
 */
#include "zel-sdk-v2/credentials/endpointcreds/internal/client/client.h"

#include <nlohmann/json.hpp>

#include "internal/common/format.h"
#include "internal/strutils/ascii.h"
#include "wexby/middleware/stack_values.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/middlewares.h"
#include "wexby/time/time.h"
#include "zel-sdk-v2/zel/retry/attempt.h"
#include "zel-sdk-v2/zel/transport/http/client.h"

namespace zel::credentials::endpointcreds::internal::client {

namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;
namespace su = kestrix::strutils;
using kestrix::Errorf;

namespace {

// Pairs an empty output with the error, which lets a middleware end the chain by returning this
// instead of calling next.
template <class Out>
wm::StepResult<Out> fail(Error e) {
  return wm::StepResult<Out>{{}, {}, std::move(e)};
}

// The step forwards its input unchanged, so all it contributes is an entry in the stack under the
// given id.
std::shared_ptr<wm::FinalizeMiddleware> passThrough(const std::string& id) {
  return wm::FinalizeMiddlewareFunc(id, [](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) { return next.Handle(ctx, in); });
}

// An exact key wins; only then are the keys scanned without regard to case, so "AccessKeyId" in a
// document is found under "AccessKeyID". obj must be a JSON object, because key() throws on array
// iterators. The returned pointer refers into obj and is valid only while obj lives unchanged.
const nlohmann::json* member(const nlohmann::json& obj, const std::string& name) {
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (su::EqualFold(it.key(), name)) return &*it;
  return nullptr;
}

kestrix::Result<GetCredentialsOutput> decode(const std::string& body) {
  // With exceptions turned off, malformed text gives a discarded value instead of a throw, so that
  // state has to be tested before any other use of j.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return Error::New(body.empty() ? "unexpected end of JSON input" : "invalid JSON document");
  if (!j.is_object()) return Errorf("json: cannot unmarshal %s into the credentials document", std::string(j.type_name()));
  GetCredentialsOutput out;
  // Each name is tied to the field it fills. A missing or null member leaves that field an empty
  // string, while any other non-string value fails the whole document: a Token of 42 gives "cannot
  // unmarshal number into field Token of type string".
  for (auto [name, dst] : {std::pair<const char*, std::string*>{"AccessKeyID", &out.AccessKeyID},
                           {"SecretAccessKey", &out.SecretAccessKey},
                           {"Token", &out.Token},
                           {"AccountID", &out.AccountID}}) {
    const auto* m = member(j, name);
    if (!m || m->is_null()) continue;
    if (!m->is_string()) return Errorf("json: cannot unmarshal %s into field %s of type string", std::string(m->type_name()), name);
    *dst = m->get<std::string>();
  }
  // Expiration stays unset when the member is missing or null, which the caller can tell apart
  // from a real time. Text that does not parse as a date fails the decode.
  if (const auto* e = member(j, "Expiration"); e && !e->is_null()) {
    if (!e->is_string()) return Errorf("json: cannot unmarshal %s into field Expiration", std::string(e->type_name()));
    ASSIGN_OR_RETURN(auto t, wexby::time::ParseDateTime(e->get<std::string>()));
    // The parsed time may have a finer tick than the system clock, so the cast is explicit and
    // drops what the clock cannot hold.
    out.Expiration = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(t.time_since_epoch()));
  }
  return out;
}

// Turns a non-2xx answer into an error. The body arrives as text because the deserializer has
// already drained the stream.
Error errorFrom(const wh::ResponsePtr& resp, const std::string& body) {
  int status = resp->StatusCode;
  auto ct = resp->header.Values("Content-Type");
  // The comparison is exact and looks at the first value only, so "application/json;
  // charset=utf-8" takes the plain-text path below.
  if (!ct.empty() && ct[0] == "application/json") {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    // A literal null is accepted and yields an EndpointError with empty code and message. Broken
    // JSON, or a top-level array or scalar, becomes a DeserializationError instead, and a search
    // for EndpointError then finds nothing.
    if (j.is_discarded() || !(j.is_object() || j.is_null()))
      return Error::Make<wexby::DeserializationError>(Errorf("failed to decode error message, %w", Error::New("invalid JSON document")));
    std::string code, message;
    if (j.is_object()) {
      // Unlike the credentials document, the error keys are matched in exact lower case, and a
      // value that is not a string is ignored rather than reported.
      if (auto it = j.find("code"); it != j.end() && it->is_string()) code = it->get<std::string>();
      if (auto it = j.find("message"); it != j.end() && it->is_string()) message = it->get<std::string>();
    }
    return Error::Make<EndpointError>(code, message, status, resp);
  }
  // Plain text has no code to offer, so the whole body becomes the message; a body of "busy" reads
  // as ": busy".
  return Error::Make<EndpointError>("", body, status, resp);
}

}  // namespace

kestrix::Result<GetCredentialsOutput> Client::GetCredentials(const ContextPtr& in, const GetCredentialsInput& input, const std::vector<OptionFunc>& opts) {
  // Callers may pass a null context, as the tests do; the middlewares then get the background
  // context.
  ContextPtr ctx = in ? in : kestrix::Context::Background();
  // The per-call options change this copy, so they leave the shared client as it was for later
  // calls.
  Options options = options_;
  for (const auto& f : opts) f(options);
  auto stack = wm::NewStack("GetCredentials", wh::NewStackRequest);

  stack->Serialize->Add(wm::SerializeMiddlewareFunc("OperationSerializer",
                                                    [](const ContextPtr& ctx, wm::SerializeInput in, wm::SerializeHandler& next) {
                                                      auto req = wh::AsRequest(in.Request);
                                                      if (!req) return fail<wm::SerializeOutput>(Errorf("unknown transport type, %s", "request"));
                                                      // The pointer form of any_cast gives null on a type
                                                      // mismatch instead of throwing, which turns a wrong
                                                      // input type into an ordinary error.
                                                      auto* p = std::any_cast<GetCredentialsInput>(&in.Parameters);
                                                      if (!p) return fail<wm::SerializeOutput>(Errorf("unknown input parameters, %s", "input"));
                                                      req->header.Set("Accept", "application/json");
                                                      // With an empty token the header is left out
                                                      // altogether rather than sent with an empty value.
                                                      if (!p->AuthorizationToken.empty()) req->header.Set("Authorization", p->AuthorizationToken);
                                                      return next.Handle(ctx, in);
                                                    }),
                        wm::RelativePosition::After);
  // The lambda below captures its own copy of the string, so it does not depend on the local
  // options object.
  std::string endpoint = options.Endpoint;
  stack->Build->Add(wm::BuildMiddlewareFunc("BuildEndpoint",
                                            [endpoint](const ContextPtr& ctx, wm::BuildInput in, wm::BuildHandler& next) {
                                              auto req = wh::AsRequest(in.Request);
                                              if (!req) return fail<wm::BuildOutput>(Errorf("unknown transport, %s", "request"));
                                              // A missing endpoint is reported here, when the
                                              // request is made, and not when the client is
                                              // created.
                                              if (endpoint.empty()) return fail<wm::BuildOutput>(Error::New("endpoint not provided"));
                                              auto u = wh::URL::Parse(endpoint);
                                              if (!u.ok()) return fail<wm::BuildOutput>(Errorf("failed to parse endpoint, %w", u.error()));
                                              req->url = *u;
                                              return next.Handle(ctx, in);
                                            }),
                    wm::RelativePosition::After);

  // These four steps only forward, so nothing is signed here: the one credential the built-in
  // steps put on the request is the Authorization header set in the serialize step.
  stack->Finalize->Add(passThrough("ResolveAuthScheme"), wm::RelativePosition::After);
  stack->Finalize->Add(passThrough("GetIdentity"), wm::RelativePosition::After);
  stack->Finalize->Add(passThrough("ResolveEndpointV2"), wm::RelativePosition::After);
  stack->Finalize->Add(passThrough("Signing"), wm::RelativePosition::After);
  RETURN_IF_ERROR(zel::retry::AddRetryMiddlewares(*stack, {options.Retryer, false}));

  stack->Deserialize->Add(wm::DeserializeMiddlewareFunc("OperationDeserializer",
                                                        [](const ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
                                                          // The rest of the chain runs first, so everything
                                                          // after this call works on the response. An error
                                                          // from below is passed on untouched.
                                                          auto r = next.Handle(ctx, in);
                                                          if (r.err) return r;
                                                          auto resp = wh::AsResponse(r.out.RawResponse);
                                                          if (!resp) {
                                                            r.err = Error::Make<wexby::DeserializationError>(Errorf("unknown transport type %s", "response"));
                                                            return r;
                                                          }
                                                          std::string body;
                                                          // A response without a body is treated as empty
                                                          // text, which decode rejects with "unexpected end of
                                                          // JSON input" if the status was 2xx.
                                                          if (resp->Body) {
                                                            auto b = wexby::io::ReadAll(*resp->Body);
                                                            if (!b.ok()) {
                                                              r.err = Error::Make<wexby::DeserializationError>(Errorf("read response, %w", b.error()));
                                                              return r;
                                                            }
                                                            body = std::move(*b);
                                                          }
                                                          // 200 and 299 both count as success. A redirect
                                                          // status that reaches this step, such as 302, is
                                                          // handled as an error answer.
                                                          if (resp->StatusCode < 200 || resp->StatusCode > 299) {
                                                            r.err = errorFrom(resp, body);
                                                            return r;
                                                          }
                                                          auto out = decode(body);
                                                          if (!out.ok()) {
                                                            r.err = Error::Make<wexby::DeserializationError>(Errorf("failed to deserialize json response, %w", out.error()));
                                                            return r;
                                                          }
                                                          // Must hold exactly a GetCredentialsOutput, since
                                                          // the cast at the end of GetCredentials asks for
                                                          // that type.
                                                          r.out.Result = *out;
                                                          return r;
                                                        }),
                          wm::RelativePosition::After);
  RETURN_IF_ERROR(wh::AddErrorCloseResponseBodyMiddleware(*stack));
  RETURN_IF_ERROR(wh::AddCloseResponseBodyMiddleware(*stack));
  // Caller-supplied changes run last, so they find the built-in steps already in place. The first
  // one that fails ends the call before a request is sent.
  for (const auto& f : options.APIOptions) RETURN_IF_ERROR(f(*stack));

  auto handler = wm::DecorateHandler(wh::NewClientHandler(options.HTTPClient), {stack});
  auto r = handler->Handle(wm::ClearStackValues(ctx), std::any(input));
  if (r.err) return r.err;
  // This form of any_cast throws on a mismatch, so a middleware added through APIOptions that
  // replaces the result must keep its type.
  return std::any_cast<GetCredentialsOutput>(r.Result);
}

std::shared_ptr<Client> New(Options o, const std::vector<OptionFunc>& opts) {
  // An endpoint that takes the request and never answers must not hold the
  // run: no answer within the fixed time ends the request.
  if (!o.HTTPClient)
    o.HTTPClient = zel::transport::http::NewBuildableClient()->WithTransportOptions(
        {[](wh::CurlClientOptions& t) { t.ResponseHeaderTimeoutMs = kResponseHeaderTimeoutMs; }});
  // The 429 rule is appended to the retryer's existing rules. A retryer supplied in o is left
  // alone and has to bring such a rule itself.
  if (!o.Retryer) {
    o.Retryer = zel::retry::NewStandard({[](zel::retry::StandardOptions& s) { s.Retryables.push_back(zel::retry::RetryableHTTPStatusCode({429})); }});
  }
  // The options run after the defaults, so they can adjust or replace them, but a client or
  // retryer that an option resets to null is not filled in again.
  for (const auto& f : opts) f(o);
  return std::make_shared<Client>(std::move(o));
}

}  // namespace zel::credentials::endpointcreds::internal::client
