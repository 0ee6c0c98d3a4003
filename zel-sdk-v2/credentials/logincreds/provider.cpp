#include "zel-sdk-v2/credentials/logincreds/provider.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "zel-sdk-v2/internal/namedfile/namedfile.h"
#include "internal/common/hash.h"
#include "wexby/errors.h"
#include "wexby/time/time.h"
#include "wexby/transport/http/platform.h"
#include "zel-sdk-v2/credentials/logincreds/dpop.h"
#include "zel-sdk-v2/internal/cachefile/cachefile.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"
#include "zel-sdk-v2/internal/shareddefaults/shareddefaults.h"

namespace zel::credentials::logincreds {

using kestrix::Errorf;
using json = nlohmann::json;
namespace wm = wexby::middleware;
namespace wh = wexby::transport::http;
namespace signin = zel::service::signin;

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A member by name, an exact match preferred over one in another letter case.
const json* member(const json& obj, const std::string& name) {
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (lower(it.key()) == lower(name)) return &*it;
  return nullptr;
}

Error readText(const json& obj, const std::string& name, std::string& into) {
  const json* v = member(obj, name);
  if (!v || v->is_null()) return Error();
  if (!v->is_string()) return Errorf("json: cannot read %s into the text member %q", std::string(v->type_name()), name);
  into = v->get<std::string>();
  return Error();
}

std::string formatTime(TimePoint t) {
  return wexby::time::FormatDateTime(std::chrono::time_point_cast<wexby::time::TimePoint::duration>(t));
}

std::shared_ptr<wm::FinalizeMiddleware> signDPOP(std::shared_ptr<const loginToken> token) {
  return wm::FinalizeMiddlewareFunc("signDPOP", [token](const ContextPtr& ctx, wm::FinalizeInput in, wm::FinalizeHandler& next) {
    auto req = wh::AsRequest(in.Request);
    if (!req) return wm::StepResult<wm::FinalizeOutput>{{}, {}, Errorf("unexpected transport type %T", wexby::TypeName(in.Request))};
    long long iat = std::chrono::duration_cast<std::chrono::seconds>(zel::internal::sdk::Now().time_since_epoch()).count();
    auto proof = mkdpop(token->DPOPKey, req->url.String(), iat);
    if (!proof) return wm::StepResult<wm::FinalizeOutput>{{}, {}, Errorf("sign dpop: %w", proof.error())};
    req->header.Set("DPoP", *proof);
    return next.Handle(ctx, in);
  });
}

signin::OptionFunc addSignDPOP(std::shared_ptr<const loginToken> token) {
  return signin::WithAPIOptions({[token](wm::Stack& s) -> Error {
    s.Finalize->Add(signDPOP(token), wm::RelativePosition::After);
    return Error();
  }});
}

Error toAccessDeniedError(const signin::types::AccessDeniedException& e, const Error& original) {
  if (e.Error_ == "TOKEN_EXPIRED") return Error::New("login session has expired, please reauthenticate");
  if (e.Error_ == "USER_CREDENTIALS_CHANGED") return Error::New("login session password has changed, please reauthenticate");
  if (e.Error_ == "INSUFFICIENT_PERMISSIONS")
    return Error::New("insufficient permissions, you may be missing permissions for the CreateOAuth2Token action");
  return original;
}

}  // namespace

kestrix::Result<std::string> StandardCachedTokenFilepath(const std::string& session, const std::string& dir0) {
  std::string name = session;
  auto notBlank = [](unsigned char c) { return !std::isspace(c); };
  name.erase(name.begin(), std::find_if(name.begin(), name.end(), notBlank));
  name.erase(std::find_if(name.rbegin(), name.rend(), notBlank).base(), name.end());
  std::string dir = dir0;
  if (dir.empty()) {
    std::string home = zel::internal::shareddefaults::UserHomeDir();
    if (home.empty()) return Error::New("user home dir is blank");
    dir = home + "/.zel/login/cache";
  }
  return (std::filesystem::path(dir) / (kestrix::Hex(kestrix::SHA256(name)) + ".json")).string();
}

