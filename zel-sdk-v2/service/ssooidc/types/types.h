/*
 * Defines the reply record and the exception classes through which service failures reach callers.
 * Each exception's constructor fixes its error code and whether the client or the server is at
 * fault; OIDCError supplies the OAuth members and the choice of message text. Callers recover the
 * concrete class from a returned error with wexby::Find and then read its members.
 */
#pragma once
// Records, enumerations and service errors of the single-sign-on OIDC token
// service.
#include <optional>
#include <string>
#include <vector>

#include "zel-sdk-v2/internal/serviceframe/restjson.h"

namespace zel::service::ssooidc::types {

using AccessDeniedExceptionReason = std::string;
// The reason type is a plain string, so the compiler accepts values outside this list, and code
// that branches on a reason needs a default case.
std::vector<AccessDeniedExceptionReason> AccessDeniedExceptionReasonValues();
using InvalidRequestExceptionReason = std::string;
std::vector<InvalidRequestExceptionReason> InvalidRequestExceptionReasonValues();

// The record can be present with IdentityContext unset: an empty JSON object in the reply gives
// exactly that.
struct ZelAdditionalDetails {
  std::optional<std::string> IdentityContext;
};

// The errors carry the OAuth 2 error word and its description; no reader
// fills Message, so the description is the error's message.
class OIDCError : public zel::internal::serviceframe::ServiceError {
 public:
  using ServiceError::ServiceError;
  // Message_ wins if set, then the description, then "". With the description "Invalid refresh
  // token provided", the full text of an InvalidGrantException is "InvalidGrantException: Invalid
  // refresh token provided".
  std::string ErrorMessage() const override { return Message_ ? *Message_ : Error_description.value_or(""); }
  // Error_ takes the reply's "error" word, such as invalid_grant; both are unset when the reply
  // omits them.
  std::optional<std::string> Error_, Error_description;
};
class AccessDeniedException : public OIDCError {
 public:
  AccessDeniedException() : OIDCError("AccessDeniedException", wexby::ErrorFault::Client) {}
  // Not optional, so an empty string is how a missing reason appears.
  AccessDeniedExceptionReason Reason;
};
// Part of normal device-flow polling: the user has not finished yet, so the caller should ask
// again.
class AuthorizationPendingException : public OIDCError {
 public:
  AuthorizationPendingException() : OIDCError("AuthorizationPendingException", wexby::ErrorFault::Client) {}
};
class ExpiredTokenException : public OIDCError {
 public:
  ExpiredTokenException() : OIDCError("ExpiredTokenException", wexby::ErrorFault::Client) {}
};
// The one class here marked as a server fault; the others blame the request.
class InternalServerException : public OIDCError {
 public:
  InternalServerException() : OIDCError("InternalServerException", wexby::ErrorFault::Server) {}
};
class InvalidClientException : public OIDCError {
 public:
  InvalidClientException() : OIDCError("InvalidClientException", wexby::ErrorFault::Client) {}
};
class InvalidClientMetadataException : public OIDCError {
 public:
  InvalidClientMetadataException() : OIDCError("InvalidClientMetadataException", wexby::ErrorFault::Client) {}
};
class InvalidGrantException : public OIDCError {
 public:
  InvalidGrantException() : OIDCError("InvalidGrantException", wexby::ErrorFault::Client) {}
};
class InvalidRedirectUriException : public OIDCError {
 public:
  InvalidRedirectUriException() : OIDCError("InvalidRedirectUriException", wexby::ErrorFault::Client) {}
};
class InvalidRequestException : public OIDCError {
 public:
  InvalidRequestException() : OIDCError("InvalidRequestException", wexby::ErrorFault::Client) {}
  InvalidRequestExceptionReason Reason;
};
class InvalidRequestRegionException : public OIDCError {
 public:
  InvalidRequestRegionException() : OIDCError("InvalidRequestRegionException", wexby::ErrorFault::Client) {}
  // Either may be unset, so check before redirecting a request with them.
  std::optional<std::string> Endpoint, Region;
};
class InvalidScopeException : public OIDCError {
 public:
  InvalidScopeException() : OIDCError("InvalidScopeException", wexby::ErrorFault::Client) {}
};
// Also a polling reply: the caller should go on, but with a longer interval.
class SlowDownException : public OIDCError {
 public:
  SlowDownException() : OIDCError("SlowDownException", wexby::ErrorFault::Client) {}
};
class UnauthorizedClientException : public OIDCError {
 public:
  UnauthorizedClientException() : OIDCError("UnauthorizedClientException", wexby::ErrorFault::Client) {}
};
class UnsupportedGrantTypeException : public OIDCError {
 public:
  UnsupportedGrantTypeException() : OIDCError("UnsupportedGrantTypeException", wexby::ErrorFault::Client) {}
};

}  // namespace zel::service::ssooidc::types
