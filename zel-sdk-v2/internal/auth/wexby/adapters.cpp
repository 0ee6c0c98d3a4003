/*
 * Connects credentials and the version-4 signer to the transport's auth interfaces. GetIdentity
 * wraps retrieved credentials as an identity, and SignRequest later unwraps that identity, checks
 * the signing name, region and keys in that order, and signs the request. Failures come back as
 * errors, and the signer is not called unless the checks pass.
 */
#include "zel-sdk-v2/internal/auth/wexby/adapters.h"

#include "internal/common/format.h"
#include <typeinfo>
#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::internal::auth::wexbyauth {

namespace wh = wexby::transport::http;

kestrix::Result<wexby::auth::IdentityPtr> CredentialsProviderAdapter::GetIdentity(const kestrix::ContextPtr& ctx, wexby::Properties&) {
  // A missing provider is not an error at this point; SignRequest reports absent keys when a
  // request really needs signing.
  if (!Provider) return wexby::auth::IdentityPtr(std::make_shared<CredentialsAdapter>(Credentials{}));
  auto c = Provider->Retrieve(ctx);
  if (!c) return kestrix::Errorf("get credentials: %w", c.error());
  return wexby::auth::IdentityPtr(std::make_shared<CredentialsAdapter>(*c));
}

kestrix::Error V4SignerAdapter::SignRequest(const kestrix::ContextPtr& ctx, wh::Request& req, const wexby::auth::IdentityPtr& identity,
                                            const wexby::Properties& props) {
  // Gives null both for a null identity and for one of another type; the message tells them apart.
  auto ca = std::dynamic_pointer_cast<CredentialsAdapter>(identity);
  if (!ca) {
    const wexby::auth::Identity* raw = identity.get();
    return kestrix::Error::New(std::string("unexpected identity type: ") + (raw ? typeid(*raw).name() : "<nil>"));
  }
  auto name = wh::GetSigV4SigningName(props);
  if (!name) return kestrix::Error::New("sigv4 signing name is required");
  auto region = wh::GetSigV4SigningRegion(props);
  // An empty region signs a scope no service accepts.
  if (!region || region->empty()) return kestrix::Error::New("sigv4 signing region is required");
  // A request that needs signing is never sent without keys.
  if (!ca->Credentials_.HasKeys()) return kestrix::Error::New("no credentials: the request needs signing and no access key pair was found");
  std::string hash = signer::v4::GetPayloadHash(ctx);
  // Shifts the signing time by the measured clock skew: with a skew of +5 minutes, a request made
  // at 12:00 is signed as 12:05.
  auto t = sdk::Now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(sdk::GetAttemptSkew(ctx));
  bool disableEsc = wh::GetDisableDoubleEncoding(props);
  // Local copies, because using the members inside the lambda would capture this and tie the
  // lambda to the adapter's lifetime.
  auto logger = Logger;
  bool logSigning = LogSigning;
  kestrix::Error e = Signer_->SignHTTP(ctx, ca->Credentials_, req, hash, *name, *region, t,
                                       {[=](signer::v4::SignerOptions& o) {
                                         o.DisableURIPathEscaping = disableEsc;
                                         o.Logger = logger;
                                         o.LogSigning = logSigning;
                                       }});
  if (e) return kestrix::Errorf("sign http: %w", e);
  return kestrix::Error();
}

}  // namespace zel::internal::auth::wexbyauth
