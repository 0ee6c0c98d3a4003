/*
 * Makes one call with a single sign-on, token or sign-in client and prints a short outcome.
 * RunIdentityProbe picks the branch by command, builds the client from the shared options, copies
 * the command-line values into the input and sends any failure through report. Each handled
 * command returns 0 or 1, which leaves -1 free to tell the caller to look elsewhere.
 */
#include "zel-sdk-v2/testkit/probe_identity.h"

#include <iostream>

#include "wexby/errors.h"
#include "zel-sdk-v2/credentials/logincreds/provider.h"
#include "zel-sdk-v2/service/signin/api_client.h"
#include "zel-sdk-v2/service/sso/api_client.h"
#include "zel-sdk-v2/service/ssooidc/api_client.h"
#include "zel-sdk-v2/zel/credentials.h"

namespace zel::testkit {

namespace {

namespace frame = zel::internal::serviceframe;

// Credentials are set only when --access-key is present; otherwise that option keeps its default.
// No timeout is read here, so --timeout-ms has no effect on these commands.
frame::Options options(const std::string& url, std::map<std::string, std::string>& opt) {
  frame::Options o;
  o.Region = opt.count("region") ? opt["region"] : "us-east-1";
  o.BaseEndpoint = url;
  if (opt.count("access-key"))
    o.Credentials = std::make_shared<zel::StaticCredentialsProvider>(zel::Credentials{opt["access-key"], opt["secret-key"], opt["session-token"]});
  return o;
}

// Keeps an option that was not given apart from an empty one, so a member the user left out stays
// unset in the input.
std::optional<std::string> text(std::map<std::string, std::string>& opt, const std::string& name) {
  if (!opt.count(name)) return std::nullopt;
  return opt[name];
}

// The searches are independent, so one error can print several lines: a refused token request
// shows its code and then its OAuth error. The fixed 1 lets callers return the result directly.
int report(const kestrix::Error& e) {
  std::cout << "error: " << e.Message() << "\n";
  if (auto api = wexby::Find<wexby::APIError>(e)) std::cout << "code: " << api->ErrorCode() << "\n";
  if (auto g = wexby::Find<zel::service::ssooidc::types::OIDCError>(e)) std::cout << "error_: " << g->Error_.value_or("") << "\n";
  if (auto s = wexby::Find<zel::service::signin::types::OAuth2Error>(e)) std::cout << "error_: " << s->Error_ << "\n";
  return 1;
}

}  // namespace

int RunIdentityProbe(const std::string& cmd, const std::string& url, std::map<std::string, std::string>& opt) {
  if (cmd == "portal-credentials") {
    auto c = zel::service::sso::New(options(url, opt));
    // Filled by position, so the values must stay in the order in which the input declares its
    // members.
    zel::service::sso::GetRoleCredentialsInput in{text(opt, "token"), text(opt, "account"), text(opt, "role")};
    auto out = c->GetRoleCredentials(nullptr, &in);
    if (!out) return report(out.error());
    // A reply without credentials still counts as a successful call, with status 0.
    if (!out->RoleCredentials) std::cout << "ok: no role credentials\n";
    else std::cout << "ok: " << out->RoleCredentials->AccessKeyId.value_or("") << " expires " << out->RoleCredentials->Expiration << "\n";
    return 0;
  }
  if (cmd == "oidc-token" || cmd == "oidc-duv") {
    auto c = zel::service::ssooidc::New(options(url, opt));
    if (cmd == "oidc-duv") {
      zel::service::ssooidc::CreateTokenWithDUVInput in;
      in.ClientId = text(opt, "client-id");
      in.GrantType = text(opt, "grant-type");
      in.Assertion = text(opt, "assertion");
      auto out = c->CreateTokenWithDUV(nullptr, &in);
      if (!out) return report(out.error());
      std::cout << "ok: expires in " << out->ExpiresIn << " s\n";
      return 0;
    }
    zel::service::ssooidc::CreateTokenInput in;
    in.ClientId = text(opt, "client-id");
    in.ClientSecret = text(opt, "client-secret");
    in.GrantType = text(opt, "grant-type");
    in.RefreshToken = text(opt, "refresh-token");
    auto out = c->CreateToken(nullptr, &in);
    if (!out) return report(out.error());
    std::cout << "ok: expires in " << out->ExpiresIn << " s\n";
    return 0;
  }
  if (cmd == "signin-token") {
    auto c = zel::service::signin::New(options(url, opt));
    zel::service::signin::CreateOAuth2TokenInput in;
    // TokenInput is optional and has to hold a value before its members can be assigned.
    in.TokenInput = zel::service::signin::types::CreateOAuth2TokenRequestBody{};
    in.TokenInput->ClientId = text(opt, "client-id");
    in.TokenInput->GrantType = text(opt, "grant-type");
    in.TokenInput->RefreshToken = text(opt, "refresh-token");
    auto out = c->CreateOAuth2Token(nullptr, &in);
    if (!out) return report(out.error());
    // Both the output and the lifetime inside it may be absent; either case prints 0.
    std::cout << "ok: expires in " << (out->TokenOutput ? out->TokenOutput->ExpiresIn.value_or(0) : 0) << " s\n";
    return 0;
  }
  if (cmd == "login") {
    auto p = zel::credentials::logincreds::New(zel::service::signin::New(options(url, opt)), opt["cache"],
                                                {[](zel::credentials::logincreds::Options& o) { o.RestrictPermissions = true; }});
    auto creds = p->Retrieve(nullptr);
    if (!creds) return report(creds.error());
    // Only the key ID and the account are shown, not the secret or the session token.
    std::cout << "ok: credentials of " << creds->AccessKeyID << " for account " << creds->AccountID << "\n";
    return 0;
  }
  return -1;
}

}  // namespace zel::testkit
