#pragma once
// Hand-off of a finished SBOM to the Quillan Scan service, or to a custom
// scan endpoint: the pre-checks, the typed scan errors and both roads.
#include <any>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/common/context.h"
#include "internal/common/error.h"
#include "internal/common/result.h"
#include "zel-sdk-v2/zel/config.h"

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

// A failed pre-check: the member at fault, why, and the offending text.
class ValidationError : public ErrorBase {
 public:
  ValidationError(std::string field, std::string msg, std::optional<std::string> value = std::nullopt)
      : Field(std::move(field)), Msg(std::move(msg)), Value(std::move(value)) {}
  std::string Message() const override;
  std::string Field;
  std::string Msg;
  std::optional<std::string> Value;
};

// A failure to get the credentials that sign the request: the scan request
// itself was never sent. The text is the provider chain's own.
class CredentialsError : public ErrorBase {
 public:
  explicit CredentialsError(Error err) : Err(std::move(err)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  Error Err;
};

// The scanning service's limits.
inline constexpr int kMaxComponents = 5000;
inline constexpr std::int64_t kMaxCompressedBytes = 10485760;
// An answer larger than this is refused rather than held and written.
inline constexpr std::int64_t kMaxAnswerBytes = 128LL * 1024 * 1024;
// An answer nested deeper than this is refused: indenting it would write
// far more than was received.
inline constexpr int kMaxAnswerDepth = 1000;
// The written answer is at most this many times the received one; past it
// the answer is written without indentation.
inline constexpr std::int64_t kMaxAnswerGrowth = 100;
// Longest wait for the start of an answer when the run has no deadline.
inline constexpr long kResponseHeaderTimeoutMs = 60000;
extern const char* const kScanSbomReference;

// JSON, CycloneDX, a specVersion, 1 to 5000 components, at most 10 MiB gzipped.
Error ValidateSBOM(const std::string& sbom);
Result<std::int64_t> getCompressedSize(const std::string& data);

// None for none; otherwise a ScanError whose type and message follow the
// HTTP status, the service's error code or the failed operation.
Error WrapScanError(const Error& err);

// Checks the document and sends it with the default credential chain; the
// answer is the service's JSON indented by two blanks. ctx's deadline bounds
// the configuration load, every credential request and the scan request.
Result<std::string> ScanSBOM(const ContextPtr& ctx, const std::string& sbom, const OutFmt& format, const std::string& roleQRN,
                             const std::string& endpoint, const std::string& service);
Result<std::string> ScanSBOM(const std::string& sbom, const OutFmt& format, const std::string& roleQRN,
                             const std::string& endpoint, const std::string& service);

// As ScanSBOM, with the credentials of the given role.
Result<std::string> ScanSBOMUsingDUVRole(const ContextPtr& ctx, const std::string& sbom, const OutFmt& format, const std::string& roleQRN,
                                         const std::string& endpoint, const std::string& service);
Result<std::string> ScanSBOMUsingDUVRole(const std::string& sbom, const OutFmt& format, const std::string& roleQRN,
                                         const std::string& endpoint, const std::string& service);

// The road choice after the configuration is loaded.
Result<std::string> scanWithConfig(const ContextPtr& ctx, const std::string& sbom, const zel::Config& cfg, const OutFmt& format,
                                   const std::string& roleQRN, const std::string& endpoint, const std::string& service);
Result<std::string> scanWithConfig(const std::string& sbom, const zel::Config& cfg, const OutFmt& format, const std::string& roleQRN,
                                   const std::string& endpoint, const std::string& service);

// The answer as written: refused past kMaxAnswerDepth levels; indented by two
// blanks unless that makes it more than kMaxAnswerGrowth times its size.
// where names the endpoint in the messages.
Result<std::string> formatAnswer(const std::string& answer, const std::string& where);

}  // namespace kestrix::quillanscanclient
