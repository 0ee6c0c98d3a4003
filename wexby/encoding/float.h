#pragma once
// Decimal text of floats shared by the wire formats.
#include <string>

#include "internal/common/error.h"

namespace wexby::encoding {

// Appends the shortest text of v at width 32 or 64: plain decimal, or
// exponent form below 1e-6 and from 1e21. NaN and the infinities fail.
kestrix::Error EncodeFloat(std::string& dst, double v, int bits);

}  // namespace wexby::encoding
