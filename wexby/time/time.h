#pragma once
// Lenient parsing of the two timestamp notations the services send.
#include <chrono>
#include <string>
#include <vector>

#include "internal/common/result.h"

namespace wexby::time {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// HTTP dates: IMF-fixdate and its lenient variants, RFC 850, ANSI C.
kestrix::Result<TimePoint> ParseHTTPDate(const std::string& text);
// ISO 8601 / RFC 3339 date-times.
kestrix::Result<TimePoint> ParseDateTime(const std::string& text);
// Tries each layout in order; the first that fits wins.
kestrix::Result<TimePoint> tryParse(const std::string& text, const std::vector<std::string>& layouts);

// Formats in the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string FormatHTTPDate(TimePoint t);
// Formats as 2006-01-02T15:04:05Z (fraction only when non-zero).
std::string FormatDateTime(TimePoint t);

// Civil date and time of an instant in UTC.
struct Civil {
  int year, month, day, hour, minute, second;
  long nanos;
  int weekday;  // 0 Sunday
};
Civil ToCivil(TimePoint t);
TimePoint FromCivil(int year, int month, int day, int hour, int minute, int second, long nanos = 0);

}  // namespace wexby::time
