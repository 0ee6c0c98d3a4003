#pragma once
// The exclusion list handed to the directory walker or the image walk: the
// user's entries plus, unless switched off, the platform's defaults.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::exclusions {

// Maps a default exclusion into the target's path form.
using PathTransform = std::function<std::string(const std::string&)>;

// User entries that are not blank (kept untrimmed, in order), followed by the
// platform's defaults (each passed through transform when one is given).
std::vector<std::string> GetFilesToSkip(const std::vector<std::string>& userExclusions, bool defaultsDisabled,
                                        std::string_view platform, const PathTransform& transform = nullptr);

// The default exclusions of a platform ("windows" has three, others none).
std::vector<std::string> DefaultExclusions(std::string_view platform);

}  // namespace kestrix::exclusions
