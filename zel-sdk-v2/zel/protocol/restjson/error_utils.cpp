/*
 * Pulls an error code and message out of a JSON reply body. The top-level members are scanned
 * once, the code is chosen from two candidates, and the choice is trimmed to its bare name.
 */
#include "zel-sdk-v2/zel/protocol/restjson/error_utils.h"

#include <strings.h>

namespace zel::protocol::restjson {

namespace j = wexby::encoding::json;

// "ns#Foo:x" loses ":x" first and then "ns#", leaving "Foo". With neither mark the code comes back
// unchanged.
std::string SanitizeErrorCode(std::string code) {
  auto c = code.find(':');
  if (c != std::string::npos) code = code.substr(0, c);
  auto h = code.find('#');
  if (h != std::string::npos) code = code.substr(h + 1);
  return code;
}

kestrix::Result<ErrorInfo> GetErrorInfo(j::Decoder& decoder) {
  auto v = decoder.Decode();
  if (!v) {
    // An empty body is not a failure; it gives empty fields.
    if (v.error() == j::ErrEndOfInput()) return ErrorInfo{};
    return v.error();
  }
  const j::JSONObject* o = v->Obj();
  if (!o) return kestrix::Error::New("json: cannot unmarshal non-object into error body");
  std::string code, type, message;
  for (const auto& [k, val] : *o) {
    const std::string* s = val.Str();
    // Members that are not strings are skipped, so a numeric code counts as absent.
    if (!s) continue;
    if (strcasecmp(k.c_str(), "code") == 0) code = *s;
    else if (strcasecmp(k.c_str(), "__type") == 0) type = *s;
    else if (strcasecmp(k.c_str(), "message") == 0) message = *s;
  }
  // An empty code falls back to __type.
  ErrorInfo out{code.empty() ? type : code, message};
  if (!out.Type.empty()) out.Type = SanitizeErrorCode(out.Type);
  return out;
}

}  // namespace zel::protocol::restjson
