/*
 * Each command ends in printed lines and an exit status that RunProbe hands back to main. RunProbe
 * first offers the command to the identity probes, then to the single-purpose functions for
 * signing, metadata and role assumption. What remains is a plain request, for which it assembles a
 * middleware stack by hand: the serializer fills in the request, the build steps add headers,
 * signing and retry sit in Finalize, and the deserializer turns the reply into a string or an
 * error. Steps are added at the end of their phase, so the order of the Add calls is the order in
 * which they run.
 */
#include "zel-sdk-v2/testkit/probe_calls.h"

#include "zel-sdk-v2/testkit/probe_identity.h"

#include <chrono>
#include <iostream>

#include "wexby/errors.h"
#include "wexby/io/reader.h"
#include "wexby/middleware/logger.h"
#include "wexby/middleware/stack_values.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/curl_client.h"
#include "wexby/transport/http/middlewares.h"
#include "zel-sdk-v2/config/config.h"
#include "zel-sdk-v2/feature/krv/imds/imds.h"
#include "zel-sdk-v2/internal/auth/auth.h"
#include "zel-sdk-v2/internal/auth/wexby/adapters.h"
#include "zel-sdk-v2/internal/v4a/v4a.h"
#include "zel-sdk-v2/service/vqt/api_client.h"
#include "zel-sdk-v2/zel/transport/http/client.h"
#include <cstdio>
#include "zel-sdk-v2/zel/middleware/middleware.h"
#include "zel-sdk-v2/zel/middleware/user_agent.h"
#include "zel-sdk-v2/zel/protocol/xml/error_utils.h"
#include "zel-sdk-v2/zel/retry/attempt.h"
#include "zel-sdk-v2/zel/signer/v4/v4.h"
#include "wexby/time/time.h"

namespace zel::testkit {

using namespace wexby;
using namespace wexby::transport::http;
using namespace wexby::middleware;

namespace {
// The lambda copies method, url and body, so the middleware stays valid after the caller's strings
// are gone. The typed input of the stack is not used; everything the request needs comes from
// these copies.
std::shared_ptr<SerializeMiddleware> serializer(const std::string& method, const std::string& url, const std::string& body) {
  return SerializeMiddlewareFunc("OperationSerializer", [=](const ContextPtr& ctx, SerializeInput in, SerializeHandler& next) {
    auto req = AsRequest(in.Request);
    auto u = URL::Parse(url);
    // Returning without calling next ends the call here, so with a URL that does not parse nothing
    // is signed or sent.
    if (!u) return StepResult<SerializeOutput>{{}, {}, Error::Make<SerializationError>(u.error())};
    req->url = *u;
    req->Method = method;
    // An empty body sets neither the content type nor a stream, so a post without --body goes out
    // as a bare POST.
    if (!body.empty()) {
      req->header.Set("Content-Type", "application/x-www-form-urlencoded");
      auto withBody = req->SetStream(std::make_shared<io::BytesReader>(body));
      if (!withBody) return StepResult<SerializeOutput>{{}, {}, Error::Make<SerializationError>(withBody.error())};
      // The request to pass on is the one SetStream returned. If in.Request kept the old value,
      // the later steps would not be handed that result.
      in.Request = *withBody;
    }
    return next.Handle(ctx, in);
  });
}

// Error replies are read as the XML error body of the query protocol.
std::shared_ptr<DeserializeMiddleware> deserializer() {
  return DeserializeMiddlewareFunc("OperationDeserializer", [](const ContextPtr& ctx, DeserializeInput in, DeserializeHandler& next) {
    auto r = next.Handle(ctx, in);
    // When the inner steps failed there may be no response to read, so the error goes up
    // unchanged.
    if (r.err) return r;
    auto resp = AsResponse(r.out.RawResponse);
    // The body is read whole before the status is looked at, because both outcomes use it: as XML
    // for an error, as the result text otherwise.
    auto body = io::ReadAll(*resp->Body);
    if (resp->StatusCode < 200 || resp->StatusCode >= 300) {
      io::BytesReader br(body.value_or(""));
      auto parts = zel::protocol::xml::GetErrorResponseComponents(br, false);
      // A reply without a usable error code still gets one made from its status: a 503 whose body
      // yields no code is reported as HTTP503 with whatever message was parsed, or none.
      std::string code = parts && !parts->Code.empty() ? parts->Code : "HTTP" + std::to_string(resp->StatusCode);
      std::string msg = parts ? parts->Message : "";
      // The API error is wrapped in a ResponseError together with the response, so a caller that
      // unwraps the chain can reach both the HTTP reply and the code.
      r.err = Error::Make<ResponseError>(resp, Error::Make<GenericAPIError>(code, msg));
      return r;
    }
    // RunProbe casts this value back to std::string, so its type must not change here without
    // changing the cast there.
    r.out.Result = body.value_or("");
    return r;
  });
}

// Offers one credentials provider as the identity source for the sigv4 scheme. Any other scheme ID
// gets nullptr, which the signing step turns into an error naming the scheme.
class Resolvers : public auth::IdentityResolverOptions {
 public:
  explicit Resolvers(CredentialsProviderPtr p) : p_(std::move(p)) {}
  auth::IdentityResolverPtr GetIdentityResolver(const std::string& id) const override {
    // Each call wraps the same shared provider in a new adapter, so the adapter carries nothing
    // over between attempts; reuse of credentials is up to the provider.
    if (id == internal::auth::SchemeIDSigV4) return std::make_shared<internal::auth::wexbyauth::CredentialsProviderAdapter>(p_);
    return nullptr;
  }

