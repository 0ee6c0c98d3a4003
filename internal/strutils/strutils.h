#pragma once
// Small text helpers shared by scanners, collectors and plug-in functions.
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::strutils {

// "SystemDrive", or "C:" when it is unset or empty.
std::string GetSystemDriverLetter();
// Each path joined to the system drive (/Users/x -> C:/Users/x).
std::vector<std::string> PrependSystemDriveLetterToPaths(const std::vector<std::string>& paths);

// Lines split at "\n" after every "\r\n" became "\n"; a final line feed gives
// a last empty element, empty input one empty element.
std::vector<std::string> SplitWithNewLine(std::string_view bytes);

// Split at every separator; with 0 < count < pieces, the first pieces are
// re-joined so that exactly count elements remain (a/b/c/d, "/", 2 ->
// a/b/c, d).
std::vector<std::string> SplitFromEnd(std::string_view text, std::string_view sep, int count);

// Go-style split: an empty separator splits into UTF-8 sequences.
std::vector<std::string> Split(std::string_view text, std::string_view sep);

// Appends the UTF-8 bytes of a code point; surrogates and values past
// U+10FFFF become U+FFFD.
void AppendUTF8(std::string& out, char32_t r);

}  // namespace kestrix::strutils
