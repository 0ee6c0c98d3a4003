#pragma once
// Slash-path helpers shared by the finding records and the encoder.
#include <string>
#include <string_view>

namespace kestrix::sbomencoder::cyclonedx::utils {

// Lexical cleaning: repeated "/" collapsed, "." dropped, ".." removes the
// element before it (dropped at the root), no trailing "/", "" gives ".".
std::string CleanPath(std::string_view p);

// Last element after trailing "/" are dropped; "." for "", "/" for "///".
std::string BasePath(std::string_view p);

// Leading and trailing white space removed.
std::string_view TrimSpace(std::string_view s);

}  // namespace kestrix::sbomencoder::cyclonedx::utils
