/*
 * Builds service clients and runs one operation at a time through a middleware stack that picks an
 * auth scheme, fetches an identity, resolves the endpoint, signs and sends. Client construction
 * fills unset options with defaults, and each call then works on its own copy of those options and
 * its own stack. The middlewares don't call each other: they hand data on through context stack
 * values, above all the resolved auth scheme, whose signer properties stay mutable until signing.
 * The order in which the stack is assembled is therefore part of the logic, since each finalizer
 * relies on what the earlier ones stored. Endpoints come from a legacy resolver during
 * serialization or from the V2 resolver during finalization, and a single context flag decides
 * which.
 */
#include "zel-sdk-v2/internal/serviceframe/frame.h"

#include <cstdlib>

#include "internal/common/format.h"
#include "wexby/errors.h"
#include "wexby/middleware/logger.h"
#include "wexby/middleware/stack_values.h"
#include "wexby/transport/http/middlewares.h"
#include "zel-sdk-v2/internal/auth/auth.h"
#include "zel-sdk-v2/internal/auth/wexby/adapters.h"
#include "zel-sdk-v2/internal/configsources/configsources.h"
#include "zel-sdk-v2/internal/v4a/v4a.h"
#include "zel-sdk-v2/zel/defaults/defaults.h"
#include "zel-sdk-v2/zel/middleware/middleware.h"
#include "zel-sdk-v2/zel/middleware/user_agent.h"
#include "zel-sdk-v2/zel/retry/adaptive.h"
#include "zel-sdk-v2/zel/retry/attempt.h"
#include "zel-sdk-v2/zel/retry/standard.h"
#include "zel-sdk-v2/zel/transport/http/client.h"

