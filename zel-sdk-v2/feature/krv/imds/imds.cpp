/*
 * Client for the instance metadata service: each operation assembles a middleware stack, sends one
 * HTTP request through it and converts the body into its own output type. The public operations go
 * through invoke, which copies the client's options, and addAPIRequestMiddleware, which adds the
 * token steps around a GET. getToken uses the same machinery with a PUT but without those steps,
 * since it is what obtains the token. New settles defaults, environment settings and the token
 * provider; NewFromConfig fills the options from a shared configuration first and then calls New.
 */
#include "zel-sdk-v2/feature/krv/imds/imds.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "internal/common/format.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"
#include "wexby/errors.h"
#include "wexby/middleware/logger.h"
#include "wexby/time/time.h"
#include "wexby/middleware/stack_values.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/middlewares.h"
#include "wexby/transport/http/request.h"
#include "zel-sdk-v2/feature/krv/imds/token_provider.h"
#include "zel-sdk-v2/zel/middleware/user_agent.h"
#include "zel-sdk-v2/zel/retry/attempt.h"
#include "zel-sdk-v2/zel/transport/http/client.h"

namespace zel::feature::krv::imds {

namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;
namespace su = kestrix::strutils;
using kestrix::Errorf;

namespace {

// Serves a body that has already been read in full, so it stays readable after the call's context
// is cancelled and Close has nothing to release.
class memBody : public ReadCloser {
 public:
  explicit memBody(std::string b) : r_(std::move(b)) {}
  wexby::io::ReadResult Read(char* p, std::size_t n) override { return r_.Read(p, n); }
  Error Close() override { return {}; }

