#pragma once
// Body records, enumerations and service errors of the sign-in service.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zel-sdk-v2/internal/serviceframe/restjson.h"

namespace zel::service::signin::types {

using OAuth2ErrorCode = std::string;
std::vector<OAuth2ErrorCode> OAuth2ErrorCodeValues();

struct CreateOAuth2TokenRequestBody {
  std::optional<std::string> ClientId, GrantType, Code, CodeVerifier, RedirectUri, RefreshToken;
};

// The temporary cloud credentials of a token answer.
struct AccessToken {
  std::optional<std::string> AccessKeyId, SecretAccessKey, SessionToken;
};

struct CreateOAuth2TokenResponseBody {
  std::optional<types::AccessToken> AccessToken;
  std::optional<std::int32_t> ExpiresIn;
  std::optional<std::string> RefreshToken, TokenType, IdToken;
};

// The four errors share one shape: message and the OAuth 2 error code.
class OAuth2Error : public zel::internal::serviceframe::ServiceError {
 public:
  using ServiceError::ServiceError;
  OAuth2ErrorCode Error_;
};
class AccessDeniedException : public OAuth2Error {
 public:
  AccessDeniedException() : OAuth2Error("AccessDeniedException", wexby::ErrorFault::Client) {}
};
class InternalServerException : public OAuth2Error {
 public:
  InternalServerException() : OAuth2Error("InternalServerException", wexby::ErrorFault::Server) {}
};
class TooManyRequestsError : public OAuth2Error {
 public:
  TooManyRequestsError() : OAuth2Error("TooManyRequestsError", wexby::ErrorFault::Client) {}
};
class ValidationException : public OAuth2Error {
 public:
  ValidationException() : OAuth2Error("ValidationException", wexby::ErrorFault::Client) {}
};

}  // namespace zel::service::signin::types
