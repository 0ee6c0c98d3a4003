/*
 * Models enumerations as plain strings and each service error as a class over ServiceError. A
 * concrete error supplies its name and its fault, while the base builds the code and the printed
 * message from that name and the optional members. Because the enumerations are only aliases, the
 * compiler accepts a string that is not in the value lists.
 */
#pragma once
// Enumerations and service errors of the scanning service.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/error.h"
#include "wexby/errors.h"

namespace zel::service::quillanscan::types {

using OutputFormat = std::string;
inline const OutputFormat OutputFormatCycloneDx15 = "CYCLONE_DX_1_5";
inline const OutputFormat OutputFormatQuillan = "QUILLAN";
inline const OutputFormat OutputFormatQuillanAlt = "QUILLAN_ALT";
// Defined in types.cpp with its own literals, so a new format has to be added there as well as
// above.
std::vector<OutputFormat> OutputFormatValues();

using ValidationExceptionReason = std::string;
std::vector<ValidationExceptionReason> ValidationExceptionReasonValues();
using InternalServerExceptionReason = std::string;
std::vector<InternalServerExceptionReason> InternalServerExceptionReasonValues();

// Both members may be unset: a null element in the reply's field list becomes such an empty
// record.
struct ValidationExceptionField {
  std::optional<std::string> Message, Name;
};

// Shared shape of the four service errors: code, message, fault.
class ServiceError : public kestrix::ErrorBase, public wexby::APIError {
 public:
  // Goes through the virtual calls, so an override shows up here too: "ThrottlingException: slow",
  // or "ThrottlingException: " when no message was sent.
  std::string Message() const override { return ErrorCode() + ": " + ErrorMessage(); }
  // An override wins even when it holds an empty string; Name() is used only when none is set.
  std::string ErrorCode() const override { return ErrorCodeOverride ? *ErrorCodeOverride : Name(); }
  std::string ErrorMessage() const override { return Message_.value_or(""); }
  virtual std::string Name() const = 0;
  std::optional<std::string> Message_;
  std::optional<std::string> ErrorCodeOverride;
};

class AccessDeniedException : public ServiceError {
 public:
  std::string Name() const override { return "AccessDeniedException"; }
  wexby::ErrorFault GetErrorFault() const override { return wexby::ErrorFault::Client; }
};
class InternalServerException : public ServiceError {
 public:
  std::string Name() const override { return "InternalServerException"; }
  wexby::ErrorFault GetErrorFault() const override { return wexby::ErrorFault::Server; }
  std::optional<InternalServerExceptionReason> Reason;
  std::optional<std::int32_t> RetryAfterSeconds;
};
class ThrottlingException : public ServiceError {
 public:
  std::string Name() const override { return "ThrottlingException"; }
  wexby::ErrorFault GetErrorFault() const override { return wexby::ErrorFault::Client; }
  // A Retry-After response header takes precedence over the body's retryAfterSeconds when this is
  // filled.
  std::optional<std::int32_t> RetryAfterSeconds;
};
class ValidationException : public ServiceError {
 public:
  std::string Name() const override { return "ValidationException"; }
  wexby::ErrorFault GetErrorFault() const override { return wexby::ErrorFault::Client; }
  std::optional<ValidationExceptionReason> Reason;
  std::optional<std::vector<ValidationExceptionField>> Fields;
};

}  // namespace zel::service::quillanscan::types
