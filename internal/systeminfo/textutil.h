#pragma once
// Small text helpers shared by the readers of this folder. White space is
// Unicode white space read from UTF-8; an invalid byte is never white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix::systeminfo {

// Length in bytes of the white-space character at s[i], or 0 when there is none.
std::size_t SpaceLenAt(std::string_view s, std::size_t i);
// s without white space at both ends.
std::string_view TrimSpace(std::string_view s);

}  // namespace kestrix::systeminfo
