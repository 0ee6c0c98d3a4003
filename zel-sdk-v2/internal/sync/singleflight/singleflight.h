#pragma once
// The SDK's duplicate-call group: the client runtime's, under the SDK's name.
#include "wexby/internal/sync/singleflight/singleflight.h"

namespace zel::internal::singleflight {
using wexby::singleflight::Group;
using wexby::singleflight::Result;
using wexby::singleflight::ResultChan;
}  // namespace zel::internal::singleflight
