/*
 * Plain request and answer records for assuming a role, with or without a web-identity token, and
 * the client interfaces that carry them. A provider fills an input, hands it to its client and
 * gets an AssumeRoleOutput back in either case. Every part of that answer may be missing, so it
 * has to be checked, as hasUsableKeys does, before keys or expiry are read.
 */
#pragma once
// What the role providers need of the token service: two operations, each
// behind a one-method interface the token-service client implements.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "zel-sdk-v2/zel/config.h"

namespace zel::credentials::vqtcreds {

struct PolicyDescriptorType {
  std::optional<std::string> Qrn;
};
struct Tag {
  std::optional<std::string> Key, Value;
};
// SessionToken may be absent even when hasUsableKeys accepts the rest, so readers need a fallback
// for it.
struct Credentials {
  std::optional<std::string> AccessKeyId, SecretAccessKey, SessionToken;
  std::optional<std::chrono::system_clock::time_point> Expiration;
};
struct AssumedRoleUser {
  std::optional<std::string> Qrn, AssumedRoleId;
};

struct AssumeRoleInput {
  std::optional<std::int32_t> DurationSeconds;
  std::optional<std::string> ExternalId, Policy;
  std::vector<PolicyDescriptorType> PolicyQrns;
  std::optional<std::string> RoleQrn, RoleSessionName, SerialNumber, SourceIdentity;
  std::vector<Tag> Tags;
  std::optional<std::string> TokenCode;
  std::vector<std::string> TransitiveTagKeys;
};
struct AssumeRoleOutput {
  // The type is qualified because the member bears the same name; unqualified, the name would
  // change its meaning inside the struct, which C++ does not allow.
  std::optional<vqtcreds::AssumedRoleUser> AssumedRoleUser;
  std::optional<vqtcreds::Credentials> Credentials;
};

// WebIdentityToken holds the token text itself, not the path of a file that contains it.
struct AssumeRoleWithWebIdentityInput {
  std::optional<std::int32_t> DurationSeconds;
  std::optional<std::string> Policy;
  std::vector<PolicyDescriptorType> PolicyQrns;
  std::optional<std::string> RoleQrn, RoleSessionName, WebIdentityToken;
};
using AssumeRoleWithWebIdentityOutput = AssumeRoleOutput;

class AssumeRoleAPIClient {
 public:
  virtual ~AssumeRoleAPIClient() = default;
  virtual kestrix::Result<AssumeRoleOutput> AssumeRole(const kestrix::ContextPtr& ctx, const AssumeRoleInput& in) = 0;
};

// A per-call change of the client's retryer.
using RetryerEdit = std::function<zel::RetryerPtr(zel::RetryerPtr)>;

class AssumeRoleWithWebIdentityAPIClient {
 public:
  virtual ~AssumeRoleWithWebIdentityAPIClient() = default;
  virtual kestrix::Result<AssumeRoleWithWebIdentityOutput> AssumeRoleWithWebIdentity(const kestrix::ContextPtr& ctx,
                                                                                     const AssumeRoleWithWebIdentityInput& in,
                                                                                     const std::vector<RetryerEdit>& edits) = 0;
};

// The account of an assumed-role resource name (its fifth ":" part).
std::string accountFromQrn(const std::optional<vqtcreds::AssumedRoleUser>& user);
// Credentials with both keys non-empty and an expiry.
bool hasUsableKeys(const std::optional<vqtcreds::Credentials>& c);

}  // namespace zel::credentials::vqtcreds
