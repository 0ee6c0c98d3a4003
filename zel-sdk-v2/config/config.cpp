/*
 * Builds one client configuration record in two passes: loaders gather sources into a list, then
 * resolvers copy settings from that list into the record. LoadDefaultConfig runs the option
 * functions, puts their result first in the list, lets the loaders add the environment and the
 * shared files, and hands the list to the resolvers. Resolvers share only the record and the
 * sources, so a later one can build on fields an earlier one filled, and their order in
 * defaultResolvers matters. An error returned by a loader or resolver ends the load.
 */
#include "zel-sdk-v2/config/config.h"

#include <cxxabi.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <typeinfo>

#include "internal/common/format.h"
#include "zel-sdk-v2/config/imds_clients.h"
#include "zel-sdk-v2/credentials/ssocreds/provider.h"
#include "zel-sdk-v2/internal/sdk/env.h"
#include "zel-sdk-v2/zel/transport/http/client.h"

namespace zel::config {

using kestrix::Errorf;
namespace zh = zel::transport::http;
namespace cs = zel::internal::configsources;

namespace {

// The demangled name is allocated with malloc, so it is copied into a string and released with
// free. When demangling fails the mangled name is used instead, and free on a null pointer does
// nothing.
std::string typeName(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : t.name();
  std::free(d);
  return "*" + out;
}

// Every certificate of the PEM text that parses, written back as PEM.
std::string parsePEMCertificates(const std::string& pem, int& count) {
  count = 0;
  std::string out;
  // The BIO reads from the string's own memory without copying it, so pem has to stay alive and
  // unchanged until BIO_free.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!in) return out;
  while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
    BIO* w = BIO_new(BIO_s_mem());
    if (w && PEM_write_bio_X509(w, cert) == 1) {
      char* data = nullptr;
      // data points into memory that w owns, so the bytes must be appended before w is freed.
      long n = BIO_get_mem_data(w, &data);
      out.append(data, static_cast<std::size_t>(n));
      ++count;
    }
    BIO_free(w);
    X509_free(cert);
  }
  // The loop ends on a failed read, even at the plain end of the text, and that read leaves an
  // entry in OpenSSL's error queue for this thread. Left there, it could be mistaken for the
  // failure of a later OpenSSL call.
  ERR_clear_error();
  BIO_free(in);
  return out;
}

// Expects ctx and configs in scope and returns from the enclosing function on error. When no
// source has the setting, dst keeps what it held, so a default must be stored in dst beforehand.
#define ASK(lookup, dst)                                                                     \
  do {                                                                                       \
    auto a_ = lookup(ctx, configs);                                                          \
    if (a_.err) return a_.err;                                                               \
    if (a_.found) dst = std::move(a_.value);                                                 \
  } while (0)

Error resolveLogger(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  ASK(getLogger, cfg.Logger);
  return {};
}
Error resolveClientLogMode(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  ASK(getClientLogMode, cfg.ClientLogMode_);
  return {};
}
Error resolveHTTPClient(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  ASK(getHTTPClient, cfg.HTTPClient);
  return {};
}
Error resolveEndpointResolver(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  ASK(getEndpointResolver, cfg.EndpointResolver_);
  return {};
}
Error resolveEndpointResolverWithOptions(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  ASK(getEndpointResolverWithOptions, cfg.EndpointResolverWithOptions_);
  return {};
}
Error resolveRetryer(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto r = getRetryer(ctx, configs);
  if (r.err) return r.err;
  // A retryer found in the sources replaces both retry settings, which then stay at the values of
  // a fresh record.
  if (r.found) {
    cfg.Retryer_ = r.value;
    return {};
  }
  ASK(GetRetryMaxAttempts, cfg.RetryMaxAttempts);
  ASK(GetRetryMode, cfg.RetryMode_);
  return {};
}
Error resolveRegion(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  ASK(getRegion, cfg.Region);
  return {};
}
// A fallback that runs after resolveRegion and asks only while the region is still empty, so a
// configured region saves the lookup. resolveDefaultRegion follows the same rule one step later.
Error resolveKRVIMDSRegion(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  if (!cfg.Region.empty()) return {};
  ASK(getKRVIMDSRegion, cfg.Region);
  return {};
}
Error resolveDefaultRegion(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  if (!cfg.Region.empty()) return {};
  ASK(getDefaultRegion, cfg.Region);
  return {};
}
Error resolveAPIOptions(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  ASK(getAPIOptions, cfg.APIOptions);
  return {};
}
Error resolveDefaultsModeOptions(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  // With no mode in the sources this value stands, and the runtime environment below stays empty
  // because only "auto" looks for it.
  zel::DefaultsMode mode{"legacy"};
  ASK(getDefaultsMode, mode);
  zel::RuntimeEnvironment env;
  if (mode.value == "auto") {
    auto split = getZELConfigSources(configs);
    RegionClientPtr client;
    ASK(getDefaultsModeIMDSClient, client);
    // A client supplied through the sources wins. Otherwise one is made from a copy of the record
    // as filled so far, which is why this resolver comes after those for the HTTP client and the
    // region.
    if (!client) client = RegionClientFromConfig(cfg.Copy());
    ASSIGN_OR_RETURN(env, resolveDefaultsModeRuntimeEnvironment(ctx, *split.env, client));
  }
  cfg.DefaultsMode_ = mode;
  cfg.RuntimeEnvironment_ = env;
  return {};
}
Error resolveAppID(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto a = getAppID(ctx, configs);
  if (a.err) return a.err;
  cfg.AppID = a.value;
  return {};
}
Error resolveBaseEndpoint(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  // When the sources say to ignore configured endpoints, the endpoint lookup is skipped altogether
  // and the field is left without a value.
  auto ignore = cs::GetIgnoreConfiguredEndpoints(ctx, AsAny(configs));
  if (!ignore.err && ignore.found && ignore.value) {
    cfg.BaseEndpoint.reset();
    return {};
  }
  auto a = getBaseEndpoint(ctx, configs);
  if (a.err) return a.err;
  if (a.found) cfg.BaseEndpoint = a.value;
  return {};
}
Error resolveDisableRequestCompression(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto a = getDisableRequestCompression(ctx, configs);
  if (a.err) return a.err;
  cfg.DisableRequestCompression = a.found && a.value;
  return {};
}
Error resolveRequestMinCompressSizeBytes(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto a = getRequestMinCompressSizeBytes(ctx, configs);
  if (a.err) return a.err;
  // The default applies only when the setting is absent. An explicit 0 counts as found and is
  // kept, not turned into 10240.
  cfg.RequestMinCompressSizeBytes = a.found ? a.value : 10240;
  return {};
}
Error resolveAccountIDEndpointMode(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto a = getAccountIDEndpointMode(ctx, configs);
  if (a.err) return a.err;
  cfg.AccountIDEndpointMode_ = a.found ? a.value : "preferred";
  return {};
}
Error resolveRequestChecksumCalculation(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto a = getRequestChecksumCalculation(ctx, configs);
  if (a.err) return a.err;
  cfg.RequestChecksumCalculation_ = a.found ? a.value : zel::RequestChecksumCalculation::WhenSupported;
  return {};
}
Error resolveResponseChecksumValidation(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto a = getResponseChecksumValidation(ctx, configs);
  if (a.err) return a.err;
  cfg.ResponseChecksumValidation_ = a.found ? a.value : zel::ResponseChecksumValidation::WhenSupported;
  return {};
}
Error resolveInterceptors(const ContextPtr&, zel::Config& cfg, const Configs& configs) {
  for (const auto& s : configs) {
    // Each options source overwrites the previous one's list, so the last one in configs wins and
    // lists are not merged.
    if (auto o = std::dynamic_pointer_cast<const LoadOptions>(s)) cfg.Interceptors = o->Interceptors.Copy();
  }
  return {};
}
Error resolveAuthSchemePreference(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto a = getAuthSchemePreference(ctx, configs);
  if (a.found) cfg.AuthSchemePreference = a.value;
  return {};
}
Error resolveServiceOptions(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  ASK(getServiceOptions, cfg.ServiceOptions);
  return {};
}
Error resolveRestrictFilePermissions(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto a = getRestrictFilePermissions(ctx, configs);
  if (a.err) return a.err;
  cfg.RestrictFilePermissions_ = a.found ? a.value : "user_read_write";
  return {};
}

#undef ASK

}  // namespace

