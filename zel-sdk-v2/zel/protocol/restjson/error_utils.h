#pragma once
// Code and message of a JSON error reply.
#include <string>

#include "internal/common/result.h"
#include "wexby/encoding/json/decoder.h"

namespace zel::protocol::restjson {

struct ErrorInfo {
  std::string Type, Message;
};

kestrix::Result<ErrorInfo> GetErrorInfo(wexby::encoding::json::Decoder& decoder);
// namespace#Name:detail -> Name
std::string SanitizeErrorCode(std::string code);

}  // namespace zel::protocol::restjson
