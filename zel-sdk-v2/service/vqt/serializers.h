#pragma once
// The query-protocol request writers: a form-encoded POST naming the
// action, the protocol version and every member that is set.
#include <memory>
#include <string>

#include "wexby/middleware/stack.h"
#include "zel-sdk-v2/service/vqt/api_ops.h"

namespace zel::service::vqt {

inline const std::string kQueryVersion = "2011-06-15";

// "OperationSerializer" of the operation whose input is In.
template <class In>
std::shared_ptr<wexby::middleware::SerializeMiddleware> newSerializer();

// The path a query request goes to: the joined, cleaned path ending in "/".
std::string queryPath(const std::string& path);

}  // namespace zel::service::vqt