namespace zel::internal::serviceframe {

using kestrix::Errorf;
using wexby::auth::Option;
using wm::RelativePosition;

// ---- auth -----------------------------------------------------------------

kestrix::Result<std::vector<Option>> DefaultAuthSchemeResolver::ResolveAuthSchemes(const ContextPtr&, const AuthResolverParameters& p) {
  // An override replaces the default list completely, so neither the signing name nor the region
  // below is applied to its result.
  if (auto it = overrides_.find(p.Operation); it != overrides_.end()) return it->second(p);
  Option o;
  o.SchemeID = kSchemeSigV4;
  wh::SetSigV4SigningName(o.SignerProperties, signingName_);
  wh::SetSigV4SigningRegion(o.SignerProperties, p.Region);
  std::vector<Option> out{o};
  // SigV4A goes after SigV4, so it is chosen only if SigV4 can't be used or the caller's
  // preference list moves it ahead.
  if (sigV4A_) {
    Option a;
    a.SchemeID = kSchemeSigV4A;
    wh::SetSigV4ASigningName(a.SignerProperties, signingName_);
    wh::SetSigV4ASigningRegions(a.SignerProperties, {p.Region});
    out.push_back(a);
  }
  return out;
}

// Appends the no-auth option at the end of whatever the wrapped resolver returns. Selection walks
// the list in order, so without a preference that names it, an unsigned call happens only when no
// earlier option is usable.
kestrix::Result<std::vector<Option>> WithAnonymous::ResolveAuthSchemes(const ContextPtr& ctx, const AuthResolverParameters& p) {
  ASSIGN_OR_RETURN(auto opts, resolver->ResolveAuthSchemes(ctx, p));
  auto list = opts;
  list.push_back(Option{kSchemeNoAuth, {}, {}});
  return list;
}

// Stable reordering: options named in the preference list come first, in preference order, and the
// others follow in their original order. With options [x#sigv4, x#sigv4a] and preference [sigv4a],
// the result is [x#sigv4a, x#sigv4]. A preference that matches nothing is ignored, so it can't
// remove or add a scheme.
std::vector<Option> sortAuthOptions(const std::vector<Option>& options, const std::vector<std::string>& preference) {
  auto nameOf = [](const std::string& id) {
    auto pos = id.find('#');
    // The prefix is stripped only if the ID holds exactly one '#': "x#sigv4" becomes "sigv4",
    // while "a#b#c" and "sigv4" are compared whole.
    if (pos != std::string::npos && id.find('#', pos + 1) == std::string::npos) return id.substr(pos + 1);
    return id;
  };
  std::vector<Option> out;
  for (const auto& pref : preference)
    for (const auto& o : options)
      if (nameOf(o.SchemeID) == pref) out.push_back(o);
  // The check runs against the growing result, so a scheme already placed by preference isn't
  // repeated, and of several unpreferred options with the same ID only the first is kept.
  for (const auto& o : options) {
    bool seen = false;
    for (const auto& r : out) seen = seen || r.SchemeID == o.SchemeID;
    if (!seen) out.push_back(o);
  }
  return out;
}

// Null means that this scheme can't be used with these options, either because there are no
// credentials or because the ID is unknown. No-auth needs no credentials and always gets a
// resolver, which lets getIdentity treat anonymous calls like signed ones.
wexby::auth::IdentityResolverPtr Options::GetIdentityResolver(const std::string& schemeID) const {
  if (schemeID == kSchemeSigV4) {
    if (!Credentials) return nullptr;
    return std::make_shared<auth::wexbyauth::CredentialsProviderAdapter>(Credentials);
  }
  if (schemeID == kSchemeSigV4A) {
    if (!Credentials) return nullptr;
    return std::make_shared<v4a::CredentialsProviderAdapter>(std::make_shared<v4a::SymmetricCredentialAdaptor>(Credentials));
  }
  if (schemeID == kSchemeNoAuth) return std::make_shared<wexby::auth::AnonymousIdentityResolver>();
  return nullptr;
}

namespace {

// Keys for the values that the middlewares pass along in the context. The package path in each key
// keeps them apart from stack values set by other code.
const std::string kInputKey = "zel-sdk-v2/internal/serviceframe.operationInput";
const std::string kSchemeKey = "zel-sdk-v2/internal/serviceframe.resolvedAuthScheme";
const std::string kIdentityKey = "zel-sdk-v2/internal/serviceframe.identity";
const std::string kLegacyKey = "zel-sdk-v2/internal/serviceframe.requiresLegacyEndpoints";

// The outcome of auth selection for one attempt. SignerProperties is a shared pointer so that
// copies read from the context still refer to one set of properties: what resolveEndpointV2 and
// setLegacyContextSigningOptions write is what signRequest passes to the signer.
struct resolvedAuthScheme {
  wh::AuthSchemePtr Scheme;
  wexby::Properties IdentityProperties;
  std::shared_ptr<wexby::Properties> SignerProperties;
};

// Ends the chain at the current middleware with an empty output and empty metadata. The output
// type must be given explicitly because it can't be deduced from the error.
template <class Out>
wm::StepResult<Out> fail(Error e) {
  return wm::StepResult<Out>{{}, {}, std::move(e)};
}

// Chooses the first option, after sorting, that can be used, and stores it for the later
// finalizers. It sits inside the retry loop, so each attempt starts from fresh signer properties
// instead of those changed by the previous attempt.
std::shared_ptr<wm::FinalizeMiddleware> resolveAuthScheme(std::string operation, Options options) {
  return wm::FinalizeMiddlewareFunc("ResolveAuthScheme", [operation, options](const ContextPtr& ctx, wm::FinalizeInput in,
                                                                              wm::FinalizeHandler& next) {
    AuthResolverParameters params{operation, options.Region};
    auto listed = options.AuthSchemeResolver_->ResolveAuthSchemes(ctx, params);
    if (!listed) return fail<wm::FinalizeOutput>(Errorf("resolve auth scheme: %w", listed.error()));
    std::optional<resolvedAuthScheme> chosen;
    for (const auto& o : sortAuthOptions(*listed, options.AuthSchemePreference)) {
      // No-auth is accepted at once, without looking in AuthSchemes, so it works even if the
      // caller's scheme list has no anonymous entry. Options sorted behind it are never
      // considered.
      if (o.SchemeID == kSchemeNoAuth) {
        chosen = resolvedAuthScheme{wh::NewAnonymousScheme(), o.IdentityProperties, std::make_shared<wexby::Properties>(o.SignerProperties)};
        break;
      }
      for (const auto& s : options.AuthSchemes) {
        // A scheme without an identity resolver is passed over rather than treated as an error.
        // This is how missing credentials lead on to the next option.
        if (s->SchemeID() != o.SchemeID || !s->IdentityResolver(options)) continue;
        chosen = resolvedAuthScheme{s, o.IdentityProperties, std::make_shared<wexby::Properties>(o.SignerProperties)};
        break;
      }
      // The break above leaves only the loop over schemes; this one stops the loop over options,
      // so a later option can't replace the choice.
      if (chosen) break;
    }
    if (!chosen) return fail<wm::FinalizeOutput>(Error::New("could not select an auth scheme"));
    return next.Handle(wm::WithStackValue(ctx, kSchemeKey, *chosen), in);
  });
}

// Needs the scheme stored by resolveAuthScheme and stores the identity for signRequest. As it runs
// on every attempt, the identity resolver is asked again on a retry.
std::shared_ptr<wm::FinalizeMiddleware> getIdentity(Options options) {
  return wm::FinalizeMiddlewareFunc("GetIdentity", [options](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
    auto rs = wm::GetStackValueAs<resolvedAuthScheme>(ctx, kSchemeKey);
    if (!rs) return fail<wm::FinalizeOutput>(Error::New("no resolved auth scheme"));
    auto resolver = rs->Scheme->IdentityResolver(options);
    if (!resolver) return fail<wm::FinalizeOutput>(Error::New("no identity resolver"));
    auto props = rs->IdentityProperties;
    auto id = resolver->GetIdentity(ctx, props);
    if (!id) return fail<wm::FinalizeOutput>(Errorf("get identity: %w", id.error()));
    return next.Handle(wm::WithStackValue(ctx, kIdentityKey, *id), in);
  });
}

// Must come after every step that changes the URL, the headers or the signer properties, because
// the signature is made from the request as it stands here. A missing scheme, identity or signer
// ends the call rather than letting the request go out unsigned.
std::shared_ptr<wm::FinalizeMiddleware> signRequest() {
  return wm::FinalizeMiddlewareFunc("Signing", [](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
    auto req = wh::AsRequest(in.Request);
    if (!req) return fail<wm::FinalizeOutput>(Errorf("unexpected transport type %T", wexby::TypeName(in.Request)));
    auto rs = wm::GetStackValueAs<resolvedAuthScheme>(ctx, kSchemeKey);
    if (!rs) return fail<wm::FinalizeOutput>(Error::New("no resolved auth scheme"));
    auto id = wm::GetStackValueAs<wexby::auth::IdentityPtr>(ctx, kIdentityKey);
    if (!id) return fail<wm::FinalizeOutput>(Error::New("no identity"));
    auto signer = rs->Scheme->GetSigner();
    if (!signer) return fail<wm::FinalizeOutput>(Error::New("no signer"));
    if (Error e = signer->SignRequest(ctx, *req, *id, *rs->SignerProperties)) return fail<wm::FinalizeOutput>(Errorf("sign request: %w", e));
    return next.Handle(ctx, in);
  });
}

// Copies a signing name and region from the context over the scheme's signer properties. It runs
// after resolveEndpointV2, so context values win over those from the endpoint, and right before
// Signing so that the signer sees them. An empty value leaves the existing property alone, and
// schemes other than SigV4 and SigV4A are not touched.
std::shared_ptr<wm::FinalizeMiddleware> setLegacyContextSigningOptions() {
  return wm::FinalizeMiddlewareFunc("setLegacyContextSigningOptions", [](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
    auto rs = wm::GetStackValueAs<resolvedAuthScheme>(ctx, kSchemeKey);
    if (rs) {
      std::string id = rs->Scheme->SchemeID();
      std::string name = zel::middleware::GetSigningName(ctx), region = zel::middleware::GetSigningRegion(ctx);
      if (!name.empty()) {
        if (id == kSchemeSigV4) wh::SetSigV4SigningName(*rs->SignerProperties, name);
        if (id == kSchemeSigV4A) wh::SetSigV4ASigningName(*rs->SignerProperties, name);
      }
      if (!region.empty()) {
        if (id == kSchemeSigV4) wh::SetSigV4SigningRegion(*rs->SignerProperties, region);
        if (id == kSchemeSigV4A) wh::SetSigV4ASigningRegions(*rs->SignerProperties, {region});
      }
    }
    return next.Handle(ctx, in);
  });
}

std::shared_ptr<wm::FinalizeMiddleware> resolveEndpointV2(Options options) {
  return wm::FinalizeMiddlewareFunc("ResolveEndpointV2", [options](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
    // True only while the legacy resolver has supplied the URL. If that resolver found no
    // endpoint, legacyResolveEndpoint has already set the flag to false and resolution goes on
    // here.
    if (wm::GetStackValueAs<bool>(ctx, kLegacyKey).value_or(false)) return next.Handle(ctx, in);
    auto req = wh::AsRequest(in.Request);
    if (!req) return fail<wm::FinalizeOutput>(Errorf("unknown transport type %T", wexby::TypeName(in.Request)));
    if (!options.EndpointResolverV2_) return fail<wm::FinalizeOutput>(Error::New("expected endpoint resolver to not be nil"));
    EndpointParameters params;
    auto region = bindRegion(options.Region);
    if (!region) return fail<wm::FinalizeOutput>(Errorf("failed to bind endpoint params, %w", region.error()));
    params.Region = *region;
    params.UseDualStack = options.EndpointOptions.UseDualStackEndpoint == DualStackEndpointState::Enabled;
    params.UseFIPS = options.EndpointOptions.UseFIPSEndpoint == FIPSEndpointState::Enabled;
    params.Endpoint = options.BaseEndpoint;
    auto ep = options.EndpointResolverV2_->ResolveEndpoint(ctx, params);
    if (!ep) return fail<wm::FinalizeOutput>(Errorf("failed to resolve service endpoint, %w", ep.error()));
    wh::URL u = ep->URI;
    // Path and RawPath have to describe the same path. If only the request has an escaped form,
    // the endpoint's plain path stands in as its raw prefix: "/v1" with a request RawPath of
    // "/a%20b" gives "/v1/a%20b". Without this the prefix would be missing from the raw path.
    if (u.RawPath.empty() && !req->url.RawPath.empty()) u.RawPath = u.Path;
    req->url.Scheme = u.Scheme;
    req->url.Host = u.Host;
    // The endpoint's path is put in front of the one the serializer wrote. Running this twice on
    // the same request would add the prefix twice, so attempts must not share one request;
    // BuildStack gives the retry middleware wh::RequestCloner for that.
    req->url.Path = wh::JoinPath(u.Path, req->url.Path);
    if (!u.RawPath.empty() || !req->url.RawPath.empty()) req->url.RawPath = wh::JoinPath(u.RawPath, req->url.RawPath);
    // Only the first value of each endpoint header is used, and Set replaces a value the request
    // already had under that name.
    for (const auto& [name, values] : ep->Headers.map())
      if (!values.empty()) req->header.Set(name, values.front());
    auto rs = wm::GetStackValueAs<resolvedAuthScheme>(ctx, kSchemeKey);
    if (!rs) return fail<wm::FinalizeOutput>(Error::New("no resolved auth scheme"));
    // Signer properties from every auth option of the endpoint are merged into the chosen scheme,
    // whatever the option's scheme ID. They override the defaults from the auth resolver, and
    // where two options set the same property the later one wins.
    if (auto opts = wexby::auth::GetAuthOptions(ep->Properties))
      for (const auto& o : *opts) rs->SignerProperties->SetAll(o.SignerProperties);
    return next.Handle(ctx, in);
  });
}

// Placed after endpoint resolution, which would otherwise overwrite the scheme, and before
// signing. An endpoint marked hostname-immutable keeps its own scheme even when HTTPS is disabled.
std::shared_ptr<wm::FinalizeMiddleware> disableHTTPS(bool disable) {
  return wm::FinalizeMiddlewareFunc("disableHTTPS", [disable](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
    auto req = wh::AsRequest(in.Request);
    if (!req) return fail<wm::FinalizeOutput>(Errorf("unknown transport type %T", wexby::TypeName(in.Request)));
    if (disable && !wh::GetHostnameImmutable(ctx)) req->url.Scheme = "http";
    return next.Handle(ctx, in);
  });
}

// Resolves the endpoint through the legacy resolver if the context flag is set. It must run before
// the operation serializer because it replaces the whole request URL, which would discard any path
// or query written earlier.
std::shared_ptr<wm::SerializeMiddleware> legacyResolveEndpoint(Options options, std::string signingName) {
  return wm::SerializeMiddlewareFunc("ResolveEndpoint", [options, signingName](const ContextPtr& ctx0, wm::SerializeInput in,
                                                                               wm::SerializeHandler& next) {
    ContextPtr ctx = ctx0;
    if (!wm::GetStackValueAs<bool>(ctx, kLegacyKey).value_or(false)) return next.Handle(ctx, in);
    auto req = wh::AsRequest(in.Request);
    if (!req) return fail<wm::SerializeOutput>(Errorf("unknown transport type %T", wexby::TypeName(in.Request)));
    if (!options.EndpointResolver) return fail<wm::SerializeOutput>(Error::New("expected endpoint resolver to not be nil"));
    auto eo = options.EndpointOptions;
    auto ep = options.EndpointResolver->ResolveEndpoint(zel::middleware::GetRegion(ctx), eo);
    if (!ep) {
      // Not finding an endpoint isn't fatal: clearing the flag makes resolveEndpointV2 do the work
      // later. Any other resolver error ends the call.
      if (wexby::Find<EndpointNotFoundError>(ep.error())) return next.Handle(wm::WithStackValue(ctx, kLegacyKey, false), in);
      return fail<wm::SerializeOutput>(Errorf("failed to resolve service endpoint, %w", ep.error()));
    }
    auto u = wh::URL::Parse(ep->URL);
    if (!u) return fail<wm::SerializeOutput>(Errorf("failed to parse endpoint URL: %w", u.error()));
    req->url = *u;
    // The signing name is taken from the context if set there, else from the endpoint, else from
    // the service. Unlike the name, the region is overwritten even if the context has one; if the
    // endpoint gives an empty region, setLegacyContextSigningOptions later keeps the region chosen
    // by the auth resolver.
    if (zel::middleware::GetSigningName(ctx).empty())
      ctx = zel::middleware::SetSigningName(ctx, ep->SigningName.empty() ? signingName : ep->SigningName);
    ctx = wh::SetHostnameImmutable(ctx, ep->HostnameImmutable);
    ctx = zel::middleware::SetSigningRegion(ctx, ep->SigningRegion);
    return next.Handle(ctx, in);
  });
}

std::shared_ptr<wm::BuildMiddleware> setCredentialSource(std::shared_ptr<zel::middleware::RequestUserAgent> ua, Options options) {
  return wm::BuildMiddlewareFunc("SetCredentialSourceMiddleware", [ua, options](const ContextPtr& ctx, wm::BuildInput in, wm::BuildHandler& next) {
    // Credentials may be null or may not report a source; the cast yields null in both cases and
    // nothing is added.
    if (auto src = dynamic_cast<const CredentialProviderSource*>(options.Credentials.get()))
      for (int s : src->ProviderSources()) ua->AddCredentialsSource(s);
    return next.Handle(ctx, in);
  });
}

// Adapts the configuration's legacy resolvers to the options' interface.
class wrappedEndpointResolver : public LegacyEndpointResolver {
 public:
  wrappedEndpointResolver(std::string service, std::shared_ptr<EndpointResolverWithOptions> withOpts, std::shared_ptr<EndpointResolver> plain)
      : service_(std::move(service)), withOpts_(std::move(withOpts)), plain_(std::move(plain)) {}
  kestrix::Result<Endpoint> ResolveEndpoint(const std::string& region, const LegacyEndpointOptions& o) override {
    // The resolver that takes options is preferred, and the plain one ignores the endpoint
    // options. At least one of the two must be set, which NewFromConfig checks before creating
    // this object.
    if (withOpts_) return withOpts_->ResolveEndpoint(service_, region, {o});
    return plain_->ResolveEndpoint(service_, region);
  }

