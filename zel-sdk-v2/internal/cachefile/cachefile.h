#pragma once
// Replacing a credential cache file whole: the new bytes go to a temporary
// file beside it, which is renamed over the old one, so a reader sees the
// old or the new file and never a part of either.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/common/error.h"

namespace zel::internal::cachefile {

// Where a replacement failed; the old file is untouched in every case and
// no temporary file remains.
enum class Stage { Create, Write, Close, Rename };

struct ReplaceError {
  Stage stage;
  kestrix::Error cause;
};

// JSON text with "<", ">" and "&" written as \u003c, \u003e and \u0026, as
// the other writers of these files do; the characters only stand in strings.
std::string EscapeHTML(const std::string& json);

// Writes data to path with exactly the permission bits mode.
std::optional<ReplaceError> ReplaceFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace zel::internal::cachefile
