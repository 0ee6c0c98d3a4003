/*
 * Declares two layers over one frame client. Client exposes the service's operations with their
 * full input and output types; CredentialsClient narrows them to the role providers' interfaces
 * and types, so that the providers need not know this service's types. Data flows from a provider
 * through CredentialsClient to Client and on to the frame, and errors come back the same way in a
 * kestrix::Result. Ownership is by shared pointer throughout.
 */
#pragma once
// The token service's client: its constants on the shared client frame and
// its eleven operations.
#include <memory>
#include <string>
#include <vector>

#include "zel-sdk-v2/credentials/vqtcreds/types.h"
#include "zel-sdk-v2/internal/serviceframe/frame.h"
#include "zel-sdk-v2/service/vqt/api_ops.h"

namespace zel::service::vqt {

namespace frame = zel::internal::serviceframe;
using Options = frame::Options;
using OptionFunc = frame::OptionFunc;
using kestrix::ContextPtr;

// Also stored in the frame constants, together with the version below, which is reported there as
// the user-agent version.
inline const std::string ServiceID = "VQT";
inline const std::string ServiceAPIVersion = "1.43.3";

// Returns the same shared, read-only object on each call, so clients built here have their
// constants in common.
std::shared_ptr<const frame::ServiceConstants> Constants();

// The frame entries of one operation, by name ("AssumeRole", ...).
const frame::OperationDescriptor& Descriptor(const std::string& operation);

// Holds nothing but the frame pointer, so copies of a Client share one frame client. The
// operations are const and take option edits that are passed along with that call.
class Client {
 public:
  // Must not be null: the operations and accessors dereference it without a check.
  explicit Client(frame::ClientPtr c) : c_(std::move(c)) {}
  using Fns = std::vector<OptionFunc>;
  // As with the other operations, a null input is treated as a default-constructed one; here that
  // fails validation instead of crashing.
  kestrix::Result<AssumeRoleOutput> AssumeRole(const ContextPtr& ctx, const AssumeRoleInput* in, const Fns& fns = {}) const;
  // This and AssumeRoleWithWebIdentity are sent without a signature, so they work before the
  // caller has any credentials.
  kestrix::Result<AssumeRoleWithSAMLOutput> AssumeRoleWithSAML(const ContextPtr& ctx, const AssumeRoleWithSAMLInput* in, const Fns& fns = {}) const;
  kestrix::Result<AssumeRoleWithWebIdentityOutput> AssumeRoleWithWebIdentity(const ContextPtr& ctx, const AssumeRoleWithWebIdentityInput* in,
                                                                             const Fns& fns = {}) const;
  kestrix::Result<AssumeRootOutput> AssumeRoot(const ContextPtr& ctx, const AssumeRootInput* in, const Fns& fns = {}) const;
  kestrix::Result<DecodeAuthorizationMessageOutput> DecodeAuthorizationMessage(const ContextPtr& ctx, const DecodeAuthorizationMessageInput* in,
                                                                               const Fns& fns = {}) const;
  kestrix::Result<GetAccessKeyInfoOutput> GetAccessKeyInfo(const ContextPtr& ctx, const GetAccessKeyInfoInput* in, const Fns& fns = {}) const;
  // Has no validator, so a null input is a normal way to call it; the same holds for
  // GetSessionToken.
  kestrix::Result<GetCallerIdentityOutput> GetCallerIdentity(const ContextPtr& ctx, const GetCallerIdentityInput* in, const Fns& fns = {}) const;
  kestrix::Result<GetDelegatedAccessTokenOutput> GetDelegatedAccessToken(const ContextPtr& ctx, const GetDelegatedAccessTokenInput* in,
                                                                         const Fns& fns = {}) const;
  kestrix::Result<GetFederationTokenOutput> GetFederationToken(const ContextPtr& ctx, const GetFederationTokenInput* in, const Fns& fns = {}) const;
  kestrix::Result<GetSessionTokenOutput> GetSessionToken(const ContextPtr& ctx, const GetSessionTokenInput* in, const Fns& fns = {}) const;
  kestrix::Result<GetWebIdentityTokenOutput> GetWebIdentityToken(const ContextPtr& ctx, const GetWebIdentityTokenInput* in, const Fns& fns = {}) const;

  // A copy of the client's options.
  Options options() const { return c_->options().Copy(); }
  // Unlike options(), this is a reference to the shared object and must not outlive the clients
  // that own it.
  const frame::Client& frame() const { return *c_; }

 private:
  frame::ClientPtr c_;
};
using ClientPtr = std::shared_ptr<Client>;

// The option edits given here shape the client itself, while those passed to an operation go with
// that single call.
ClientPtr New(const Options& options, const std::vector<OptionFunc>& optFns = {});
ClientPtr NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& optFns = {});

// The two operations the role providers call, behind their interfaces.
class CredentialsClient : public zel::credentials::vqtcreds::AssumeRoleAPIClient,
                          public zel::credentials::vqtcreds::AssumeRoleWithWebIdentityAPIClient {
 public:
  // Shares ownership of the client, which must not be null because both methods call through it.
  explicit CredentialsClient(ClientPtr c) : c_(std::move(c)) {}
  // The interface takes no option edits, so the call runs with the client's own options.
  kestrix::Result<zel::credentials::vqtcreds::AssumeRoleOutput> AssumeRole(const ContextPtr& ctx,
                                                                           const zel::credentials::vqtcreds::AssumeRoleInput& in) override;
  // Each edit maps the current retryer to a new one, which lets a provider change retry behaviour
  // for this call without building another client.
  kestrix::Result<zel::credentials::vqtcreds::AssumeRoleWithWebIdentityOutput> AssumeRoleWithWebIdentity(
      const ContextPtr& ctx, const zel::credentials::vqtcreds::AssumeRoleWithWebIdentityInput& in,
      const std::vector<zel::credentials::vqtcreds::RetryerEdit>& edits) override;

 private:
  ClientPtr c_;
};
// Builds a new Client from the configuration and hands it to the adapter, which then keeps it
// alive.
std::shared_ptr<CredentialsClient> NewCredentialsClientFromConfig(const zel::Config& cfg);

}  // namespace zel::service::vqt