 private:
  CredentialsProviderPtr p_;
};

// "Signing": resolves the identity of the sigv4 scheme and signs the attempt.
std::shared_ptr<FinalizeMiddleware> signing(std::shared_ptr<wexby::transport::http::AuthScheme> scheme, std::shared_ptr<Resolvers> res,
                                            std::string service, std::string region) {
  return FinalizeMiddlewareFunc("Signing", [=](const ContextPtr& ctx, FinalizeInput in, FinalizeHandler& next) {
    auto req = AsRequest(in.Request);
    Properties idProps;
    auto ir = scheme->IdentityResolver(*res);
    if (!ir) return StepResult<FinalizeOutput>{{}, {}, Error::New("no identity resolver for " + scheme->SchemeID())};
    auto id = ir->GetIdentity(ctx, idProps);
    // A provider that has no credentials ends the attempt here, before next is called, so no
    // unsigned request leaves the process.
    if (!id) return StepResult<FinalizeOutput>{{}, {}, id.error()};
    Properties sp;
    // The signer learns the service and region from these properties, not from the request. They
    // must name what the receiver expects, or its signature check fails.
    SetSigV4SigningName(sp, service);
    SetSigV4SigningRegion(sp, region);
    // The signature is written into *req itself, the same request the following step sends. A step
    // placed after this one must not change anything the signature covers.
    if (Error e = scheme->GetSigner()->SignRequest(ctx, *req, *id, sp)) return StepResult<FinalizeOutput>{{}, {}, e};
    return next.Handle(ctx, in);
  });
}
}  // namespace

namespace {
// Reads one metadata path through a metadata client made from the loaded
// configuration, as a local-host scan does.
int metadata(const std::string&, std::map<std::string, std::string>& opt) {
  auto cfg = zel::config::LoadDefaultConfig(kestrix::Context::Background());
  if (!cfg) {
    std::cout << "error: " << cfg.error().Message() << "\n";
    return 1;
  }
  auto client = zel::feature::krv::imds::NewFromConfig(*cfg);
  // Both paths go through one client. An option that was not given reads as an empty string and is
  // skipped, so --path2 alone works too.
  for (const auto& path : {opt["path"], opt["path2"]}) {
    if (path.empty()) continue;
    // The two-second deadline is made inside the loop, so a slow first path takes nothing from the
    // time of the second.
    auto [ctx, cancel] = kestrix::Context::WithTimeout(kestrix::Context::Background(), std::chrono::seconds(2));
    kestrix::Result<zel::feature::krv::imds::ReadCloserPtr> body = Error::New("no call");
    if (opt.count("dynamic")) {
      auto out = client->GetDynamicData(ctx, {path});
      body = out ? kestrix::Result<zel::feature::krv::imds::ReadCloserPtr>(out->Content) : out.error();
    } else {
      auto out = client->GetMetadata(ctx, {path});
      body = out ? kestrix::Result<zel::feature::krv::imds::ReadCloserPtr>(out->Content) : out.error();
    }
    cancel();
    // The first failing path ends the command with status 1; a second path is then not tried.
    if (!body) {
      std::cout << "error: " << body.error().Message() << "\n";
      return 1;
    }
    auto text = io::ReadAll(**body);
    (void)(*body)->Close();  // read already: only the text is printed
    std::cout << path << ": " << text.value_or("") << "\n";
  }
  return 0;
}

// Signs one request with version 4A and writes what an outside checker needs.
int sign4a(std::map<std::string, std::string>& opt) {
  std::string dir = opt.count("dir") ? opt["dir"] : ".";
  auto key = internal::v4a::DeriveKeyFromAccessKeyPair(opt.count("access-key") ? opt["access-key"] : "AKID",
                                                       opt.count("secret-key") ? opt["secret-key"] : "SECRET");
  if (!key) {
    std::cout << "error: " << key.error().Message() << "\n";
    return 1;
  }
  // The access key defaults must match those used for the derivation above, because the credential
  // names the access key from which the verifier derives the public key.
  internal::v4a::Credentials c{opt.count("access-key") ? opt["access-key"] : "AKID", *key, opt["session-token"], false, {}};
  RawRequest req;
  req.Method = "GET";
  req.url = *URL::Parse("https://vqt.example.com/?Action=GetCallerIdentity&Version=2011-06-15");
  // Version 4A signs for a set of regions instead of a single one, hence the list. The request is
  // only signed, never sent.
  auto s = internal::v4a::Signer().Sign(c, req, signer::v4::SHA256Hex(""), "vqt", {"us-east-1", "us-west-2"}, std::chrono::system_clock::now(), {}, false);
  if (!s) {
    std::cout << "error: " << s.error().Message() << "\n";
    return 1;
  }
  std::string der;
  // Turns the hex text into raw bytes, two digits at a time: "3045" becomes the bytes 0x30 and
  // 0x45. The loop condition makes sure a full pair is left before reading it.
  for (size_t i = 0; i + 1 < s->signatureHex.size(); i += 2) der += static_cast<char>(std::stoi(s->signatureHex.substr(i, 2), nullptr, 16));
  auto write = [&](const std::string& name, const std::string& data) {
    // Binary mode keeps the DER bytes and the line ends of the string to sign exactly as they are;
    // a changed byte would make verification fail.
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  };
  // The three files are what openssl dgst -verify takes: the public key, the signature and the
  // signed text.
  write("public.pem", (*key)->PublicKeyPEM());
  write("signature.der", der);
  write("string-to-sign.txt", s->stringToSign);
  std::cout << "signature: " << s->signatureHex << "\n" << "authorization: " << req.header.Get("Authorization") << "\n";
  return 0;
}
// Role assumption through the token service client, from the loaded
// configuration, sent to url. Secrets are shown by their length only.
int assumeRole(const std::string& cmd, const std::string& url, std::map<std::string, std::string>& opt) {
  namespace vqt = zel::service::vqt;
  auto cfg = zel::config::LoadDefaultConfig(kestrix::Context::Background());
  if (!cfg) {
    std::cout << "error: " << cfg.error().Message() << "\n";
    return 1;
  }
  auto client = vqt::NewFromConfig(*cfg, {[&](vqt::Options& o) {
    // Without a url the endpoint is left as the configuration resolved it.
    if (!url.empty()) o.BaseEndpoint = url;
  }});
  std::string role = opt.count("role-qrn") ? opt["role-qrn"] : "qrn:zel:iam::123456789012:role/scanner";
  std::string session = opt.count("session") ? opt["session"] : "nightly scan";
  // Stays unset unless --duration is given, so the input carries no duration instead of a zero.
  std::optional<std::int32_t> duration;
  if (opt.count("duration")) duration = std::stoi(opt["duration"]);
  // Both operations copy their outcome into these locals, so the printing below is written once
  // for the two of them.
  std::optional<vqt::types::Credentials> creds;
  std::optional<vqt::types::AssumedRoleUser> user;
  wexby::middleware::Metadata md;
  kestrix::Error err;
  if (cmd == "assume-role") {
    vqt::AssumeRoleInput in;
    // With --empty-input the input goes to the client as constructed, and the role, session and
    // duration options have no effect.
    if (!opt.count("empty-input")) {
      in.RoleQrn = role;
      in.RoleSessionName = session;
      in.DurationSeconds = duration;
      if (opt.count("empty-policies")) in.PolicyQrns = std::vector<vqt::types::PolicyDescriptorType>{};
    }
    auto out = client->AssumeRole(kestrix::Context::Background(), &in);
    // The comma operators join three assignments into one statement, so the else below still
    // belongs to this if.
    if (out) creds = out->Credentials, user = out->AssumedRoleUser, md = out->ResultMetadata;
    else err = out.error();
  } else {
    vqt::AssumeRoleWithWebIdentityInput in;
    if (!opt.count("empty-input")) {
      in.RoleQrn = role;
      in.RoleSessionName = session;
      in.WebIdentityToken = opt.count("token") ? opt["token"] : "header.payload.signature";
      in.DurationSeconds = duration;
    }
    auto out = client->AssumeRoleWithWebIdentity(kestrix::Context::Background(), &in);
    if (out) creds = out->Credentials, user = out->AssumedRoleUser, md = out->ResultMetadata;
    else err = out.error();
  }
  if (err) {
    std::cout << "error: " << err.Message() << "\n";
    // Walks from the outermost error inwards and stops at the first API error. A failure without
    // one, such as a refused connection, prints only its message.
    for (kestrix::Error e = err; e; e = e.Unwrap())
      if (auto api = dynamic_cast<const wexby::APIError*>(e.get())) {
        std::cout << "code: " << api->ErrorCode() << "\nfault: " << wexby::ToString(api->GetErrorFault()) << "\n";
        break;
      }
    return 1;
  }
  // Tells a missing value from an empty one without showing it: a 40-character secret prints "40
  // bytes", an empty one "0 bytes", an unset one "absent".
  auto len = [](const std::optional<std::string>& s) { return s ? std::to_string(s->size()) + " bytes" : std::string("absent"); };
  std::cout << "access-key-id: " << (creds ? creds->AccessKeyId.value_or("") : "") << "\n"
            << "secret-access-key: " << (creds ? len(creds->SecretAccessKey) : "absent") << "\n"
            << "session-token: " << (creds ? len(creds->SessionToken) : "absent") << "\n"
            << "expiration: " << (creds && creds->Expiration ? wexby::time::FormatDateTime(creds->Expiration->At) : "absent") << "\n"
            << "assumed-role: " << (user ? user->Qrn.value_or("") : "") << "\n"
            << "request-id: " << zel::middleware::GetRequestIDMetadata(md) << "\n";
  return 0;
}
}  // namespace

int RunProbe(const std::string& cmd, const std::string& url, std::map<std::string, std::string>& opt) {
  // A negative result means the command is not an identity probe, so the search goes on. Zero is a
  // real exit status, which is why the test is not simply for non-zero.
  if (int rc = RunIdentityProbe(cmd, url, opt); rc >= 0) return rc;
  if (cmd == "sign4a") return sign4a(opt);
  if (cmd == "metadata") return metadata(url, opt);
  if (cmd == "assume-role" || cmd == "assume-role-web-identity") return assumeRole(cmd, url, opt);
  // "chain": the credentials of the loaded configuration sign a GET; the
  // user agent carries the chain's source codes.
  CredentialsProviderPtr chainCreds;
  std::vector<CredentialSource> chainCodes;
  if (cmd == "chain") {
    auto cfg = zel::config::LoadDefaultConfig(kestrix::Context::Background());
    if (!cfg) {
      std::cout << "error: " << cfg.error().Message() << "\n";
      return 1;
    }
    chainCreds = cfg->Credentials;
    // A provider that does not expose its source codes, or no provider at all, makes the cast
    // yield null and leaves the list empty.
    if (auto src = std::dynamic_pointer_cast<CredentialProviderSource>(chainCreds)) chainCodes = src->ProviderSources();
    // Credentials are fetched once here so that a failure is reported before a stack is built. The
    // signing step later asks the same provider again.
    auto c = chainCreds ? chainCreds->Retrieve(kestrix::Context::Background()) : kestrix::Result<Credentials>(Error::New("no credentials"));
    if (!c) {
      std::cout << "error: " << c.error().Message() << "\n";
      return 1;
    }
    std::cout << "key: " << c->AccessKeyID << "\nsource: " << c->Source << "\nsources:";
    for (auto code : chainCodes) std::cout << " " << code;
    std::cout << "\n";
  }
  // Status 2 stands for a probe that could not be set up, such as this unknown command; status 1
  // stands for a call that was tried and failed.
  if (cmd != "get" && cmd != "post" && cmd != "chain") {
    std::cerr << "unknown probe command " << cmd << "\n";
    return 2;
  }
  std::string method = cmd == "post" ? "POST" : "GET";
  bool log = opt.count("log") > 0;
  std::string service = opt.count("service") ? opt["service"] : "vqt";
  std::string region = opt.count("region") ? opt["region"] : "us-east-1";
  logging::LoggerPtr logger = log ? logging::LoggerPtr(logging::NewStandardLogger(std::cerr)) : nullptr;

  auto stack = NewStack("ProbeCall", NewStackRequest);
  stack->Initialize->Add(zel::middleware::RegisterServiceMetadata{"Probe", service, region, "ProbeCall"}.Middleware(), RelativePosition::After);
  if (log) AddSetLoggerMiddleware(*stack, logger);
  stack->Serialize->Add(serializer(method, url, opt["body"]), RelativePosition::After);
  // Build runs once per call, outside the retries in Finalize, so all attempts of a call share one
  // invocation ID.
  stack->Build->Add(zel::middleware::ClientRequestID(), RelativePosition::After);
  // The length depends on the stream that the serializer set, and must be known before signing
  // because the header is signed.
  stack->Build->Add(ComputeContentLength(), RelativePosition::After);
  if (auto ua = zel::middleware::GetOrAddRequestUserAgent(*stack); ua.ok()) {
    (*ua)->AddSDKAgentKeyValue(zel::middleware::SDKAgentKeyType::API, "probe", "1.0.0");
    (*ua)->AddUserAgentFeature(zel::middleware::UserAgentFeatureRetryModeStandard);
    // A chain adds one entry per source code. If its provider exposes none, none is added; the
    // fixed code is for calls without a chain.
    if (chainCreds) {
      for (auto code : chainCodes) (*ua)->AddCredentialsSource(code);
    } else {
      (*ua)->AddCredentialsSource(1);
    }
  }
  stack->Build->Add(zel::middleware::RecursionDetection(), RelativePosition::After);
  // It is the presence of --access-key that counts, not its value: an empty one still turns
  // signing on and then fails for lack of credentials.
  bool sign = opt.count("access-key") > 0 || chainCreds;
  if (sign) {
    Credentials c{opt["access-key"], opt["secret-key"], opt["session-token"], "probe", false, {}, ""};
    // Credentials from the chain win over keys on the command line.
    CredentialsProviderPtr creds = chainCreds ? chainCreds : CredentialsProviderPtr(NewCredentialsCache(std::make_shared<StaticCredentialsProvider>(c)));
    auto scheme = internal::auth::NewHTTPAuthScheme(
        internal::auth::SchemeIDSigV4, std::make_shared<internal::auth::wexbyauth::V4SignerAdapter>(signer::v4::NewSigner(), logger, log));
    // The signature covers the payload hash, so this step has to be added before Signing.
    stack->Finalize->Add(signer::v4::ComputePayloadSHA256(), RelativePosition::After);
    stack->Finalize->Add(signing(scheme, std::make_shared<Resolvers>(creds), service, region), RelativePosition::After);
  } else {
    // Without keys a step of the same name simply passes the request on, so code that places
    // itself relative to "Signing" finds it in either case.
    stack->Finalize->Add(FinalizeMiddlewareFunc("Signing", [](const ContextPtr& c, FinalizeInput in, FinalizeHandler& n) { return n.Handle(c, in); }),
                         RelativePosition::After);
  }
  // Zero means the retryer keeps its own limit, so --max-attempts 0 is the same as leaving the
  // option out.
  int maxAttempts = opt.count("max-attempts") ? std::stoi(opt["max-attempts"]) : 0;
  auto retryer = zel::retry::NewStandard({[&](zel::retry::StandardOptions& o) {
    if (maxAttempts) o.MaxAttempts = maxAttempts;
    // Caps the backoff so that a probe stays quick: three attempts have two waits between them, at
    // most 200 ms each.
    o.MaxBackoff = std::chrono::milliseconds(200);
  }});
  if (Error e = zel::retry::AddRetryMiddlewares(*stack, {retryer, log})) {
    std::cout << "error: " << e.Message() << "\n";
    return 2;
  }
  // Must be in the stack before the inserts below, which look it up by name.
  stack->Deserialize->Add(deserializer(), RelativePosition::After);
  // All four calls are made while the list is built, before the loop checks the first result. The
  // timing step ends up outside the request ID step, and both outside the deserializer.
  for (const Error& e : {stack->Deserialize->Insert(zel::middleware::RecordResponseTiming(), "OperationDeserializer",
                                                   RelativePosition::Before),
                         stack->Deserialize->Insert(zel::middleware::RequestIDRetriever(), "OperationDeserializer",
                                                   RelativePosition::Before),
                         AddErrorCloseResponseBodyMiddleware(*stack), AddCloseResponseBodyMiddleware(*stack)}) {
    if (e) {
      std::cout << "error: " << e.Message() << "\n";
      return 2;
    }
  }
  // Added last, it sits closest to the transport and so logs the request as signed, once per
  // attempt.
  if (log) stack->Deserialize->Add(RequestResponseLogger{true, false, true, true}.Middleware(), RelativePosition::After);

  auto handler = NewClientHandler(zel::transport::http::NewBuildableClient());
  auto ctx = kestrix::Context::Background();
  // A do-nothing default lets cancel be called below whether or not a deadline was set.
  kestrix::CancelFunc cancel = [] {};
  if (opt.count("timeout-ms")) {
    // One deadline covers the whole call, including retries and the waits between them.
    auto p = kestrix::Context::WithTimeout(ctx, std::chrono::milliseconds(std::stoi(opt["timeout-ms"])));
    ctx = p.first;
    cancel = p.second;
  }
  auto r = DecorateHandler(handler, {stack})->Handle(ClearStackValues(ctx), std::any());
  cancel();
  // Printed before the error check, so a failed call also shows how many attempts it took.
  if (auto results = zel::retry::GetAttemptResults(r.metadata)) std::cout << "attempts: " << results->Results.size() << "\n";
  if (r.err) {
    Error e = Error::Make<OperationError>("Probe", "ProbeCall", r.err);
    std::cout << "error: " << e.Message() << "\n";
    return 1;
  }
  std::cout << "ok: " << std::any_cast<std::string>(r.Result) << "\n";
  return 0;
}

}  // namespace zel::testkit
