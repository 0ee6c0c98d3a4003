#pragma once
// Request compression by algorithm id; only "gzip" is known.
#include <functional>
#include <map>
#include <string>

#include "internal/common/result.h"
#include "wexby/io/reader.h"

namespace wexby::requestcompression {

using Compressor = std::function<kestrix::Result<std::string>(io::Reader&)>;
const std::map<std::string, Compressor>& Registry();
kestrix::Result<std::string> GzipCompress(io::Reader& r);

}  // namespace wexby::requestcompression
