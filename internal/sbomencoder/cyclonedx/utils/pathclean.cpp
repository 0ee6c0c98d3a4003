/*
 * Path and text helpers: two forward to strutils, while BasePath narrows a view and copies only
 * the result.
 */
#include "internal/sbomencoder/cyclonedx/utils/pathclean.h"

#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::sbomencoder::cyclonedx::utils {

std::string CleanPath(std::string_view p) { return strutils::Clean(p); }

std::string BasePath(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  // For "a/b//" the view is now "a/b", slash is 1 and "b" remains.
  auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

std::string_view TrimSpace(std::string_view s) { return strutils::Trim(s); }

}  // namespace kestrix::sbomencoder::cyclonedx::utils
