#pragma once
// The portal client's legacy partition table. No request reads it; endpoints
// come from the client's rule set or a caller's own legacy resolver.
#include "zel-sdk-v2/internal/endpoints/legacy.h"

namespace zel::service::sso::endpoints {

const zel::internal::endpoints::LegacyPartitions& DefaultPartitions();

}  // namespace zel::service::sso::endpoints
