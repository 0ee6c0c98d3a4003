/*
 * Offers the portal's four operations through a Client that wraps one shared frame client. Each
 * call takes a context, an input pointer and per-call option functions, and gives back either an
 * output record or an error in a kestrix::Result. Input fields are optional so that unset and
 * empty stay apart: an unset required field fails validation, while an empty string is sent as it
 * is. A Client comes from New or NewFromConfig.
 */
#pragma once
// The single-sign-on portal's client on the shared client frame: role
// credentials for an access token, account and role listings, sign-out.
// No operation is signed: the access token travels in its own header.
#include <memory>
#include <string>
#include <vector>

#include "zel-sdk-v2/internal/serviceframe/frame.h"
#include "zel-sdk-v2/service/sso/types/types.h"

namespace zel::service::sso {

namespace frame = zel::internal::serviceframe;
using Options = frame::Options;
using OptionFunc = frame::OptionFunc;
using kestrix::ContextPtr;
using Metadata = wexby::middleware::Metadata;

inline const std::string ServiceID = "SSO";
inline const std::string ServiceAPIVersion = "1.31.3";
// The header the access token goes in, spelled exactly so.
inline const std::string BearerTokenHeader = "X-Qvx-Sso_bearer_token";
// The fixed domain of the FIPS host in the government partition.
inline const std::string StandardDomain = "zelcloud.com";

std::shared_ptr<const frame::ServiceConstants> Constants();

// Tests fill this by position, so changing the field order would silently swap token, account and
// role, which share one type.
struct GetRoleCredentialsInput {
  std::optional<std::string> AccessToken, AccountId, RoleName;
};
struct GetRoleCredentialsOutput {
  std::optional<types::RoleCredentials> RoleCredentials;
  Metadata ResultMetadata;
};
struct ListAccountRolesInput {
  std::optional<std::string> AccessToken, AccountId;
  std::optional<std::int32_t> MaxResults;
  std::optional<std::string> NextToken;
};
struct ListAccountRolesOutput {
  std::optional<std::string> NextToken;
  std::optional<std::vector<types::RoleInfo>> RoleList;
  Metadata ResultMetadata;
};
struct ListAccountsInput {
  std::optional<std::string> AccessToken;
  std::optional<std::int32_t> MaxResults;
  std::optional<std::string> NextToken;
};
struct ListAccountsOutput {
  std::optional<std::vector<types::AccountInfo>> AccountList;
  std::optional<std::string> NextToken;
  Metadata ResultMetadata;
};
struct LogoutInput {
  std::optional<std::string> AccessToken;
};
struct LogoutOutput {
  Metadata ResultMetadata;
};

// What the single-sign-on role provider needs of the client.
class GetRoleCredentialsAPIClient {
 public:
  virtual ~GetRoleCredentialsAPIClient() = default;
  // Default arguments follow the static type of the caller's pointer, so the override must repeat
  // the same default.
  virtual kestrix::Result<GetRoleCredentialsOutput> GetRoleCredentials(const ContextPtr& ctx, const GetRoleCredentialsInput* input,
                                                                       const std::vector<OptionFunc>& optFns = {}) const = 0;
};

class Client : public GetRoleCredentialsAPIClient {
 public:
  // The pointer must not be null, since options() and frame() dereference it unchecked.
  explicit Client(frame::ClientPtr c) : c_(std::move(c)) {}
  kestrix::Result<GetRoleCredentialsOutput> GetRoleCredentials(const ContextPtr& ctx, const GetRoleCredentialsInput* input,
                                                               const std::vector<OptionFunc>& optFns = {}) const override;
  kestrix::Result<ListAccountRolesOutput> ListAccountRoles(const ContextPtr& ctx, const ListAccountRolesInput* input,
                                                           const std::vector<OptionFunc>& optFns = {}) const;
  kestrix::Result<ListAccountsOutput> ListAccounts(const ContextPtr& ctx, const ListAccountsInput* input,
                                                   const std::vector<OptionFunc>& optFns = {}) const;
  kestrix::Result<LogoutOutput> Logout(const ContextPtr& ctx, const LogoutInput* input, const std::vector<OptionFunc>& optFns = {}) const;
  // The reference points into the frame client, so it must not outlive the last owner of that
  // object.
  const Options& options() const { return c_->options(); }
  // Sharing its name with the namespace alias is harmless: lookup before :: skips functions, so
  // frame::ClientPtr below still finds the namespace.
  const frame::Client& frame() const { return *c_; }

 private:
  frame::ClientPtr c_;
};

std::shared_ptr<Client> New(const Options& options, const std::vector<OptionFunc>& optFns = {});
std::shared_ptr<Client> NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& optFns = {});

}  // namespace zel::service::sso
