#pragma once
#include <string>

#include "wexby/time/time.h"

namespace wexby::transport::http {

// The "Date" header form.
inline kestrix::Result<wexby::time::TimePoint> ParseTime(const std::string& text) { return wexby::time::ParseHTTPDate(text); }

}  // namespace wexby::transport::http
