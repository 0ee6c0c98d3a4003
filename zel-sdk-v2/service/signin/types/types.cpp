/*
 * Lists the known OAuth error codes; case matters, since server_error is lower case among
 * upper-case names.
 */
#include "zel-sdk-v2/service/signin/types/types.h"

namespace zel::service::signin::types {

std::vector<OAuth2ErrorCode> OAuth2ErrorCodeValues() {
  return {"TOKEN_EXPIRED", "USER_CREDENTIALS_CHANGED", "INSUFFICIENT_PERMISSIONS", "AUTHCODE_EXPIRED", "server_error", "INVALID_REQUEST"};
}

}  // namespace zel::service::signin::types
