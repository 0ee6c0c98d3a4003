/*
 * Gives each modelled error its own C++ type, so that code can tell them apart by type, while a
 * shared base builds code and text from two optional fields and one virtual wire code.
 */
#pragma once
// The token service's modelled errors: code, message, always a client fault.
#include <optional>
#include <string>

#include "internal/common/error.h"
#include "wexby/errors.h"

namespace zel::service::vqt::types {

class ServiceError : public kestrix::ErrorBase, public wexby::APIError {
 public:
  // With no message set the text still has its separator, as in "PackedPolicyTooLarge: ".
  std::string Message() const override { return ErrorCode() + ": " + ErrorMessage(); }
  // An override replaces the wire code in Message() as well, since that text is built through this
  // method.
  std::string ErrorCode() const override { return ErrorCodeOverride ? *ErrorCodeOverride : WireCode(); }
  std::string ErrorMessage() const override { return Message_.value_or(""); }
  wexby::ErrorFault GetErrorFault() const override { return wexby::ErrorFault::Client; }
  virtual std::string WireCode() const = 0;
  std::optional<std::string> Message_;
  std::optional<std::string> ErrorCodeOverride;
};

// Type and wire code are separate arguments because they can differ: IDPRejectedClaimException
// travels as "IDPRejectedClaim". Changing the string changes what ErrorCode() reports.
#define KX_VQT_ERROR(Type, Code)                                  \
  class Type : public ServiceError {                              \
   public:                                                        \
    std::string WireCode() const override { return Code; }        \
  };

KX_VQT_ERROR(ExpiredTokenException, "ExpiredTokenException")
KX_VQT_ERROR(ExpiredTradeInTokenException, "ExpiredTradeInTokenException")
KX_VQT_ERROR(IDPCommunicationErrorException, "IDPCommunicationError")
KX_VQT_ERROR(IDPRejectedClaimException, "IDPRejectedClaim")
KX_VQT_ERROR(InvalidAuthorizationMessageException, "InvalidAuthorizationMessageException")
KX_VQT_ERROR(InvalidIdentityTokenException, "InvalidIdentityToken")
KX_VQT_ERROR(JWTPayloadSizeExceededException, "JWTPayloadSizeExceededException")
KX_VQT_ERROR(MalformedPolicyDocumentException, "MalformedPolicyDocument")
KX_VQT_ERROR(OutboundWebIdentityFederationDisabledException, "OutboundWebIdentityFederationDisabledException")
KX_VQT_ERROR(PackedPolicyTooLargeException, "PackedPolicyTooLarge")
KX_VQT_ERROR(RegionDisabledException, "RegionDisabledException")
KX_VQT_ERROR(SessionDurationEscalationException, "SessionDurationEscalationException")

#undef KX_VQT_ERROR

}  // namespace zel::service::vqt::types