kestrix::Result<loginToken> decodeLoginToken(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Error::New("invalid JSON in the login token file");
  if (!doc.is_object()) return Errorf("json: cannot read %s as the login token", std::string(doc.type_name()));
  loginToken t;
  if (const json* at = member(doc, "accessToken"); at && !at->is_null()) {
    if (!at->is_object()) return Errorf("json: cannot read %s as the member %q", std::string(at->type_name()), std::string("accessToken"));
    loginTokenAccessToken a;
    RETURN_IF_ERROR(readText(*at, "accessKeyId", a.AccessKeyID));
    RETURN_IF_ERROR(readText(*at, "secretAccessKey", a.SecretAccessKey));
    RETURN_IF_ERROR(readText(*at, "sessionToken", a.SessionToken));
    RETURN_IF_ERROR(readText(*at, "accountId", a.AccountID));
    std::string when;
    RETURN_IF_ERROR(readText(*at, "expiresAt", when));
    // The zero time (year 1, outside the clock's range) stands for no expiry, as null does.
    if (!when.empty() && when.rfind("0001-01-01T00:00:00", 0) != 0) {
      ASSIGN_OR_RETURN(auto tp, wexby::time::ParseDateTime(when), _ << "parsing time " << kestrix::Quote(when));
      a.ExpiresAt = std::chrono::time_point_cast<TimePoint::duration>(tp);
      a.HasExpiry = true;
    }
    t.AccessToken = a;
  }
  RETURN_IF_ERROR(readText(doc, "tokenType", t.TokenType));
  RETURN_IF_ERROR(readText(doc, "refreshToken", t.RefreshToken));
  RETURN_IF_ERROR(readText(doc, "identityToken", t.IdentityToken));
  RETURN_IF_ERROR(readText(doc, "clientId", t.ClientID));
  RETURN_IF_ERROR(readText(doc, "dpopKey", t.DPOPKey));
  return t;
}

std::string encodeLoginToken(const loginToken& t) {
  nlohmann::ordered_json doc;
  if (t.AccessToken) {
    const auto& a = *t.AccessToken;
    nlohmann::ordered_json at;
    at["accessKeyId"] = a.AccessKeyID;
    at["secretAccessKey"] = a.SecretAccessKey;
    at["sessionToken"] = a.SessionToken;
    at["accountId"] = a.AccountID;
    at["expiresAt"] = a.HasExpiry ? formatTime(a.ExpiresAt) : "0001-01-01T00:00:00Z";
    doc["accessToken"] = at;
  } else {
    doc["accessToken"] = nullptr;
  }
  doc["tokenType"] = t.TokenType;
  doc["refreshToken"] = t.RefreshToken;
  doc["identityToken"] = t.IdentityToken;
  doc["clientId"] = t.ClientID;
  doc["dpopKey"] = t.DPOPKey;
  return zel::internal::cachefile::EscapeHTML(doc.dump());
}

Error loginToken::Validate() const {
  if (!AccessToken) return Error::New("missing accessToken");
  if (AccessToken->AccessKeyID.empty()) return Error::New("missing accessToken.accessKeyId");
  if (AccessToken->SecretAccessKey.empty()) return Error::New("missing accessToken.secretAccessKey");
  if (AccessToken->SessionToken.empty()) return Error::New("missing accessToken.sessionToken");
  if (AccessToken->AccountID.empty()) return Error::New("missing accessToken.accountId");
  if (!AccessToken->HasExpiry) return Error::New("missing accessToken.expiresAt");
  if (ClientID.empty()) return Error::New("missing clientId");
  if (RefreshToken.empty()) return Error::New("missing refreshToken");
  if (DPOPKey.empty()) return Error::New("missing dpopKey");
  return Error();
}

zel::Credentials loginToken::Credentials() const {
  zel::Credentials c;
  c.AccessKeyID = AccessToken->AccessKeyID;
  c.SecretAccessKey = AccessToken->SecretAccessKey;
  c.SessionToken = AccessToken->SessionToken;
  c.Source = "LoginProvider";
  c.CanExpire = true;
  c.Expires = AccessToken->ExpiresAt;
  c.AccountID = AccessToken->AccountID;
  return c;
}

