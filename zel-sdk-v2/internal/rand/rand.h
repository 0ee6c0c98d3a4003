#pragma once
// Random fractions in [0, 1) from the secure random source.
#include <functional>

#include "internal/common/result.h"
#include "wexby/io/reader.h"

namespace zel::internal::rand {

kestrix::Result<double> Float64(wexby::io::Reader& r);
// Float64 of the secure source; replaceable by tests.
std::function<kestrix::Result<double>()>& CryptoRandFloat64();

}  // namespace zel::internal::rand
