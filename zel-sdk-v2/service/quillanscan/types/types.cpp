/*
 * Returns the known values of each string enumeration as a fresh vector per call; the OutputFormat
 * entries must match the constants in types.h, which spell the same strings separately.
 */
#include "zel-sdk-v2/service/quillanscan/types/types.h"

namespace zel::service::quillanscan::types {

std::vector<OutputFormat> OutputFormatValues() { return {"CYCLONE_DX_1_5", "QUILLAN", "QUILLAN_ALT"}; }
std::vector<ValidationExceptionReason> ValidationExceptionReasonValues() {
  return {"UNKNOWN_OPERATION", "CANNOT_PARSE", "FIELD_VALIDATION_FAILED", "UNSUPPORTED_SBOM_TYPE", "OTHER"};
}
std::vector<InternalServerExceptionReason> InternalServerExceptionReasonValues() { return {"FAILED_TO_GENERATE_SBOM", "OTHER"}; }

}  // namespace zel::service::quillanscan::types
