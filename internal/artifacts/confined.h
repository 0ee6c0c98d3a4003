#pragma once
// File access inside a target's root (a mounted volume, a staged image).
// Symbolic links are resolved the way the target's own system would see
// them: an absolute target starts again at the root and ".." never climbs
// above it, so no access leaves the root. Every element is opened relative
// to its directory without following links, so a link swapped in during a
// lookup is never followed.
#include <string>
#include <string_view>

#include "internal/artifacts/fdfile.h"
#include "internal/common/fs.h"
#include "internal/common/result.h"

namespace kestrix::artifacts {

// Links followed in one lookup before it fails with "too many levels of symbolic links".
inline constexpr int kMaxSymlinkHops = 40;

// Opens rel (relative to root, already confined lexically) with flags for
// the final element. followFinal: a final link is resolved; otherwise the
// link itself is opened (flags should then hold O_PATH). hostPath names the
// file in errors ("open /mnt/x: no such file or directory"). A link whose
// absolute target lies below hostRoot (a link staged with the host path of
// its target) is taken relative to root from there.
Result<uniqueFd> OpenConfined(const std::string& root, std::string_view rel, int flags, bool followFinal,
                              const std::string& op, const std::string& hostPath, const std::string& hostRoot = "");

}  // namespace kestrix::artifacts
