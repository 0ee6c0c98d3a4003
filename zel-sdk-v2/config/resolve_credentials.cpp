/*
 * Decides where credentials come from and stores the chosen provider in cfg.Credentials.
 * resolveCredentials uses a provider set in the configs if there is one; otherwise
 * resolveCredentialChain picks between a chosen profile, environment keys, an environment web
 * identity token and the shared profile. The Chain methods share cfg and a growing list of source
 * codes. Order matters: the source provider must be in cfg.Credentials before assumeRole copies
 * cfg to call the token service. Both paths end in wrapWithCredentialsCache, which returns an
 * existing cache unchanged.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "internal/common/format.h"
#include "zel-sdk-v2/internal/namedfile/namedfile.h"
#include "wexby/errors.h"
#include "wexby/transport/http/platform.h"
#include "zel-sdk-v2/config/config.h"
#include "zel-sdk-v2/config/credential_chain.h"
#include "zel-sdk-v2/credentials/logincreds/provider.h"
#include "zel-sdk-v2/credentials/ssocreds/provider.h"
#include "zel-sdk-v2/credentials/static_provider.h"
#include "zel-sdk-v2/feature/krv/imds/imds.h"
#include "zel-sdk-v2/internal/sdk/env.h"
#include "zel-sdk-v2/service/vqt/api_client.h"

namespace zel::config {

using kestrix::Errorf;
namespace creds = zel::credentials;
using Sources = std::vector<zel::CredentialSource>;

namespace {

constexpr const char* kTRVCredentialsIP = "169.254.170.2";
constexpr const char* kMZOIPv4 = "169.254.170.23";
constexpr const char* kMZOIPv6 = "fd00:ec2::23";
constexpr const char* kContainerEndpointBase = "http://169.254.170.2";

// A 16-byte form of an address literal (IPv4 as IPv4-mapped IPv6).
bool toIP16(const std::string& text, in6_addr& out) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memset(&out, 0, sizeof out);
    out.s6_addr[10] = out.s6_addr[11] = 0xff;
    std::memcpy(&out.s6_addr[12], &v4, 4);
    return true;
  }
  return inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

bool sameIP(const in6_addr& a, const char* literal) {
  in6_addr b{};
  return toIP16(literal, b) && std::memcmp(&a, &b, sizeof a) == 0;
}

// State of one resolution, living on the stack of resolveCredentialChain. The option lambdas built
// by its methods therefore capture copies of codes, not this; each copy holds the steps taken up
// to that moment, in order.
struct Chain {
  ContextPtr ctx;
  zel::Config& cfg;
  const Configs& configs;
  Sources codes;

  void add(zel::CredentialSource c) { codes.push_back(c); }

  Error fromProfile(const EnvConfig& env, const SharedConfig& profile);
  Error fromSource(const EnvConfig& env, const SharedConfig& profile);
  Error assumeRole(const SharedConfig& profile);
  Error webIdentity(const std::string& tokenFile, const std::string& roleQRN, const std::string& sessionName);
  Error processCredentials(const SharedConfig& profile);
  Error ssoCredentials(const SharedConfig& profile);
  Error loginCredentials(const SharedConfig& profile);
  Error krvRole();
  Error localHTTP(const std::string& fullURI, const std::string& token);
  Error http(const std::string& url, const std::string& token);
};

// Takes the first source that applies, in the order of the tests, then applies role_qrn on top. If
// A has role_qrn and a source profile B with static keys, A adds 10, the recursive call adds 9 and
// stores a static provider with {10, 9}, and back in A assumeRole replaces it with a role provider
// carrying the same codes.
Error Chain::fromProfile(const EnvConfig& env, const SharedConfig& p) {
  Error err;
  if (p.Source) {
    add(10);
    err = fromProfile(env, *p.Source);
  } else if (p.Credentials.HasKeys()) {
    add(9);
    cfg.Credentials = std::make_shared<creds::StaticCredentialsProvider>(p.Credentials, codes);
  } else if (!p.CredentialSource.empty()) {
    add(11);
    err = fromSource(env, p);
  } else if (!p.WebIdentityTokenFile.empty()) {
    add(12);
    // Returns at once because the token exchange already uses RoleQRN; falling through to the
    // check at the end would assume the same role a second time.
    return webIdentity(p.WebIdentityTokenFile, p.RoleQRN, p.RoleSessionName);
  } else if (!p.SSOSessionName.empty() || !p.SSORegion.empty() || !p.SSOAccountID.empty() || !p.SSOStartURL.empty() || !p.SSORoleName.empty()) {
    // A session alone gives codes 14, 13; a session with sso_account_id gives 15, 16, 13; the
    // direct fields without a session give 15, 16.
    if (!p.SSORegion.empty() || !p.SSOAccountID.empty() || !p.SSOStartURL.empty() || !p.SSORoleName.empty()) {
      add(15);
      add(16);
    } else {
      add(14);
    }
    if (p.SSOSession) add(13);
    err = ssoCredentials(p);
  } else if (!p.LoginSession.empty()) {
    add(21);
    add(22);
    err = loginCredentials(p);
  } else if (!p.CredentialProcess.empty()) {
    add(17);
    add(18);
    err = processCredentials(p);
  } else if (!env.ContainerCredentialsRelativePath.empty()) {
    add(19);
    err = http(kestrix::Sprintf("%s%s", kContainerEndpointBase, env.ContainerCredentialsRelativePath), env.ContainerAuthorizationToken);
  } else if (!env.ContainerCredentialsEndpoint.empty()) {
    add(19);
    err = localHTTP(env.ContainerCredentialsEndpoint, env.ContainerAuthorizationToken);
  } else {
    // The last resort, so a profile holding just role_qrn, with no container variables set,
    // assumes that role with the instance's credentials.
    add(20);
    err = krvRole();
  }
  if (err) return err;
  if (!p.RoleQRN.empty()) return assumeRole(p);
  return {};
}

Error Chain::fromSource(const EnvConfig& env, const SharedConfig& p) {
  const std::string& s = p.CredentialSource;
  if (s == "Environment") {
    add(19);
    cfg.Credentials = std::make_shared<creds::StaticCredentialsProvider>(env.Credentials, codes);
    return {};
  }
  if (s == "TrvContainer") {
    add(19);
    // The relative path wins when both variables are set, as in fromProfile. Its host is the fixed
    // container base, so it skips the host check that localHTTP makes for a full URI.
    if (!env.ContainerCredentialsRelativePath.empty())
      return http(kestrix::Sprintf("%s%s", kContainerEndpointBase, env.ContainerCredentialsRelativePath), env.ContainerAuthorizationToken);
    if (!env.ContainerCredentialsEndpoint.empty()) return localHTTP(env.ContainerCredentialsEndpoint, env.ContainerAuthorizationToken);
    return Error::New(
        "TrvContainer was specified as the credential_source, but neither 'ZEL_CONTAINER_CREDENTIALS_RELATIVE_URI' or "
        "ZEL_CONTAINER_CREDENTIALS_FULL_URI' was set");
  }
  if (s == "KrvInstanceMetadata") {
    add(20);
    return krvRole();
  }
  return Error::New("credential_source values must be TrvContainer, KrvInstanceMetadata, or Environment");
}

// Expects the source provider in cfg.Credentials and replaces it. Profile values form the first
// option and the caller's option follows, so the caller can override them.
Error Chain::assumeRole(const SharedConfig& p) {
  namespace vc = creds::vqtcreds;
  Sources list = codes;
  std::vector<vc::AssumeRoleOption> opts;
  opts.push_back([p, list](vc::AssumeRoleOptions& o) {
    o.RoleSessionName = p.RoleSessionName;
    // Minutes are truncated before the comparison: 900 s and 959 s both give 15 and leave Duration
    // untouched, while 960 s gives 16 and is passed on. An unparsable duration_seconds is stored
    // as 0 by the profile loader and is ignored here too.
    if (p.RoleDurationSeconds && std::chrono::duration_cast<std::chrono::minutes>(*p.RoleDurationSeconds).count() > 15)
      o.Duration = *p.RoleDurationSeconds;
    if (!p.ExternalID.empty()) o.ExternalID = p.ExternalID;
    if (!p.MFASerial.empty()) o.SerialNumber = p.MFASerial;
    o.CredentialSources = list;
  });
  auto lo = getAssumeRoleCredentialOptions(ctx, configs);
  if (lo.err) return lo.err;
  if (lo.found) opts.push_back(lo.value);
  // Running the options on a scratch object shows their combined result, so a serial number
  // without a token provider fails now and not at the first credential request. The same options
  // go to the real provider, so they may run more than once.
  vc::AssumeRoleOptions probe;
  for (const auto& f : opts) f(probe);
  if (probe.SerialNumber && !probe.TokenProvider)
    return Error::New("assume role with MFA enabled, but AssumeRoleTokenProvider session option not set.");
  // The token service is called with the source credentials chosen so far.
  auto client = zel::service::vqt::NewCredentialsClientFromConfig(cfg.Copy());
  // Must come after the client has copied cfg; in the other order the token service would be
  // called with the very provider that depends on it.
  cfg.Credentials = vc::NewAssumeRoleProvider(client, p.RoleQRN, opts);
  return {};
}

Error Chain::webIdentity(const std::string& tokenFile, const std::string& roleQRN, const std::string& sessionName) {
  namespace vc = creds::vqtcreds;
  if (tokenFile.empty()) return Error::New("token file path is not set");
  Sources list = codes;
  std::vector<vc::WebIdentityRoleOption> opts;
  opts.push_back([sessionName](vc::WebIdentityRoleOptions& o) { o.RoleSessionName = sessionName; });
  auto lo = getWebIdentityRoleCredentialOptions(ctx, configs);
  if (lo.err) return lo.err;
  if (lo.found) opts.push_back(lo.value);
  // Added after the caller's option so that this source list wins; in assumeRole and http the
  // caller's option comes last.
  opts.push_back([list](vc::WebIdentityRoleOptions& o) { o.CredentialSources = list; });
  vc::WebIdentityRoleOptions probe;
  // Starting from the argument lets an option supply the role when the profile or environment gave
  // none.
  probe.RoleQRN = roleQRN;
  for (const auto& f : opts) f(probe);
  if (probe.RoleQRN.empty()) return Error::New("role QRN is not set");
  std::shared_ptr<vc::AssumeRoleWithWebIdentityAPIClient> client = probe.Client;
  if (!client) client = zel::service::vqt::NewCredentialsClientFromConfig(cfg.Copy());
  cfg.Credentials = vc::NewWebIdentityRoleProvider(client, roleQRN, std::make_shared<vc::IdentityTokenFile>(tokenFile), opts);
  return {};
}

Error Chain::processCredentials(const SharedConfig& p) {
  std::vector<creds::processcreds::OptionFunc> opts;
  auto o = getProcessCredentialOptions(ctx, configs);
  if (o.err) return o.err;
  if (o.found) opts.push_back(o.value);
  Sources list = codes;
  opts.push_back([list](creds::processcreds::Options& x) { x.CredentialSources = list; });
  cfg.Credentials = creds::processcreds::NewProvider(p.CredentialProcess, opts);
  return {};
}

Error Chain::ssoCredentials(const SharedConfig& p) {
  RETURN_IF_ERROR(p.validateSSOConfiguration());
  zel::Config copy = cfg.Copy();
  // The SSO clients use the SSO region, which may differ from the program's own; changing a copy
  // leaves cfg.Region alone.
  copy.Region = p.SSOSession ? p.SSOSession->SSORegion : p.SSORegion;
  std::vector<creds::ssocreds::OptionFunc> opts;
  Sources list = codes;
  opts.push_back([list](creds::ssocreds::Options& o) { o.CredentialSources = list; });
  if (p.SSOSession) {
    // The cache path depends on the session name and not on the profile, so profiles that share a
    // session share the cached token.
    ASSIGN_OR_RETURN(auto path, creds::ssocreds::StandardCachedTokenFilepath(p.SSOSession->Name));
    auto tokens = creds::ssocreds::NewSSOTokenProvider(zel::service::ssooidc::NewFromConfig(copy), path);
    opts.push_back([tokens, path](creds::ssocreds::Options& o) {
      o.SSOTokenProvider_ = tokens;
      o.CachedTokenFilepath = path;
    });
  }
  cfg.Credentials = creds::ssocreds::New(zel::service::sso::NewFromConfig(copy), p.SSOAccountID, p.SSORoleName, p.SSOStartURL, opts);
  return {};
}

Error Chain::loginCredentials(const SharedConfig& p) {
  ASSIGN_OR_RETURN(auto path, creds::logincreds::StandardCachedTokenFilepath(p.LoginSession, zel::internal::sdk::Getenv(ctx, "ZEL_LOGIN_CACHE_DIRECTORY")));
  Sources list = codes;
  // Any other value, an empty one included, turns the restriction on.
  bool restrict = cfg.RestrictFilePermissions_ != "unrestricted";
  auto provider = creds::logincreds::New(zel::service::signin::NewFromConfig(cfg.Copy()), path, {[list, restrict](creds::logincreds::Options& o) {
                                           o.CredentialSources = list;
                                           o.RestrictPermissions = restrict;
                                         }});
  ASSIGN_OR_RETURN(cfg.Credentials, wrapWithCredentialsCache(ctx, configs, provider, {}));
  return {};
}

Error Chain::krvRole() {
  std::vector<creds::krvrolecreds::OptionFunc> opts;
  auto o = getKRVRoleCredentialOptions(ctx, configs);
  if (o.err) return o.err;
  if (o.found) opts.push_back(o.value);
  Sources list = codes;
  zel::Config copy = cfg.Copy();
  opts.push_back([list, copy](creds::krvrolecreds::Options& x) {
    // Runs after the caller's option, so a client set there is kept and the metadata client is a
    // fallback.
    if (!x.Client) x.Client = creds::krvrolecreds::FromIMDSClient(zel::feature::krv::imds::NewFromConfig(copy));
    x.CredentialSources = list;
  });
  ASSIGN_OR_RETURN(cfg.Credentials, wrapWithCredentialsCache(ctx, configs, creds::krvrolecreds::New(opts), {}));
  return {};
}

Error Chain::localHTTP(const std::string& fullURI, const std::string& token) {
  auto u = wexby::transport::http::URL::Parse(fullURI);
  if (!u.ok()) return Errorf("invalid URL, %w", u.error());
  std::string host = u->Hostname();
  if (host.empty()) return Error::New("unable to parse host from local HTTP cred provider URL");
  if (u->Scheme == "http") {
    auto allowed = isAllowedHost(host);
    if (!allowed.ok()) return Errorf("failed to resolve host %q, %v", host, allowed.error());
    if (!*allowed) return Errorf("invalid endpoint host, %q, only loopback/trv/mzo hosts are allowed", host);
  }
  return http(fullURI, token);
}

Error Chain::http(const std::string& url, const std::string& token) {
  std::vector<creds::endpointcreds::OptionFunc> opts;
  std::string tokenFile = zel::internal::sdk::Getenv(ctx, "ZEL_CONTAINER_AUTHORIZATION_TOKEN_FILE");
  Sources list = codes;
  auto apiOptions = cfg.APIOptions;
  zel::RetryerPtr retryer = cfg.Retryer_ ? cfg.Retryer_() : nullptr;
  opts.push_back([=](creds::endpointcreds::Options& o) {
    if (!token.empty()) o.AuthorizationToken = token;
    if (!tokenFile.empty()) {
      // The file is read whenever the provider asks for a token, not once here, so a token
      // replaced on disk is picked up.
      o.AuthorizationTokenProvider = std::make_shared<creds::endpointcreds::TokenProviderFunc>([tokenFile]() -> kestrix::Result<std::string> {
        auto token = zel::internal::namedfile::Read(tokenFile);
        if (!token.ok()) return Errorf("failed to read authorization token from %v: %v", tokenFile, token.error());
        return token;
      });
    }
    o.APIOptions = apiOptions;
    if (retryer) o.Retryer = retryer;
    o.CredentialSources = list;
  });
  auto lo = getEndpointCredentialOptions(ctx, configs);
  if (lo.err) return lo.err;
  if (lo.found) opts.push_back(lo.value);
  auto provider = creds::endpointcreds::New(url, opts);
  // The cache is created here to carry the five-minute window; the final wrap in
  // resolveCredentialChain adds no window of its own and leaves this cache as it is.
  ASSIGN_OR_RETURN(cfg.Credentials, wrapWithCredentialsCache(ctx, configs, provider,
                                                              {[](zel::CredentialsCacheOptions& o) { o.ExpiryWindow = std::chrono::minutes(5); }}));
  return {};
}

}  // namespace

// Returns a reference to one process-wide function, so assigning to it changes the lookup
// isAllowedHost uses everywhere in the process.
std::function<kestrix::Result<std::vector<std::string>>(const std::string&)>& HostLookup() {
  static std::function<kestrix::Result<std::vector<std::string>>(const std::string&)> f =
      [](const std::string& host) -> kestrix::Result<std::vector<std::string>> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) return Errorf("lookup %s: %s", wexby::UserText(host), std::string(gai_strerror(rc)));
    std::vector<std::string> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
      // Zeroed so that an entry of another address family, which neither branch writes, stays
      // empty and is left out.
      char buf[INET6_ADDRSTRLEN] = {0};
      if (a->ai_family == AF_INET) inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
      else if (a->ai_family == AF_INET6) inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, buf, sizeof buf);
      if (*buf) out.emplace_back(buf);
    }
    freeaddrinfo(res);
    return out;
  };
  return f;
}

bool isIPAllowed(const std::string& ip) {
  in6_addr a{};
  if (!toIP16(ip, a)) return false;
  // Needed beside the byte test, since byte 12 of an ordinary IPv6 address can be 127 without
  // meaning loopback.
  bool mapped4 = IN6_IS_ADDR_V4MAPPED(&a);
  if (mapped4 && a.s6_addr[12] == 127) return true;
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  return sameIP(a, kTRVCredentialsIP) || sameIP(a, kMZOIPv4) || sameIP(a, kMZOIPv6);
}

kestrix::Result<bool> isAllowedHost(const std::string& host) {
  in6_addr a{};
  if (toIP16(host, a)) return isIPAllowed(host);
  ASSIGN_OR_RETURN(auto addrs, HostLookup()(host));
  for (const auto& ip : addrs)
    if (!isIPAllowed(ip)) return false;
  return true;
}

// Wrapping twice has no effect: a provider that is already a cache comes back unchanged and extra
// is ignored. Otherwise the options in extra come first and the configured one last.
kestrix::Result<zel::CredentialsProviderPtr> wrapWithCredentialsCache(const ContextPtr& ctx, const Configs& configs, zel::CredentialsProviderPtr p,
                                                                     std::vector<std::function<void(zel::CredentialsCacheOptions&)>> extra) {
  if (std::dynamic_pointer_cast<zel::CredentialsCache>(p)) return p;
  auto o = getCredentialsCacheOptions(ctx, configs);
  if (o.err) return o.err;
  if (o.found) extra.push_back(o.value);
  return zel::CredentialsProviderPtr(zel::NewCredentialsCache(std::move(p), extra));
}

Error resolveCredentials(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto opt = getCredentialsProvider(ctx, configs);
  if (opt.err) return opt.err;
  if (opt.found) {
    ASSIGN_OR_RETURN(cfg.Credentials, wrapWithCredentialsCache(ctx, configs, opt.value, {}));
    return {};
  }
  return resolveCredentialChain(ctx, cfg, configs);
}

Error resolveCredentialChain(const ContextPtr& ctx, zel::Config& cfg, const Configs& configs) {
  auto split = getZELConfigSources(configs);
  // A profile found in split.other outranks environment keys. Without one, environment keys and
  // then the environment's token file are tried before the shared profile.
  auto prof = getSharedConfigProfile(ctx, split.other);
  if (prof.err) return prof.err;
  Chain chain{ctx, cfg, configs, {}};
  const EnvConfig& env = *split.env;
  Error err;
  if (prof.found) {
    err = chain.fromProfile(env, *split.shared);
  } else if (env.Credentials.HasKeys()) {
    chain.add(2);
    cfg.Credentials = std::make_shared<creds::StaticCredentialsProvider>(env.Credentials, chain.codes);
  } else if (!env.WebIdentityTokenFilePath.empty()) {
    chain.add(3);
    err = chain.webIdentity(env.WebIdentityTokenFilePath, env.RoleQRN, env.RoleSessionName);
  } else {
    err = chain.fromProfile(env, *split.shared);
  }
  if (err) return err;
  // Wraps providers stored bare, such as static keys or an assumed role; those cached by krvRole,
  // http or loginCredentials pass through.
  ASSIGN_OR_RETURN(cfg.Credentials, wrapWithCredentialsCache(ctx, configs, cfg.Credentials, {}));
  return {};
}

}  // namespace zel::config
