#pragma once
// Code, message and request id of an XML error reply.
#include <string>

#include "internal/common/result.h"
#include "wexby/io/reader.h"

namespace zel::protocol::xml {

struct ErrorComponents {
  std::string Code, Message, RequestID;
};

// noErrorWrapping: the unwrapped form (Code, Message, RequestId under the root).
kestrix::Result<ErrorComponents> GetErrorResponseComponents(wexby::io::Reader& body, bool noErrorWrapping);

}  // namespace zel::protocol::xml
