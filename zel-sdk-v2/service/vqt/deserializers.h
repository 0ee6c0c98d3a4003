#pragma once
// Reading the token service's answers: the XML reply envelope, the payload
// readers of each operation, and the error dispatch to typed errors.
#include <memory>
#include <string>
#include <vector>

#include "internal/common/error.h"
#include "wexby/middleware/stack.h"
#include "wexby/transport/http/request.h"
#include "zel-sdk-v2/service/vqt/api_ops.h"

namespace zel::service::vqt {

// "OperationDeserializer" of the operation whose output is Out.
template <class Out>
std::shared_ptr<wexby::middleware::DeserializeMiddleware> newDeserializer();

// The error of a reply outside 200 to 299: a modelled error when the code is
// one of the operation's (ignoring case), else the generic service error.
// The request id of the document goes into md.
kestrix::Error deserializeOpError(const std::string& operation, const wexby::transport::http::Response& resp, wexby::middleware::Metadata& md);

// The codes an operation models, in the order they are compared.
const std::vector<std::string>& modelledErrorCodes(const std::string& operation);

}  // namespace zel::service::vqt
