#pragma once
// Text and path helpers shared by the Windows readers: UTF-16LE text, the
// drive-letter rewrite of Windows image paths, and the hive file names.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/result.h"
#include "internal/strutils/strutils.h"
#include "internal/windows/bytes.h"

namespace kestrix::windows {

// Registry hive file names: "SYSTEM", "SOFTWARE", "SAM", "SECURITY",
// "DEFAULT", "DEFAULTUSER"; the delta names add "_DELTA".
const std::set<std::string>& HiveFileNames();
const std::set<std::string>& DeltaHiveFileNames();

// UTF-16LE bytes to UTF-8, cut at the first zero unit. No byte-order mark
// handling; unpaired surrogates and an odd trailing byte become U+FFFD.
Result<std::string> ConvertUTF16LEToString(std::string_view b);

// Raw bytes up to (not including) the first zero unit or the end of input.
Result<std::string> ReadUTF16LEFromReader(Reader& r);

// UTF-16LE units of the text, no terminator.
std::string StringToUTF16LEBytes(std::string_view s);

// Cleans the path and turns a leading "/Files" element into "C:".
std::string ReplacePrefixFilesWithDriveLetterC(std::string_view p);

// Every "/" becomes "\".
std::string ToWindowsPath(std::string_view p);

// strutils::Clean, under the name the Windows readers use.
std::string CleanPath(std::string_view p);

// Code points of UTF-8 text; every invalid byte gives one U+FFFD.
std::u32string DecodeUTF8(std::string_view s);
// Text stored one byte per character (Latin-1, as the registry's compressed
// names are) as UTF-8.
std::string Latin1ToUTF8(std::string_view s);
using strutils::AppendUTF8;

// Unicode simple upper-case mapping.
char32_t ToUpperRune(char32_t r);
std::string ToUpper(std::string_view s);

}  // namespace kestrix::windows