Error resolveDefaultZELConfig(const ContextPtr&, zel::Config& cfg, const Configs& configs) {
  // The whole record is replaced, so this has to run before every other resolver; placed later, it
  // would wipe out the fields they had filled.
  cfg = zel::Config{};
  cfg.ConfigSources = AsAny(configs);
  cfg.Logger = wexby::logging::NewStandardLogger(std::cerr);
  return {};
}

// Puts the certificates of a custom bundle into the HTTP client's transport options. Without a
// bundle the client is left as it was, possibly null. It must follow resolveHTTPClient, since it
// extends the client chosen there and creates one only if there is none.
Error resolveCustomCABundle(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto a = getCustomCABundle(ctx, configs);
  if (a.err) return a.err;
  if (!a.found) return {};
  if (!cfg.HTTPClient) cfg.HTTPClient = zh::NewBuildableClient();
  auto* bc = dynamic_cast<zh::BuildableClient*>(cfg.HTTPClient.get());
  if (!bc) {
    // typeid applied to a reference to a polymorphic object yields its dynamic type, so the
    // message names the concrete client class, not the interface.
    const auto& c = *cfg.HTTPClient;
    return Errorf("unable to add custom RootCAs HTTPClient, has no WithTransportOptions, %s", typeName(typeid(c)));
  }
  Error reported;
  ReaderPtr bundle = a.value;
  // The callback captures locals by reference and hands its failure back through reported, so the
  // code counts on it having run by the time WithTransportOptions returns.
  auto next = bc->WithTransportOptions({[&](wexby::transport::http::CurlClientOptions& t) {
    // Giving the option an empty string first lets the certificates be appended, and any roots
    // already set in the transport are kept.
    if (!t.RootCAsPEM) t.RootCAsPEM = std::string();
    std::string bytes;
    bool readFailed = false;
    if (bundle) {
      bytes.assign(std::istreambuf_iterator<char>(*bundle), std::istreambuf_iterator<char>());
      readFailed = bundle->bad();
    }
    int added = 0;
    std::string certs = parsePEMCertificates(bytes, added);
    *t.RootCAsPEM += certs;
    // The count is tested first, so a stream that breaks before yielding one certificate gives the
    // load message. The read message appears only when some certificates were parsed before the
    // stream went bad.
    if (added == 0) reported = Error::New("failed to load custom CA bundle PEM file");
    else if (readFailed) reported = Error::New("failed to read custom CA bundle PEM file");
  }});
  if (reported) return reported;
  cfg.HTTPClient = next;
  return {};
}

