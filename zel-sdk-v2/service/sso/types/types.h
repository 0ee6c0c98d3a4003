/*
 * Holds the plain records that portal replies are read into and the client-fault errors the
 * service can name. Record fields are mostly optional, so a key that is absent or null stays
 * distinct from an empty string.
 */
#pragma once
// Records and service errors of the single-sign-on portal.
#include <cstdint>
#include <optional>
#include <string>

#include "zel-sdk-v2/internal/serviceframe/restjson.h"

namespace zel::service::sso::types {

struct RoleCredentials {
  std::optional<std::string> AccessKeyId;
  // Milliseconds since the Unix epoch; 0 when the answer gives none.
  std::int64_t Expiration = 0;
  std::optional<std::string> SecretAccessKey, SessionToken;
};
// A null list element still produces one of these, with both fields unset.
struct RoleInfo {
  std::optional<std::string> AccountId, RoleName;
};
struct AccountInfo {
  std::optional<std::string> AccountId, AccountName, EmailAddress;
};

using zel::internal::serviceframe::ServiceError;
class InvalidRequestException : public ServiceError {
 public:
  InvalidRequestException() : ServiceError("InvalidRequestException", wexby::ErrorFault::Client) {}
};
class ResourceNotFoundException : public ServiceError {
 public:
  ResourceNotFoundException() : ServiceError("ResourceNotFoundException", wexby::ErrorFault::Client) {}
};
class TooManyRequestsException : public ServiceError {
 public:
  // The fault is Client, yet a 429 carrying this code is retried, so the fault kind alone does not
  // rule out a retry.
  TooManyRequestsException() : ServiceError("TooManyRequestsException", wexby::ErrorFault::Client) {}
};
class UnauthorizedException : public ServiceError {
 public:
  UnauthorizedException() : ServiceError("UnauthorizedException", wexby::ErrorFault::Client) {}
};

}  // namespace zel::service::sso::types