std::shared_ptr<Provider> New(std::shared_ptr<const signin::TokenAPIClient> client, const std::string& path, const std::vector<OptionFunc>& optFns) {
  Options o;
  o.Client = std::move(client);
  o.CachedTokenFilepath = path;
  for (const auto& fn : optFns) fn(o);
  return std::make_shared<Provider>(std::move(o));
}

std::vector<zel::CredentialSource> Provider::ProviderSources() const { return options_.CredentialSources.value_or(std::vector<zel::CredentialSource>{22}); }

kestrix::Result<loginToken> Provider::loadToken() const {
  auto text = zel::internal::namedfile::Read(options_.CachedTokenFilepath);
  if (!text.ok()) {
    if (text.error().Is(kestrix::ErrNotExist())) return Error::New("token file not found, please reauthenticate");
    return text.error();
  }
  return decodeLoginToken(*text);
}

Error Provider::saveToken(const loginToken& t) const {
  // The file is replaced whole; an existing file keeps its permission bits.
  mode_t mode = options_.RestrictPermissions ? 0600 : 0666;
  struct stat st {};
  if (::stat(options_.CachedTokenFilepath.c_str(), &st) == 0) mode = st.st_mode & 07777;
  else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  auto failed = zel::internal::cachefile::ReplaceFile(options_.CachedTokenFilepath, encodeLoginToken(t), mode);
  return failed ? failed->cause : Error();
}

kestrix::Result<zel::Credentials> Provider::Retrieve(const ContextPtr& ctx) {
  ASSIGN_OR_RETURN(auto loaded, loadToken(), _ << "load login token");
  loginToken t = loaded;
  RETURN_IF_ERROR(t.Validate()) << "validate login token";
  if (zel::internal::sdk::Now() < t.AccessToken->ExpiresAt) return t.Credentials();

  auto shared = std::make_shared<const loginToken>(t);
  std::vector<signin::OptionFunc> opts{addSignDPOP(shared)};
  opts.insert(opts.end(), options_.ClientOptions.begin(), options_.ClientOptions.end());
  signin::CreateOAuth2TokenInput in;
  in.TokenInput = signin::types::CreateOAuth2TokenRequestBody{};
  in.TokenInput->ClientId = t.ClientID;
  in.TokenInput->GrantType = "refresh_token";
  in.TokenInput->RefreshToken = t.RefreshToken;
  auto out = options_.Client->CreateOAuth2Token(ctx, &in, opts);
  if (!out) {
    if (auto denied = wexby::Find<signin::types::AccessDeniedException>(out.error()))
      return Errorf("create oauth2 token: %w", toAccessDeniedError(*denied, out.error()));
    return Errorf("create oauth2 token: %w", out.error());
  }
  // A partial answer would leave a cache that cannot be refreshed again;
  // the file keeps its old state.
  const auto& body = out->TokenOutput;
  if (!body || !body->AccessToken || !body->AccessToken->AccessKeyId || !body->AccessToken->SecretAccessKey || !body->AccessToken->SessionToken ||
      !body->ExpiresIn || !body->RefreshToken)
    return Errorf("create oauth2 token: %w", Error::New("the sign-in service answered without new credentials, their lifetime or a refresh token"));
  t.AccessToken->AccessKeyID = *body->AccessToken->AccessKeyId;
  t.AccessToken->SecretAccessKey = *body->AccessToken->SecretAccessKey;
  t.AccessToken->SessionToken = *body->AccessToken->SessionToken;
  t.AccessToken->ExpiresAt = zel::internal::sdk::Now() + std::chrono::seconds(*body->ExpiresIn);
  t.RefreshToken = *body->RefreshToken;
  RETURN_IF_ERROR(saveToken(t)) << "save token";
  return t.Credentials();
}

}  // namespace zel::credentials::logincreds
