#pragma once
// Slash-path helpers shared by the finding records and the encoder.
#include <string>
#include <string_view>

namespace kestrix::sbomencoder::cyclonedx::utils {

// strutils::Clean and strutils::Trim under the names the encoder uses.
std::string CleanPath(std::string_view p);

// Last element after trailing "/" are dropped; "." for "", "/" for "///".
std::string BasePath(std::string_view p);

std::string_view TrimSpace(std::string_view s);

}  // namespace kestrix::sbomencoder::cyclonedx::utils