 private:
  std::string service_;
  std::shared_ptr<EndpointResolverWithOptions> withOpts_;
  std::shared_ptr<EndpointResolver> plain_;
};

// Leaves an existing retryer alone. Otherwise the mode comes from the options, then from the
// defaults mode, then falls back to standard. A RetryMaxAttempts of 0 means unset and keeps the
// retryer's own limit.
void resolveRetryer(Options& o, const std::optional<defaults::Configuration>& mode) {
  if (o.Retryer) return;
  if (o.RetryMode_.empty() && mode) o.RetryMode_ = mode->RetryMode_;
  if (o.RetryMode_.empty()) o.RetryMode_ = RetryModeStandard;
  std::vector<retry::StandardOption> std;
  if (int n = o.RetryMaxAttempts) std.push_back([n](retry::StandardOptions& so) { so.MaxAttempts = n; });
  if (o.RetryMode_ == RetryModeAdaptive) {
    o.Retryer = retry::NewAdaptiveMode({[std](retry::AdaptiveModeOptions& ao) {
      ao.StandardOptions_.insert(ao.StandardOptions_.end(), std.begin(), std.end());
    }});
  } else {
    o.Retryer = retry::NewStandard(std);
  }
}

// A client of any type other than BuildableClient is the caller's own and is left unchanged, so
// the defaults mode's timeouts don't reach it. A missing client is created here, and the timeouts
// are set only where the mode defines them.
void resolveHTTPClient(Options& o, const std::optional<defaults::Configuration>& mode) {
  auto buildable = std::dynamic_pointer_cast<transport::http::BuildableClient>(o.HTTPClient);
  if (o.HTTPClient && !buildable) return;
  if (!buildable) buildable = transport::http::NewBuildableClient();
  if (mode) {
    if (auto [d, ok] = mode->GetConnectTimeout(); ok)
      buildable = buildable->WithDialerOptions({[d = d](transport::http::Dialer& dl) { dl.Timeout = d; }});
    if (auto [d, ok] = mode->GetTLSNegotiationTimeout(); ok)
      buildable = buildable->WithTransportOptions({[d = d](wh::CurlClientOptions& t) { t.TLSHandshakeTimeoutMs = static_cast<long>(d.count()); }});
  }
  o.HTTPClient = buildable;
}

}  // namespace

ContextPtr setOperationInput(const ContextPtr& ctx, std::any input) { return wm::WithStackValue(ctx, kInputKey, std::move(input)); }
std::any getOperationInput(const ContextPtr& ctx) { return wm::GetStackValue(ctx, kInputKey); }

// ---- construction -----------------------------------------------------------

std::shared_ptr<Client> New(std::shared_ptr<const ServiceConstants> constants, const Options& given, const std::vector<OptionFunc>& optFns) {
  // Defaults that the option functions may want to read or wrap, such as the retryer and HTTP
  // client, are resolved before the functions run. Whatever depends on their final choices, such
  // as the auth schemes, is worked out afterwards. Working on a copy leaves the caller's options
  // unchanged.
  Options o = given.Copy();
  if (!o.Logger) o.Logger = std::make_shared<wexby::logging::Nop>();
  if (o.resolvedDefaultsMode.empty()) {
    DefaultsMode m;
    // An unrecognised mode string is kept as given, an empty one becomes "legacy", and "auto" is
    // replaced by a concrete mode based on region and runtime environment. If no configuration
    // exists for the result, modeCfg stays empty and the general fallbacks apply.
    std::string mode = m.SetFromString(o.DefaultsMode_.value) ? m.value : o.DefaultsMode_.value;
    if (mode.empty()) mode = "legacy";
    if (mode == "auto") mode = defaults::ResolveDefaultsModeAuto(o.Region, o.RuntimeEnvironment_);
    o.resolvedDefaultsMode = mode;
  }
  std::optional<defaults::Configuration> modeCfg;
  if (auto c = defaults::GetModeConfiguration(o.resolvedDefaultsMode)) modeCfg = *c;
  resolveRetryer(o, modeCfg);
  resolveHTTPClient(o, modeCfg);
  if (!o.HTTPSignerV4) {
    bool logSigning = o.ClientLogMode_.IsSigning();
    auto logger = o.Logger;
    o.HTTPSignerV4 = signer::v4::NewSigner({[logger, logSigning](signer::v4::SignerOptions& so) {
      so.Logger = logger;
      so.LogSigning = logSigning;
    }});
  }
  if (!o.EndpointResolverV2_)
    o.EndpointResolverV2_ = constants->DefaultEndpointResolver ? constants->DefaultEndpointResolver() : std::make_shared<RuleResolver>(constants->Rules);
  bool defaultAuth = !o.AuthSchemeResolver_;
  std::shared_ptr<AuthSchemeResolver> def;
  // def remembers the default resolver so that, once the option functions have run, a pointer
  // comparison shows whether the caller replaced it.
  if (defaultAuth) o.AuthSchemeResolver_ = def = std::make_shared<DefaultAuthSchemeResolver>(constants->SigningName, constants->AuthOverrides, constants->SigV4A);
  for (const auto& fn : optFns) fn(o);
  if (o.RetryMaxAttempts != 0) o.Retryer = retry::AddWithMaxAttempts(o.Retryer, o.RetryMaxAttempts);
  // After the caller's functions, so a retryer they install is covered too.
  if (!constants->RetryableErrorCodes.empty()) o.Retryer = retry::AddWithErrorCodes(o.Retryer, constants->RetryableErrorCodes);
  AnonymousCredentials anon;
  // Explicitly anonymous credentials are turned into no credentials. SigV4 and SigV4A then have no
  // identity resolver, so selection moves on to the no-auth option instead of signing.
  if (o.Credentials && IsCredentialsProvider(o.Credentials.get(), &anon)) o.Credentials = nullptr;
  // Only the untouched default resolver gets the anonymous fallback. One supplied by the caller
  // decides alone whether unsigned calls are possible.
  if (def && o.AuthSchemeResolver_ == def) o.AuthSchemeResolver_ = std::make_shared<WithAnonymous>(def);
  // Built after the option functions so that the adapter uses the final signer, logger and log
  // mode. A non-empty list from the caller is used as is, with nothing added to it.
  if (o.AuthSchemes.empty()) {
    o.AuthSchemes.push_back(auth::NewHTTPAuthScheme(
        kSchemeSigV4, std::make_shared<auth::wexbyauth::V4SignerAdapter>(o.HTTPSignerV4, o.Logger, o.ClientLogMode_.IsSigning())));
    if (constants->SigV4A) {
      bool logSigning = o.ClientLogMode_.IsSigning();
      auto logger = o.Logger;
      auto v4aSigner = v4a::NewSigner({[logger, logSigning](v4a::SignerOptions& so) {
        so.Logger = logger;
        so.LogSigning = logSigning;
      }});
      o.AuthSchemes.push_back(auth::NewHTTPAuthScheme(kSchemeSigV4A, std::make_shared<v4a::SignerAdapter>(v4aSigner, o.Logger, logSigning)));
    }
  }
  auto c = std::shared_ptr<Client>(new Client());
  c->constants_ = std::move(constants);
  c->options_ = std::move(o);
  c->timeOffset_ = std::make_shared<std::atomic<std::int64_t>>(0);
  return c;
}

// Translates the shared configuration into service options and leaves the defaults to New. Values
// that can't be resolved from the configuration sources are skipped without an error, so
// construction doesn't fail because of them.
std::shared_ptr<Client> NewFromConfig(std::shared_ptr<const ServiceConstants> constants, const Config& cfg, const std::vector<OptionFunc>& optFns) {
  Options o;
  o.Region = cfg.Region;
  o.DefaultsMode_ = cfg.DefaultsMode_;
  o.RuntimeEnvironment_ = cfg.RuntimeEnvironment_;
  o.HTTPClient = cfg.HTTPClient;
  o.Credentials = cfg.Credentials;
  o.APIOptions = cfg.APIOptions;
  o.Logger = cfg.Logger;
  o.ClientLogMode_ = cfg.ClientLogMode_;
  o.AppID = cfg.AppID;
  o.AuthSchemePreference = cfg.AuthSchemePreference;
  if (cfg.Retryer_) o.Retryer = cfg.Retryer_();
  if (cfg.RetryMaxAttempts != 0) o.RetryMaxAttempts = cfg.RetryMaxAttempts;
  if (!cfg.RetryMode_.empty()) o.RetryMode_ = cfg.RetryMode_;
  if (cfg.EndpointResolver_ || cfg.EndpointResolverWithOptions_)
    o.EndpointResolver = std::make_shared<wrappedEndpointResolver>(constants->ServiceID, cfg.EndpointResolverWithOptions_, cfg.EndpointResolver_);
  o.Interceptors = cfg.Interceptors.Copy();
  auto bg = kestrix::Context::Background();
  if (!cfg.ConfigSources.empty()) {
    auto ds = configsources::ResolveUseDualStackEndpoint(bg, cfg.ConfigSources);
    if (ds.found && !ds.err) o.EndpointOptions.UseDualStackEndpoint = ds.value;
    auto fips = configsources::ResolveUseFIPSEndpoint(bg, cfg.ConfigSources);
    if (fips.found && !fips.err) o.EndpointOptions.UseFIPSEndpoint = fips.value;
  }
  if (cfg.BaseEndpoint) o.BaseEndpoint = cfg.BaseEndpoint;
  bool generic = std::getenv("ZEL_ENDPOINT_URL") != nullptr;
  bool service = !constants->EndpointEnvVar.empty() && std::getenv(constants->EndpointEnvVar.c_str()) != nullptr;
  // The lookup is skipped only when the generic variable is set without a service-specific one,
  // and cfg.BaseEndpoint then stands. In every other case a value that is found replaces
  // cfg.BaseEndpoint. A variable set to an empty string still counts as set.
  if (!(generic && !service)) {
    auto v = configsources::ResolveServiceBaseEndpoint(bg, constants->ServiceID, cfg.ConfigSources);
    if (v.found && !v.err) o.BaseEndpoint = v.value;
  }
  std::vector<OptionFunc> fns;
  auto callbacks = cfg.ServiceOptions;
  std::string id = constants->ServiceID;
  // The configuration's callbacks run before the caller's functions, so the caller has the last
  // word on any option. The reference given to a callback points at a local variable in New, so it
  // must not be kept after the callback returns.
  fns.push_back([callbacks, id, optFns](Options& opts) {
    for (const auto& cb : callbacks) {
      std::any ref = ServiceOptionsRef(&opts);
      cb(id, ref);
    }
    for (const auto& fn : optFns) fn(opts);
  });
  return New(std::move(constants), o, fns);
}

// ---- one call ---------------------------------------------------------------

kestrix::Result<wm::StackPtr> Client::BuildStack(const OperationDescriptor& op, const Options& o) const {
  const auto& k = *constants_;
  auto stack = wm::NewStack(op.Name, wh::NewStackRequest);
  auto& s = *stack;
  auto input = wm::SerializeMiddlewareFunc("setOperationInput", [](const ContextPtr& ctx, wm::SerializeInput in, wm::SerializeHandler& next) {
    return next.Handle(setOperationInput(ctx, in.Parameters), in);
  });
  s.Serialize->Add(input, RelativePosition::After);
  s.Serialize->Add(op.Serializer(), RelativePosition::After);
  s.Deserialize->Add(op.Deserializer(), RelativePosition::After);
  // Auth and endpoint, inside the retry loop.
  s.Finalize->Add(resolveAuthScheme(op.Name, o), RelativePosition::Before);
  if (Error e = s.Finalize->Insert(getIdentity(o), "ResolveAuthScheme", RelativePosition::After))
    return Errorf("add protocol finalizers: %v", Errorf("add GetIdentity: %v", e));
  if (Error e = s.Finalize->Insert(resolveEndpointV2(o), "GetIdentity", RelativePosition::After))
    return Errorf("add protocol finalizers: %v", Errorf("add ResolveEndpointV2: %v", e));
  if (Error e = s.Finalize->Insert(signRequest(), "ResolveEndpointV2", RelativePosition::After))
    return Errorf("add protocol finalizers: %v", Errorf("add Signing: %w", e));
  // Having a legacy resolver is what turns the legacy path on; the flag is set during
  // initialization so that the serialize step can already read it.
  bool legacy = static_cast<bool>(o.EndpointResolver);
  s.Initialize->Add(wm::InitializeMiddlewareFunc("legacyEndpointContextSetter",
                                                 [legacy](const ContextPtr& ctx, wm::InitializeInput in, wm::InitializeHandler& next) {
                                                   return next.Handle(legacy ? wm::WithStackValue(ctx, kLegacyKey, true) : ctx, in);
                                                 }),
                    RelativePosition::Before);
  wm::AddSetLoggerMiddleware(s, o.Logger);
  s.Build->Add(zel::middleware::ClientRequestID(), RelativePosition::After);
  s.Build->Add(wh::ComputeContentLength(), RelativePosition::After);
  // The operation's serializer and deserializer must register under the names
  // "OperationSerializer" and "OperationDeserializer", or these inserts fail and the call never
  // starts.
  RETURN_IF_ERROR(s.Serialize->Insert(legacyResolveEndpoint(o, k.SigningName), "OperationSerializer", RelativePosition::Before));
  std::shared_ptr<wm::FinalizeMiddleware> payload = signer::v4::ComputePayloadSHA256();
  // For an unsigned payload the literal marker takes the place of a digest, so the body isn't read
  // for hashing. NoPayloadHash leaves out both variants.
  if (op.UnsignedPayload) {
    payload = wm::FinalizeMiddlewareFunc("ComputePayloadHash", [](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
      return next.Handle(signer::v4::SetPayloadHash(ctx, "UNSIGNED-PAYLOAD"), in);
    });
  }
  if (!op.NoPayloadHash) RETURN_IF_ERROR(s.Finalize->Insert(payload, "ResolveEndpointV2", RelativePosition::After));
  auto attempt = retry::NewAttemptMiddleware(o.Retryer, wh::RequestCloner, {[&o](retry::Attempt& a) { a.LogAttempts = o.ClientLogMode_.IsRetries(); }});
  RETURN_IF_ERROR(s.Finalize->Insert(attempt.Middleware(), "ResolveAuthScheme", RelativePosition::Before));
  RETURN_IF_ERROR(s.Finalize->Insert(retry::MetricsHeader(), "Retry", RelativePosition::After));
  s.Deserialize->Add(zel::middleware::AddRawResponse(), RelativePosition::Before);
  s.Deserialize->Add(zel::middleware::RecordResponseTiming(), RelativePosition::After);
  // Passes the call straight through. It gives the stack a named step that runs once around the
  // whole retry loop rather than once per attempt.
  RETURN_IF_ERROR(s.Finalize->Insert(wm::FinalizeMiddlewareFunc("spanRetryLoop",
                                                                [](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
                                                                  return next.Handle(ctx, in);
                                                                }),
                                     "Retry", RelativePosition::Before));
  // Must come before the credential source is inserted below, since that insert needs the
  // "UserAgent" step to exist.
  ASSIGN_OR_RETURN(auto ua, zel::middleware::GetOrAddRequestUserAgent(s));
  ua->AddSDKAgentKeyValue(zel::middleware::SDKAgentKeyType::API, k.UserAgentKey, k.UserAgentVersion);
  if (!o.AppID.empty()) ua->AddSDKAgentKey(zel::middleware::SDKAgentKeyType::ApplicationIdentifier, o.AppID);
  // Each insert lands directly before the deserializer, so the later of the two sits closer to it.
  // Responses travel back through this step in reverse order: the deserializer handles them first,
  // then the request ID retriever and the error wrapper added further down, and these two last.
  RETURN_IF_ERROR(s.Deserialize->Insert(wh::ErrorCloseResponseBody(), "OperationDeserializer", RelativePosition::Before));
  RETURN_IF_ERROR(s.Deserialize->Insert(wh::CloseResponseBody(), "OperationDeserializer", RelativePosition::Before));
  RETURN_IF_ERROR(s.Finalize->Insert(setLegacyContextSigningOptions(), "Signing", RelativePosition::Before));
  // Both time offset steps get the one atomic created with the client, so a value stored during
  // one call is seen by later calls, including concurrent ones.
  s.Build->Add(retry::TimeOffsetBuild(timeOffset_), RelativePosition::After);
  RETURN_IF_ERROR(s.Deserialize->Insert(retry::TimeOffsetDeserialize(timeOffset_), "RecordResponseTiming", RelativePosition::Before));
  if (dynamic_cast<retry::Standard*>(o.Retryer.get())) ua->AddUserAgentFeature(zel::middleware::UserAgentFeatureRetryModeStandard);
  else if (dynamic_cast<retry::AdaptiveMode*>(o.Retryer.get())) ua->AddUserAgentFeature(zel::middleware::UserAgentFeatureRetryModeAdaptive);
  // Runs before the user agent step so that the credential sources are recorded by the time the
  // header is written.
  RETURN_IF_ERROR(s.Build->Insert(setCredentialSource(ua, o), "UserAgent", RelativePosition::Before));
  if (op.Validator) s.Initialize->Add(op.Validator(), RelativePosition::After);
  // Added at the front, so region, service and operation are in the context before the legacy
  // endpoint step asks for the region.
  s.Initialize->Add(zel::middleware::RegisterServiceMetadata{k.ServiceID, "", o.Region, op.Name}.Middleware(), RelativePosition::Before);
  s.Build->Add(zel::middleware::RecursionDetection(), RelativePosition::After);
  RETURN_IF_ERROR(s.Deserialize->Insert(zel::middleware::RequestIDRetriever(), "OperationDeserializer", RelativePosition::Before));
  RETURN_IF_ERROR(s.Deserialize->Insert(transport::http::ResponseErrorWrapper(), "RequestIDRetriever", RelativePosition::Before));
  s.Deserialize->Add(wh::RequestResponseLogger{o.ClientLogMode_.IsRequest(), o.ClientLogMode_.IsRequestWithBody(), o.ClientLogMode_.IsResponse(),
                                               o.ClientLogMode_.IsResponseWithBody()}
                         .Middleware(),
                     RelativePosition::After);
  RETURN_IF_ERROR(s.Finalize->Insert(disableHTTPS(o.EndpointOptions.DisableHTTPS), "ResolveEndpointV2", RelativePosition::After));
  // The before-retry-loop and attempt hooks always, the rest only with hooks.
  RETURN_IF_ERROR(wh::AddInterceptors(s, o.Interceptors));
  return stack;
}

kestrix::Result<OperationResult> Client::InvokeOperation(const ContextPtr& ctx0, const OperationDescriptor& op, std::any input,
                                                         const std::vector<OptionFunc>& optFns) const {
  // Clearing the stack values keeps a call made from inside another one from picking up the outer
  // call's auth scheme, identity or legacy flag. A null context is replaced by the background
  // context.
  ContextPtr ctx = wm::ClearStackValues(ctx0 ? ctx0 : kestrix::Context::Background());
  ctx = wm::WithServiceID(ctx, constants_->ServiceID);
  ctx = wm::WithOperationName(ctx, op.Name);
  // Per-call functions change this copy only, so the client's options stay the same for other
  // calls.
  Options o = options_.Copy();
  for (const auto& fn : optFns) fn(o);
  // The client's own limit was already applied in New, so the retryer is wrapped again only for a
  // different value. With a client limit of 3, a call asking for 5 is wrapped, while 3 or 0 leaves
  // the retryer as it is.
  if (o.RetryMaxAttempts != 0 && o.RetryMaxAttempts != options_.RetryMaxAttempts) o.Retryer = retry::AddWithMaxAttempts(o.Retryer, o.RetryMaxAttempts);
  finalizeClientEndpointResolverOptions(o);
  ASSIGN_OR_RETURN(auto stack, BuildStack(op, o));
  // These run on the finished stack, so they can refer to any step by name, and the first error
  // ends the call before anything is sent.
  for (const auto& fn : o.APIOptions) RETURN_IF_ERROR(fn(*stack));
  auto handler = wh::NewClientHandler(o.HTTPClient);
  auto r = wm::DecorateHandler(handler, {stack})->Handle(ctx, std::move(input));
  // Failures while handling the call are wrapped with the service and operation name; errors from
  // building the stack return earlier without this wrapper.
  if (r.err) return Error::Make<wexby::OperationError>(constants_->ServiceID, op.Name, r.err);
  return OperationResult{std::move(r.Result), std::move(r.metadata)};
}

}  // namespace zel::internal::serviceframe
