#pragma once
// Hand-off of a finished SBOM to the Quillan Scan service.
#include <string>

#include "internal/common/error.h"
#include "internal/common/result.h"

namespace kestrix::quillanscanclient {

// Requested answer format: "CYCLONE_DX_1_5", "QUILLAN", or any text for a
// custom endpoint.
using OutFmt = std::string;

// Kind of a failed scan request.
using ErrorType = std::string;
inline constexpr const char* kUnknownError = "UnknownError";
inline constexpr const char* kValidationError = "ValidationError";
inline constexpr const char* kPayloadTooLarge = "PayloadTooLarge";
inline constexpr const char* kAccessDenied = "AccessDenied";
inline constexpr const char* kThrottlingError = "ThrottlingError";
inline constexpr const char* kInternalError = "InternalError";

// A failed call of the service or of a custom endpoint. Msg is the record's
// message field (Message() is the whole error text).
class ScanError : public ErrorBase {
 public:
  ScanError(ErrorType type, std::string msg, int statusCode = 0, std::string requestID = {}, Error cause = {})
      : Type(std::move(type)), Msg(std::move(msg)), StatusCode(statusCode), RequestID(std::move(requestID)),
        Cause(std::move(cause)) {}
  // "[Type] Msg (RequestID: id)", or "[Type] Msg" without a request id.
  std::string Message() const override;
  Error Unwrap() const override { return Cause; }

  ErrorType Type;
  std::string Msg;
  int StatusCode = 0;
  std::string RequestID;
  Error Cause;
};

// Checks the document and sends it with the default credential chain; the
// answer is the service's JSON indented by two blanks.
Result<std::string> ScanSBOM(const std::string& sbom, const OutFmt& format, const std::string& roleQRN,
                             const std::string& endpoint, const std::string& service);

// As ScanSBOM, with the credentials of the given role.
Result<std::string> ScanSBOMUsingDUVRole(const std::string& sbom, const OutFmt& format, const std::string& roleQRN,
                                         const std::string& endpoint, const std::string& service);

}  // namespace kestrix::quillanscanclient
