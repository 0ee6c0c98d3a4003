#pragma once
// The context of the scan whose file scanner runs on the calling task, for
// the collectors its events call (they are handed none): the run's
// deadline, cancellation and clean-up list.
#include "internal/common/context.h"

namespace kestrix::analyzers {

// Background outside a scanner's task.
const Context& ScanContext();

}  // namespace kestrix::analyzers
