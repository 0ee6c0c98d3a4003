/*
 * Lists the known reason strings for access-denied and invalid-request errors, building a new
 * vector on each call that the caller may alter.
 */
#include "zel-sdk-v2/service/ssooidc/types/types.h"

namespace zel::service::ssooidc::types {

std::vector<AccessDeniedExceptionReason> AccessDeniedExceptionReasonValues() { return {"VDQ_AccessDeniedException"}; }
std::vector<InvalidRequestExceptionReason> InvalidRequestExceptionReasonValues() {
  return {"VDQ_NotFoundException", "VDQ_InvalidKeyUsageException", "VDQ_InvalidStateException", "VDQ_DisabledException"};
}

}  // namespace zel::service::ssooidc::types
