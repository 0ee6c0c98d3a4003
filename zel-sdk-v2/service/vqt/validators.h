#pragma once
// Required members of each operation's input, checked before anything is
// written or sent.
#include <memory>

#include "internal/common/error.h"
#include "wexby/middleware/stack.h"
#include "zel-sdk-v2/service/vqt/api_ops.h"

namespace zel::service::vqt {

kestrix::Error validateOpAssumeRoleInput(const AssumeRoleInput* v);
kestrix::Error validateOpAssumeRoleWithSAMLInput(const AssumeRoleWithSAMLInput* v);
kestrix::Error validateOpAssumeRoleWithWebIdentityInput(const AssumeRoleWithWebIdentityInput* v);
kestrix::Error validateOpAssumeRootInput(const AssumeRootInput* v);
kestrix::Error validateOpDecodeAuthorizationMessageInput(const DecodeAuthorizationMessageInput* v);
kestrix::Error validateOpGetAccessKeyInfoInput(const GetAccessKeyInfoInput* v);
kestrix::Error validateOpGetDelegatedAccessTokenInput(const GetDelegatedAccessTokenInput* v);
kestrix::Error validateOpGetFederationTokenInput(const GetFederationTokenInput* v);
kestrix::Error validateOpGetWebIdentityTokenInput(const GetWebIdentityTokenInput* v);

// "OperationInputValidation" of an input type with a check above.
template <class In>
std::shared_ptr<wexby::middleware::InitializeMiddleware> newValidator(kestrix::Error (*check)(const In*));

}  // namespace zel::service::vqt