namespace {
// The provider behind the bearer-token cache, with its defaults.
kestrix::Result<wexby::auth::bearer::TokenProviderPtr> wrapWithBearerAuthTokenCache(const ContextPtr& ctx, const Configs& configs,
                                                                                    wexby::auth::bearer::TokenProviderPtr p) {
  // Wrapping a cache in a second cache is avoided, and in that case the cache options from the
  // sources are not consulted.
  if (std::dynamic_pointer_cast<wexby::auth::bearer::TokenCache>(p)) return p;
  auto o = getBearerAuthTokenCacheOptions(ctx, configs);
  if (o.err) return o.err;
  std::vector<std::function<void(wexby::auth::bearer::TokenCacheOptions&)>> fns{[](wexby::auth::bearer::TokenCacheOptions& c) {
    c.RefreshBeforeExpires = std::chrono::minutes(5);
    c.RetrieveBearerTokenTimeout = std::chrono::seconds(30);
  }};
  // The caller's function goes after the defaults, so that it can change one of them and leave the
  // other standing.
  if (o.found) fns.push_back(o.value);
  return wexby::auth::bearer::TokenProviderPtr(wexby::auth::bearer::NewTokenCache(std::move(p), fns));
}
}  // namespace

// A provider from the sources comes first, then the SSO session of the shared configuration. With
// neither, the provider stays unset and that is no error.
Error resolveBearerAuthToken(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto a = getBearerAuthTokenProvider(ctx, configs);
  if (a.err) return a.err;
  if (a.found) {
    ASSIGN_OR_RETURN(cfg.BearerAuthTokenProvider, wrapWithBearerAuthTokenCache(ctx, configs, a.value));
    return {};
  }
  auto split = getZELConfigSources(configs);
  if (!split.shared || !split.shared->SSOSession) return {};
  auto path = zel::credentials::ssocreds::StandardCachedTokenFilepath(split.shared->SSOSession->Name);
  if (!path) return Errorf("failed to get SSOTokenProvider's cache path, %w", path.error());
  // The token client is made from a copy of the record, so it works with the region and HTTP
  // client that earlier resolvers stored.
  auto tokens = zel::credentials::ssocreds::NewSSOTokenProvider(zel::service::ssooidc::NewFromConfig(cfg.Copy()), *path);
  ASSIGN_OR_RETURN(cfg.BearerAuthTokenProvider, wrapWithBearerAuthTokenCache(ctx, configs, tokens));
  return {};
}

