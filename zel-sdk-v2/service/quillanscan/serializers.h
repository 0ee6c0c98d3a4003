#pragma once
// The operation's wire format: request writer, input check, answer reader.
#include <memory>

#include "wexby/middleware/stack.h"
#include "wexby/transport/http/request.h"

namespace zel::service::quillanscan {

// "OperationSerializer": POST /scan/sbom with the JSON body.
std::shared_ptr<wexby::middleware::SerializeMiddleware> serializeOpScanSbom();
// "OperationInputValidation": Sbom is required.
std::shared_ptr<wexby::middleware::InitializeMiddleware> validateOpScanSbom();
// "OperationDeserializer": the answer or the service's error.
std::shared_ptr<wexby::middleware::DeserializeMiddleware> deserializeOpScanSbom();
// The error of a failed answer (status outside 200 to 299).
kestrix::Error deserializeOpErrorScanSbom(const wexby::transport::http::Response& resp);

}  // namespace zel::service::quillanscan
