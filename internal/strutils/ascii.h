#pragma once
// ASCII text helpers: the one trim, lower/upper and case-insensitive compare
// that every folder uses. Only ASCII bytes change; every other byte (UTF-8
// included) passes through untouched and is never blank.
//
// Blanks are the six ASCII white-space bytes, as isspace() in the "C"
// locale: space, tab, line feed, vertical tab, form feed, carriage return.
// NUL is not blank.
#include <string>
#include <string_view>

namespace kestrix::strutils {

inline constexpr std::string_view kBlanks = " \t\n\v\f\r";

constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// s without blanks at the start, the end, or both.
std::string_view TrimLeft(std::string_view s);
std::string_view TrimRight(std::string_view s);
std::string_view Trim(std::string_view s);

constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Equal when ASCII letters are compared without regard to case.
bool EqualFold(std::string_view a, std::string_view b);
bool HasPrefixFold(std::string_view s, std::string_view prefix);
bool HasSuffixFold(std::string_view s, std::string_view suffix);

}  // namespace kestrix::strutils