kestrix::Result<zel::RuntimeEnvironment> resolveDefaultsModeRuntimeEnvironment(const ContextPtr& ctx, const EnvConfig& env,
                                                                               const RegionClientPtr& client) {
  Error err;
  std::string region;
  if (client) {
    auto r = client->GetRegion(ctx);
    // A failed region lookup is only remembered. With a live context the function still succeeds
    // and leaves the metadata region empty.
    if (r.ok()) region = *r;
    else err = r.error();
  }
  // An ended context is the one condition that fails here, and the lookup's own error is preferred
  // to the context's as it tells more.
  if (ctx && ctx->Done()) return err ? err : ctx->Err();
  zel::RuntimeEnvironment out;
  out.EnvironmentIdentifier = zel::internal::sdk::Getenv(ctx, "ZEL_EXECUTION_ENV");
  out.Region = env.Region;
  out.KRVInstanceMetadataRegion = region;
  return out;
}

const std::vector<Resolver>& defaultResolvers() {
  // Built once, on first use. Positions carry meaning: the reset is at index 0, the CA bundle
  // follows the HTTP client, and the three region steps precede defaults mode, credentials and
  // bearer token.
  static const std::vector<Resolver> r = {
      resolveDefaultZELConfig, resolveLogger, resolveClientLogMode, resolveHTTPClient, resolveCustomCABundle,
      resolveEndpointResolver, resolveEndpointResolverWithOptions, resolveRetryer, resolveRegion, resolveKRVIMDSRegion,
      resolveDefaultRegion, resolveAPIOptions, resolveDefaultsModeOptions, resolveCredentials, resolveBearerAuthToken,
      resolveAppID, resolveBaseEndpoint, resolveDisableRequestCompression, resolveRequestMinCompressSizeBytes,
      resolveAccountIDEndpointMode, resolveRequestChecksumCalculation, resolveResponseChecksumValidation, resolveInterceptors,
      resolveAuthSchemePreference, resolveServiceOptions, resolveRestrictFilePermissions};
  return r;
}

std::vector<Loader> resolveConfigLoaders(const ContextPtr& ctx, const LoadOptions& options) {
  std::vector<Loader> out{loadEnvConfig};
  // Asking for a profile by ZEL_PROFILE or by option makes a missing profile an error; otherwise
  // the tolerant loader is used. The environment loader comes first, so its source is in the list
  // when the shared one runs.
  if (!zel::internal::sdk::Getenv(ctx, "ZEL_PROFILE").empty() || !options.SharedConfigProfile.empty()) out.push_back(loadSharedConfig);
  else out.push_back(loadSharedConfigIgnoreNotExist);
  return out;
}

// configs is taken by value, so a failing loader leaves a caller's own list as it was. Each new
// source is visible to the loaders after it.
kestrix::Result<Configs> AppendFromLoaders(const ContextPtr& ctx, Configs configs, const std::vector<Loader>& loaders) {
  for (const auto& l : loaders) {
    ASSIGN_OR_RETURN(ConfigSourcePtr s, l(ctx, configs));
    configs.push_back(std::move(s));
  }
  return configs;
}

kestrix::Result<zel::Config> ResolveZELConfig(const ContextPtr& ctx, const Configs& configs, const std::vector<Resolver>& resolvers) {
  zel::Config cfg;
  for (const auto& r : resolvers) RETURN_IF_ERROR(r(ctx, cfg, configs));
  return cfg;
}

kestrix::Result<zel::Config> LoadDefaultConfig(const ContextPtr& in, const std::vector<LoadOptionsFunc>& optFns) {
  ContextPtr ctx = in ? in : kestrix::Context::Background();
  LoadOptions options;
  // A failing option function returns here, before a loader has read anything. Later functions see
  // the changes of earlier ones.
  for (const auto& f : optFns) RETURN_IF_ERROR(f(options));
  Configs configs{std::make_shared<LoadOptions>(options)};
  ASSIGN_OR_RETURN(configs, AppendFromLoaders(ctx, std::move(configs), resolveConfigLoaders(ctx, options)));
  return ResolveZELConfig(ctx, configs, defaultResolvers());
}

}  // namespace zel::config
