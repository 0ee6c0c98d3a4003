#pragma once
// Reader of shell-variable files such as os-release: KEY=value lines, values
// unquoted once and otherwise taken literally.
#include <map>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/common/result.h"
#include "internal/systeminfo/systeminfo.h"

namespace kestrix::systeminfo {

using shellVars = std::map<std::string, std::string>;

// The longest line the reader accepts, in bytes (a carriage return counts).
inline constexpr std::size_t kMaxLineBytes = 65535;

// "token too long": a line of the file exceeded kMaxLineBytes.
const Error& ErrTokenTooLong();

class shellVarParser {
 public:
  // A read error is returned unchanged; an empty file gives the not-found error.
  Result<shellVars> parse(sysInfoFS& fsys, const std::string& path) const;
  // The parsing step alone, over content already read.
  Result<shellVars> parseContent(std::string_view content) const;
};

// The value with blanks trimmed and one pair of matching outer quotes removed.
std::string unquoteShellValue(std::string_view raw);

}  // namespace kestrix::systeminfo