 private:
  wexby::io::BytesReader r_;
};

// Ends a step early with an empty output that carries only the error; the next handler is not
// called.
template <class Out>
wm::StepResult<Out> fail(Error e) {
  return wm::StepResult<Out>{{}, {}, std::move(e)};
}

// A finalize step that changes nothing. It holds a named place in the stack, so that other steps
// can be positioned relative to that name.
std::shared_ptr<wm::FinalizeMiddleware> passThrough(const std::string& id) {
  return wm::FinalizeMiddlewareFunc(id, [](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) { return next.Handle(ctx, in); });
}

// The JSON member whose name matches without regard to case; an exact match first.
const nlohmann::json* member(const nlohmann::json& obj, const std::string& name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  // Reached only without an exact match. With "region" wanted, a member "Region" is found here;
  // among several such spellings the first in the object's iteration order wins. The pointer
  // returned points into obj and is valid only while obj lives unchanged.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (su::EqualFold(it.key(), name)) return &*it;
  return nullptr;
}

// An absent member and a null one both give an empty string, so the caller cannot tell them from
// "". A value of another type, such as a number, is an error rather than being converted.
kestrix::Result<std::string> text(const nlohmann::json& obj, const std::string& name) {
  const auto* m = member(obj, name);
  if (!m || m->is_null()) return std::string();
  if (!m->is_string()) return Errorf("json: cannot read %s as a string", name);
  return m->get<std::string>();
}

// Absent and null give an empty list, as in text. One element that is not a string fails the whole
// list; no partial list is returned.
kestrix::Result<std::vector<std::string>> list(const nlohmann::json& obj, const std::string& name) {
  std::vector<std::string> out;
  const auto* m = member(obj, name);
  if (!m || m->is_null()) return out;
  if (!m->is_array()) return Errorf("json: cannot read %s as a list", name);
  for (const auto& v : *m) {
    if (!v.is_string()) return Errorf("json: cannot read %s as a list of strings", name);
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

// Cleaning drops a trailing slash, which the service's paths may need, so it is put back when add
// had one. Base "/latest/meta-data" with "iam/" gives "/latest/meta-data/iam/", with "iam" it
// gives "/latest/meta-data/iam", and with an empty add the base alone.
std::string appendURIPath(const std::string& base, const std::string& add) {
  std::string joined = su::Clean(base + "/" + add);
  if (!add.empty() && add.back() == '/') joined += "/";
  return joined;
}

// One call: the stack being assembled and the call's copy of the options.
struct Client::Call {
  wm::Stack& stack;
  Options& options;
};

namespace {

using PathBuilder = std::function<kestrix::Result<std::string>(const std::any& input)>;
using OutputBuilder = std::function<kestrix::Result<std::any>(const wh::ResponsePtr& resp, const std::string& body)>;

// Builds the steps shared by token and data requests. The path function runs on the way out and
// the output function on the way back. Steps refer to each other by name, so a renamed step also
// needs its Insert calls changed.
Error addRequestMiddleware(wm::Stack& stack, const Options& options, const std::string& method, const std::string& op,
                           PathBuilder path, OutputBuilder output) {
  ASSIGN_OR_RETURN(auto ua, zel::middleware::GetOrAddRequestUserAgent(stack));
  ua->AddSDKAgentKey(zel::middleware::SDKAgentKeyType::Feature, "krv-imds");

  bool disableTimeout = options.DisableDefaultTimeout;
  stack.Initialize->Add(wm::InitializeMiddlewareFunc("OperationTimeout",
                                                     [disableTimeout](const ContextPtr& ctx, wm::InitializeInput in, wm::InitializeHandler& next) {
                                                       // The shorter of the caller's deadline and 5 s: a long
                                                       // run limit does not lengthen a stalled answer.
                                                       if (disableTimeout) return next.Handle(ctx, in);
                                                       // This step encloses all the later ones, so the 5 s
                                                       // cover every attempt and the waits between them,
                                                       // not each attempt by itself. Cancelling after next
                                                       // returns does not cut off the output, because the
                                                       // deserializer has read the whole body by then.
                                                       auto [c, cancel] = kestrix::Context::WithTimeout(ctx, std::chrono::seconds(5));
                                                       auto r = next.Handle(c, in);
                                                       cancel();
                                                       return r;
                                                     }),
                        wm::RelativePosition::Before);

  stack.Serialize->Add(wm::SerializeMiddlewareFunc("OperationSerializer",
                                                   [path, method](const ContextPtr& ctx, wm::SerializeInput in, wm::SerializeHandler& next) {
                                                     auto req = wh::AsRequest(in.Request);
                                                     if (!req) return fail<wm::SerializeOutput>(Errorf("unknown transport type %s", "request"));
                                                     auto p = path(in.Parameters);
                                                     if (!p.ok()) return fail<wm::SerializeOutput>(Errorf("unable to get request URL path, %w", p.error()));
                                                     req->url.Path = *p;
                                                     req->url.RawPath.clear();
                                                     req->Method = method;
                                                     return next.Handle(ctx, in);
                                                   }),
                       wm::RelativePosition::After);

  std::string endpoint = options.Endpoint;
  EndpointModeState mode = options.EndpointMode;
  // Has to run before OperationSerializer. This step assigns the whole URL, so in the opposite
  // order it would wipe out the operation's path.
  RETURN_IF_ERROR(stack.Serialize->Insert(
      wm::SerializeMiddlewareFunc("ResolveEndpoint",
                                  [endpoint, mode](const ContextPtr& ctx, wm::SerializeInput in, wm::SerializeHandler& next) {
                                    auto req = wh::AsRequest(in.Request);
                                    if (!req) return fail<wm::SerializeOutput>(Errorf("unknown transport type %s", "request"));
                                    std::string ep = endpoint;
                                    // An explicit endpoint wins and the mode is then not looked
                                    // at. Without one, an unset mode counts as IPv4, and a value
                                    // outside the known modes is an error.
                                    if (ep.empty()) {
                                      if (mode == EndpointModeState::Unset || mode == EndpointModeState::IPv4) ep = DefaultEndpointIPv4;
                                      else if (mode == EndpointModeState::IPv6) ep = DefaultEndpointIPv6;
                                      else return fail<wm::SerializeOutput>(Error::New("unsupported IMDS endpoint mode"));
                                    }
                                    auto u = wh::URL::Parse(ep);
                                    if (!u.ok()) return fail<wm::SerializeOutput>(Errorf("failed to parse endpoint URL: %w", u.error()));
                                    req->url = *u;
                                    return next.Handle(ctx, in);
                                  }),
      "OperationSerializer", wm::RelativePosition::Before));

  stack.Deserialize->Add(
      wm::DeserializeMiddlewareFunc("OperationDeserializer",
                                    [output](const ContextPtr& ctx, wm::DeserializeInput in, wm::DeserializeHandler& next) {
                                      // The request goes down first; everything below works on the
                                      // response on its way back. An error from further down is
                                      // passed on untouched.
                                      auto r = next.Handle(ctx, in);
                                      if (r.err) return r;
                                      auto resp = wh::AsResponse(r.out.RawResponse);
                                      if (!resp) {
                                        r.err = Errorf("unexpected transport response type, %s, want %s", "unknown", "*http.Response");
                                        return r;
                                      }
                                      // The body is read before the status is checked, so an error
                                      // answer is also in memory. A response without a body counts
                                      // as an empty one.
                                      std::string body;
                                      if (resp->Body) {
                                        auto b = wexby::io::ReadAll(*resp->Body);
                                        if (!b.ok()) {
                                          r.err = Errorf("read response body failed, %w", b.error());
                                          return r;
                                        }
                                        body = std::move(*b);
                                      }
                                      // The original stream is used up by now; a fresh reader lets
                                      // whoever receives the response, such as the holder of the
                                      // ResponseError below, read the body again.
                                      resp->Body = std::make_shared<wexby::io::BytesReader>(body);
                                      // Only 2xx passes: 204 is accepted, while 304 and 401 become
                                      // a ResponseError that keeps the response for steps further
                                      // out and for the caller.
                                      if (resp->StatusCode < 200 || resp->StatusCode > 299) {
                                        r.err = Error::Make<wh::ResponseError>(resp, Error::New("request to KRV IMDS failed"));
                                        return r;
                                      }
                                      auto out = output(resp, body);
                                      if (!out.ok()) {
                                        r.err = Errorf("unable to get deserialized result for response, %w", out.error());
                                        return r;
                                      }
                                      r.out.Result = std::move(*out);
                                      return r;
                                    }),
      wm::RelativePosition::After);

  // A log mode that asks for bodies still logs the request or response, just without its body.
  // Being added after OperationDeserializer, the logger sits closer to the transport and meets the
  // response first.
  const auto& lm = options.ClientLogMode_;
  // Bodies are never dumped: the token answer and the role credentials are secrets.
  stack.Deserialize->Add(wh::RequestResponseLogger{lm.IsRequest() || lm.IsRequestWithBody(), false, lm.IsResponse() || lm.IsResponseWithBody(), false}
                             .Middleware(),
                         wm::RelativePosition::After);
  wm::AddSetLoggerMiddleware(stack, options.Logger);

  // The first step is put at the front and each later one directly after its predecessor, which
  // gives ResolveAuthScheme, GetIdentity, ResolveEndpointV2, Signing. Each Insert needs the step
  // it names to be present already, so the order of these calls matters.
  stack.Finalize->Add(passThrough("ResolveAuthScheme"), wm::RelativePosition::Before);
  if (Error e = stack.Finalize->Insert(passThrough("GetIdentity"), "ResolveAuthScheme", wm::RelativePosition::After))
    return Errorf("add protocol finalizers: %w", Errorf("add GetIdentity: %w", e));
  if (Error e = stack.Finalize->Insert(passThrough("ResolveEndpointV2"), "GetIdentity", wm::RelativePosition::After))
    return Errorf("add protocol finalizers: %w", Errorf("add ResolveEndpointV2: %w", e));
  if (Error e = stack.Finalize->Insert(passThrough("Signing"), "ResolveEndpointV2", wm::RelativePosition::After))
    return Errorf("add protocol finalizers: %w", Errorf("add Signing: %w", e));

  // The retry steps use the call's own retryer, so a retryer set through a per-call option takes
  // effect here.
  return zel::retry::AddRetryMiddlewares(stack, {options.Retryer, options.ClientLogMode_.IsRetries()});
}

// Adds the token provider to a GET. The shared steps must come first, because both inserts below
// refer to steps that they add.
Error addAPIRequestMiddleware(wm::Stack& stack, const Options& options, const std::string& op, PathBuilder path, OutputBuilder output) {
  RETURN_IF_ERROR(addRequestMiddleware(stack, options, "GET", op, std::move(path), std::move(output)));
  // With tokens disabled or no provider set, the stack is already complete and the request goes
  // out without the token steps.
  if (options.disableAPIToken || !options.tokenProvider_) return {};
  // Placed inside the retry loop, so every attempt passes through the provider again and a later
  // attempt can carry a different token from the first.
  RETURN_IF_ERROR(stack.Finalize->Insert(options.tokenProvider_->Finalize(), "Retry", wm::RelativePosition::After));
  // Placed outside OperationDeserializer, so on the way back the provider sees the error which
  // that step made from a non-2xx status.
  return stack.Deserialize->Insert(options.tokenProvider_->Deserialize(), "OperationDeserializer", wm::RelativePosition::Before);
}

OutputBuilder contentOutput() {
  return [](const wh::ResponsePtr&, const std::string& body) -> kestrix::Result<std::any> {
    // The pointer is converted to ReadCloserPtr before it goes into the any. std::any_cast needs
    // the exact stored type, so a shared_ptr to memBody would make the casts in the Get methods
    // throw.
    return std::any(ReadCloserPtr(std::make_shared<memBody>(body)));
  };
}

kestrix::Result<InstanceIdentityDocument> decodeIdentityDocument(const std::string& body) {
  // Keeps at most the last 1024 bytes for the error: of a 3000-byte body, bytes 1976 to 2999. A
  // shorter body is kept whole.
  auto snapshot = [&] { return body.size() > 1024 ? body.substr(body.size() - 1024) : body; };
  auto bad = [&](const Error& e) -> Error {
    return Error::Make<wexby::DeserializationError>(Errorf("failed to decode instance identity document, %w", e), snapshot());
  };
  // The last argument turns exceptions off; a syntax error then shows up as a discarded value,
  // tested next.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return bad(Error::New("invalid character in JSON document"));
  if (!j.is_object()) return bad(Error::New("json: cannot read the document as an object"));
  InstanceIdentityDocument d;
  ASSIGN_OR_RETURN(d.FarvekProductCodes, list(j, "farvekProductCodes"));
  ASSIGN_OR_RETURN(d.MarketplaceProductCodes, list(j, "marketplaceProductCodes"));
  ASSIGN_OR_RETURN(d.BillingProducts, list(j, "billingProducts"));
  // Pairs each JSON name with the field of d that receives it. A new string field needs only
  // another entry here; an absent member leaves its field empty.
  struct F {
    const char* name;
    std::string* dst;
  } fields[] = {{"availabilityZone", &d.AvailabilityZone}, {"privateIp", &d.PrivateIP}, {"version", &d.Version},
                {"region", &d.Region},                     {"instanceId", &d.InstanceID}, {"instanceType", &d.InstanceType},
                {"accountId", &d.AccountID},               {"imageId", &d.ImageID},      {"kernelId", &d.KernelID},
                {"ramdiskId", &d.RamdiskID},               {"architecture", &d.Architecture}};
  for (const auto& f : fields) {
    auto v = text(j, f.name);
    if (!v.ok()) return bad(v.error());
    *f.dst = *v;
  }
  auto pending = text(j, "pendingTime");
  if (!pending.ok()) return bad(pending.error());
  // An absent, null or empty time leaves PendingTime at its default, while text that cannot be
  // parsed fails the whole document.
  if (!pending->empty()) {
    auto t = wexby::time::ParseDateTime(*pending);
    if (!t.ok()) return bad(t.error());
    d.PendingTime = *t;
  }
  return d;
}

}  // namespace

// Runs one operation from start to finish: copy the options, build the stack, send the request,
// unwrap the result. The any returned holds whatever type the operation's output function stored,
// and the caller must cast it back to exactly that type.
kestrix::Result<std::any> Client::invoke(const ContextPtr& in, const std::string& op, std::any input, bool withToken,
                                         const std::vector<OptionFunc>& opts, const std::function<Error(Call&)>& setup) {
  // A null context is accepted and stands for the background context.
  ContextPtr ctx = in ? in : kestrix::Context::Background();
  auto stack = wm::NewStack(op, wh::NewStackRequest);
  // The per-call functions work on this copy, so their changes end with the call and do not reach
  // the client.
  Options options = options_.Copy();
  for (const auto& f : opts) f(options);
  // Checked after the per-call functions, so one call can disable or enable itself whatever the
  // client's setting. Nothing is sent when disabled.
  if (options.ClientEnableState_ == ClientEnableState::Disabled) {
    return Error::Make<wexby::OperationError>(
        ServiceID, op, Errorf("access disabled to KRV IMDS via client option, or %q environment variable", "ZEL_KRV_METADATA_DISABLED"));
  }
  Call call{*stack, options};
  // Setup runs before the APIOptions, so those functions find the operation's steps in place and
  // can insert around them by name.
  RETURN_IF_ERROR(setup(call));
  for (const auto& f : options.APIOptions) RETURN_IF_ERROR(f(*stack));
  auto handler = wm::DecorateHandler(wh::NewClientHandler(options.HTTPClient), {stack});
  // Clearing the stack values keeps those an enclosing operation left in the context from leaking
  // into this one.
  auto r = handler->Handle(wm::ClearStackValues(ctx), std::move(input));
  if (r.err) return Error::Make<wexby::OperationError>(ServiceID, op, r.err);
  (void)withToken;
  return r.Result;
}

// The path reaches its builder through the stack: the input travels as a std::any and is cast back
// when the request is serialized. An empty Path asks for "/latest/meta-data" itself.
kestrix::Result<GetMetadataOutput> Client::GetMetadata(const ContextPtr& ctx, const GetMetadataInput& in, const std::vector<OptionFunc>& opts) {
  ASSIGN_OR_RETURN(std::any out, invoke(ctx, "GetMetadata", in, true, opts, [](Call& c) {
                     return addAPIRequestMiddleware(
                         c.stack, c.options, "GetMetadata",
                         [](const std::any& p) -> kestrix::Result<std::string> {
                           // The pointer form of any_cast gives null on a wrong type instead of
                           // throwing, so a changed input becomes an ordinary error.
                           auto* i = std::any_cast<GetMetadataInput>(&p);
                           if (!i) return Errorf("unknown parameter type %s", "input");
                           return appendURIPath("/latest/meta-data", i->Path);
                         },
                         contentOutput());
                   }));
  return GetMetadataOutput{std::any_cast<ReadCloserPtr>(out), {}};
}

// Works as GetMetadata does, but under "/latest/dynamic"; a Path of "instance-identity/document"
// reaches the document that GetInstanceIdentityDocument decodes.
kestrix::Result<GetDynamicDataOutput> Client::GetDynamicData(const ContextPtr& ctx, const GetDynamicDataInput& in,
                                                             const std::vector<OptionFunc>& opts) {
  ASSIGN_OR_RETURN(std::any out, invoke(ctx, "GetDynamicData", in, true, opts, [](Call& c) {
                     return addAPIRequestMiddleware(
                         c.stack, c.options, "GetDynamicData",
                         [](const std::any& p) -> kestrix::Result<std::string> {
                           auto* i = std::any_cast<GetDynamicDataInput>(&p);
                           if (!i) return Errorf("unknown parameter type %s", "input");
                           return appendURIPath("/latest/dynamic", i->Path);
                         },
                         contentOutput());
                   }));
  return GetDynamicDataOutput{std::any_cast<ReadCloserPtr>(out), {}};
}

// Takes no input, so an empty any goes down the stack and the path function ignores its argument.
kestrix::Result<GetUserDataOutput> Client::GetUserData(const ContextPtr& ctx, const std::vector<OptionFunc>& opts) {
  ASSIGN_OR_RETURN(std::any out, invoke(ctx, "GetUserData", std::any(), true, opts, [](Call& c) {
                     return addAPIRequestMiddleware(
                         c.stack, c.options, "GetUserData", [](const std::any&) -> kestrix::Result<std::string> { return std::string("/latest/user-data"); },
                         contentOutput());
                   }));
  return GetUserDataOutput{std::any_cast<ReadCloserPtr>(out), {}};
}

// Decoding happens inside the stack, so a malformed document comes back wrapped in an
// OperationError like a failed request.
kestrix::Result<GetInstanceIdentityDocumentOutput> Client::GetInstanceIdentityDocument(const ContextPtr& ctx, const std::vector<OptionFunc>& opts) {
  ASSIGN_OR_RETURN(std::any out, invoke(ctx, "GetInstanceIdentityDocument", std::any(), true, opts, [](Call& c) {
                     return addAPIRequestMiddleware(
                         c.stack, c.options, "GetInstanceIdentityDocument",
                         [](const std::any&) -> kestrix::Result<std::string> { return std::string("/latest/dynamic/instance-identity/document"); },
                         [](const wh::ResponsePtr&, const std::string& body) -> kestrix::Result<std::any> {
                           ASSIGN_OR_RETURN(auto doc, decodeIdentityDocument(body));
                           return std::any(doc);
                         });
                   }));
  return GetInstanceIdentityDocumentOutput{std::any_cast<InstanceIdentityDocument>(out), {}};
}

// There is no separate request for the region: it fetches and decodes the whole identity document,
// and a fault in another field of it fails this call too.
kestrix::Result<GetRegionOutput> Client::GetRegion(const ContextPtr& ctx, const std::vector<OptionFunc>& opts) {
  ASSIGN_OR_RETURN(std::any out, invoke(ctx, "GetRegion", std::any(), true, opts, [](Call& c) {
                     return addAPIRequestMiddleware(
                         c.stack, c.options, "GetRegion",
                         [](const std::any&) -> kestrix::Result<std::string> { return std::string("/latest/dynamic/instance-identity/document"); },
                         [](const wh::ResponsePtr&, const std::string& body) -> kestrix::Result<std::any> {
                           ASSIGN_OR_RETURN(auto doc, decodeIdentityDocument(body));
                           // A missing region decodes to an empty string, so without this test the
                           // caller would get "" as a success.
                           if (doc.Region.empty()) return Error::New("instance metadata did not return a region value");
                           return std::any(doc.Region);
                         });
                   }));
  return GetRegionOutput{std::any_cast<std::string>(out), {}};
}

kestrix::Result<std::string> Client::GetRegion(const ContextPtr& ctx) {
  // The explicit empty vector selects the overload with options; GetRegion(ctx) alone would not
  // select it.
  ASSIGN_OR_RETURN(auto out, GetRegion(ctx, std::vector<OptionFunc>{}));
  return out.Region;
}

// Calls addRequestMiddleware directly: with the token steps added, fetching a token would itself
// need a token. Per-call options of the operation that wants the token are not passed on, so the
// client's own options apply.
kestrix::Result<Client::getTokenOutput> Client::getToken(const ContextPtr& ctx, std::chrono::seconds ttl) {
  ASSIGN_OR_RETURN(std::any out, invoke(ctx, "getToken", std::any(), false, {}, [ttl](Call& c) -> Error {
                     RETURN_IF_ERROR(addRequestMiddleware(
                         c.stack, c.options, "PUT", "GetToken",
                         [](const std::any&) -> kestrix::Result<std::string> { return std::string("/latest/api/token"); },
                         [](const wh::ResponsePtr& resp, const std::string& body) -> kestrix::Result<std::any> {
                           // The lifetime is taken from the response header and not from the ttl
                           // asked for, so the service's answer decides how long the token counts
                           // as valid.
                           std::string v = resp->header.Get(kTokenTTLHeader);
                           char* end = nullptr;
                           // strtoll sets errno on overflow but does not clear it on success, so
                           // an old value would look like a failure.
                           errno = 0;
                           long long n = v.empty() ? 0 : std::strtoll(v.c_str(), &end, 10);
                           // The whole header must be a number: "300" leaves end on the final zero
                           // byte and passes, while "300s" leaves it on the "s" and fails. A
                           // missing header reads as empty and fails as well.
                           if (v.empty() || errno != 0 || !end || *end != '\0')
                             return Errorf("unable to parse API token, %w", Errorf("strconv.ParseInt: parsing %q: invalid syntax", v));
                           return std::any(getTokenOutput{body, std::chrono::seconds(n)});
                         }));
                     c.stack.Serialize->Add(wm::SerializeMiddlewareFunc("tokenTTLRequestHeader",
                                                                        [ttl](const ContextPtr& ctx, wm::SerializeInput in, wm::SerializeHandler& next) {
                                                                          auto req = wh::AsRequest(in.Request);
                                                                          if (!req) return fail<wm::SerializeOutput>(Errorf("expect HTTP transport, got %s", "request"));
                                                                          // The requested lifetime goes out as whole seconds
                                                                          // in decimal, 300 as "300".
                                                                          req->header.Set(kTokenTTLHeader, std::to_string(ttl.count()));
                                                                          return next.Handle(ctx, in);
                                                                        }),
                                            wm::RelativePosition::After);
                     return {};
                   }));
  return std::any_cast<getTokenOutput>(out);
}

ClientPtr New(Options o, const std::vector<OptionFunc>& opts) {
  Options options = o.Copy();
  for (const auto& f : opts) f(options);
  if (!options.HTTPClient) options.HTTPClient = zel::transport::http::NewBuildableClient();
  // The short limits, 250 ms to connect and 500 ms for the response headers, make a host without
  // the service fail quickly. They also override those of a BuildableClient the caller passed in;
  // another kind of HTTP client is left as it is.
  if (auto* bc = dynamic_cast<zel::transport::http::BuildableClient*>(options.HTTPClient.get())) {
    options.HTTPClient = bc->WithDialerOptions({[](zel::transport::http::Dialer& d) { d.Timeout = std::chrono::milliseconds(250); }})
                             ->WithTransportOptions({[](wh::CurlClientOptions& t) { t.ResponseHeaderTimeoutMs = 500; }});
  }
  if (!options.Retryer) options.Retryer = zel::retry::NewStandard();
  // Caps the wait between attempts at 1 s, also for a retryer the caller supplied. Longer waits
  // would eat up the 5 s that the whole operation has by default.
  if (!options.DisableDefaultMaxBackoff) options.Retryer = zel::retry::AddWithMaxBackoffDelay(options.Retryer, std::chrono::seconds(1));
  // The environment counts only while the state is Default, so an explicit choice in the options
  // wins. "true" and "TRUE" disable the client; "1" does not.
  if (options.ClientEnableState_ == ClientEnableState::Default) {
    const char* v = std::getenv("ZEL_KRV_METADATA_DISABLED");
    if (v && su::EqualFold(v, "true")) options.ClientEnableState_ = ClientEnableState::Disabled;
  }
  // An endpoint from the options or the shared configuration takes precedence over the variable,
  // and a variable set to nothing is ignored.
  if (options.Endpoint.empty()) {
    const char* v = std::getenv("ZEL_KRV_METADATA_SERVICE_ENDPOINT");
    if (v && *v) options.Endpoint = v;
  }
  ClientPtr c(new Client(options));
  // Done after construction because the provider needs the client's address. It gets a raw
  // pointer: the client owns the provider through its options, and a shared pointer back would
  // keep both alive for good. The client must therefore outlive any use of the provider. Tokens
  // are requested for 300 s.
  if (!c->options_.tokenProvider_ && !c->options_.disableAPIToken)
    c->options_.tokenProvider_ = std::make_shared<tokenProvider>(c.get(), std::chrono::seconds(300));
  return c;
}

ClientPtr NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& opts) {
  Options o;
  o.APIOptions = cfg.APIOptions;
  o.HTTPClient = cfg.HTTPClient;
  o.ClientLogMode_ = cfg.ClientLogMode_;
  o.Logger = cfg.Logger;
  // Retryer_ is a factory, called once here; when it is empty, New chooses the standard retryer.
  if (cfg.Retryer_) o.Retryer = cfg.Retryer_();
  // In this and the next two lookups, an error is treated like a setting that was not found: the
  // option keeps its default and New may still fill it from the environment.
  if (auto a = internal::config::ResolveClientEnableState(cfg.ConfigSources); !a.err && a.found) o.ClientEnableState_ = a.value;
  if (auto a = internal::config::ResolveEndpointConfig(cfg.ConfigSources); !a.err && a.found) o.Endpoint = a.value;
  if (auto a = internal::config::ResolveEndpointModeConfig(cfg.ConfigSources); !a.err && a.found) o.EndpointMode = a.value;
  // The sense is reversed: the setting says fallback is disabled, the option says it is enabled,
  // so true becomes Ternary::False. When nothing is found the option stays as it was.
  if (auto a = internal::config::ResolveV1FallbackDisabled(cfg.ConfigSources); a.found)
    o.EnableFallback = a.value ? zel::Ternary::False : zel::Ternary::True;
  return New(o, opts);
}

}  // namespace zel::feature::krv::imds
