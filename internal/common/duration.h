#pragma once
#include <chrono>
#include <string>

namespace kestrix {

// Text of a duration with unit letters: "1m2.5s", "12.034s", "850ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// d rounded to the nearest multiple of unit (halfway away from zero).
std::chrono::nanoseconds RoundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit);

}  // namespace kestrix
