/*
 * Holds the plain data that callers and the client exchange: integer codes for targets, schemas
 * and formats, records for tools and scanners, and an error with a type and a text.
 * NewKestrixError builds such an error, normally from one of the errtype names, and returns it as
 * an ordinary Error. The codes are aliases of std::int64_t and not enums, so the compiler accepts
 * numbers outside the constants, and code that reads them needs a fallback.
 */
#pragma once
// Public types of the library client.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/error.h"

namespace kestrix::sbomclient {

// Kind of scan target.
using ResourceType = std::int64_t;
// A zero-initialised ResourceType has this value, so a target that was not chosen differs from the
// six real kinds.
inline constexpr ResourceType kResourceUnset = 0;
inline constexpr ResourceType kLocalhost = 1;
inline constexpr ResourceType kContainerImage = 2;
inline constexpr ResourceType kBinary = 3;
inline constexpr ResourceType kDirectory = 4;
inline constexpr ResourceType kVolume = 5;
inline constexpr ResourceType kArchive = 6;

// "localhost", "container", "binary", "directory", "volume", "archive";
// "unknown" for any other code.
std::string ResourceTypeText(ResourceType t);

using SBOMSchema = std::int64_t;
inline constexpr SBOMSchema kSchemaCycloneDX15 = 1;
using OutputFormat = std::int64_t;
inline constexpr OutputFormat kFormatJSON = 1;

using ToolType = std::string;
using HashAlgorithm = std::string;

struct Hash {
  HashAlgorithm Algorithm;
  std::string Value;
  // Both strings are compared exactly, so "SHA256" and "sha256" make two hashes unequal even when
  // Value is the same.
  bool operator==(const Hash&) const = default;
};

struct ToolInfo {
  std::string Name;
  ToolType Type;
  std::string Author;
  std::string Version;
  // No list (nullopt) and a list without entries are two different states here.
  std::optional<std::vector<Hash>> Hashes;
};

struct ScannerInfo {
  std::string Name;
  std::string Source;
  std::vector<std::string> Groups;
  std::string Description;
  // Compares member by member and Groups in order, so {"a","b"} and {"b","a"} make two scanners
  // unequal.
  bool operator==(const ScannerInfo&) const = default;
};

// A failure that ends a run; its text is "[ErrorType]: ErrorMsg".
class KestrixError : public ErrorBase {
 public:
  KestrixError(std::string type, std::string msg) : ErrorType(std::move(type)), ErrorMsg(std::move(msg)) {}
  // Type "UnsupportedOS" with the text "no reader" gives "[UnsupportedOS]: no reader"; an empty
  // text still leaves the colon and the space.
  std::string Message() const override { return "[" + ErrorType + "]: " + ErrorMsg; }
  std::string ErrorType;
  std::string ErrorMsg;
};

// Wraps the typed error in the general Error, so that functions returning Error can pass it on.
inline Error NewKestrixError(std::string type, std::string msg) {
  return Error::Make<KestrixError>(std::move(type), std::move(msg));
}

// The error types the system raises.
namespace errtype {
// Each text repeats the name of its constant and appears in brackets at the front of the message,
// so editing one changes what Message() returns.
inline constexpr const char* InvalidClientConfig = "InvalidClientConfig";
inline constexpr const char* WorkDirInitFailed = "WorkDirInitFailed";
inline constexpr const char* TimeLimitExceeded = "TimeLimitExceeded";
inline constexpr const char* SBOMEncodeFailed = "SBOMEncodeFailed";
inline constexpr const char* StagingDirInitFailed = "StagingDirInitFailed";
inline constexpr const char* AnalyzerInitFailed = "AnalyzerInitFailed";
inline constexpr const char* ArtifactTraversalFailed = "ArtifactTraversalFailed";
inline constexpr const char* UnpackArchiveFailed = "UnpackArchiveFailed";
inline constexpr const char* InternalKestrixFailure = "InternalKestrixFailure";
inline constexpr const char* UnsupportedOS = "UnsupportedOS";
inline constexpr const char* ImageDownloadFailed = "ImageDownloadFailed";
inline constexpr const char* LoadContainerImageFailed = "LoadContainerImageFailed";
inline constexpr const char* ManifestRetrievalFailed = "ManifestRetrievalFailed";
inline constexpr const char* ErrUnsupportedMediaType = "ErrUnsupportedMediaType";
inline constexpr const char* UnsupportedImageFormat = "UnsupportedImageFormat";
inline constexpr const char* InvalidImageFormat = "InvalidImageFormat";
inline constexpr const char* ImageMaxPullSizeExceeded = "ImageMaxPullSizeExceeded";
inline constexpr const char* LayerMaxPullSizeExceeded = "LayerMaxPullSizeExceeded";
inline constexpr const char* ImageDownloadManifestUnknown = "ImageDownloadManifestUnknown";
inline constexpr const char* ImageDownloadNameUnknown = "ImageDownloadNameUnknown";
inline constexpr const char* ImageRegistryAccessDenied = "ImageRegistryAccessDenied";
inline constexpr const char* ImageRegistryAccessUnauthorized = "ImageRegistryAccessUnauthorized";
inline constexpr const char* ImageValidationFailure = "ImageValidationFailure";
inline constexpr const char* NoStorageSpaceLeft = "NoStorageSpaceLeft";
inline constexpr const char* ImageManifestInaccessible = "ImageManifestInaccessible";
inline constexpr const char* QuillanScanValidation = "QuillanScanValidation";
inline constexpr const char* QuillanScanPayloadTooLarge = "QuillanScanPayloadTooLarge";
inline constexpr const char* QuillanScanThrottling = "QuillanScanThrottling";
inline constexpr const char* QuillanScanAccessDenied = "QuillanScanAccessDenied";
inline constexpr const char* QuillanScanInternal = "QuillanScanInternal";
inline constexpr const char* PelnorQuillanScanSbomFailed = "PelnorQuillanScanSbomFailed";
}  // namespace errtype

}  // namespace kestrix::sbomclient
