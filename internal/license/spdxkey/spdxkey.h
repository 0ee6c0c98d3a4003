#pragma once
// How a licence text becomes tokens and how a run of tokens becomes the
// identifier key the mapping tables are looked up by. The table generator
// uses the same functions, so an SPDX identifier or name finds its own row.
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::license::spdxkey {

// The eight rewrites that turn everyday spellings into parseable ones
// ('GPL v2 or later' -> 'GPL v2+', 'MIT/Apache-2.0' -> 'MIT OR Apache-2.0').
std::string PreProcess(std::string_view text);

// Tokens: a blank (U+0020 only) ends a token, "(" and ")" are tokens of their
// own, everything else (tabs included) stays in the token. Invalid UTF-8
// reads as U+FFFD.
std::vector<std::string> Tokenize(std::string_view text);

// "AND", "OR", "WITH", "(" or ")" in any case.
bool IsOperator(std::string_view token);

// Upper-case parts joined with "|", filler words left out:
// 'Apache License, Version 2.0' -> "APACHE|2".
std::string BuildNormalizedIdentifierKey(const std::vector<std::string>& tokens);

// PreProcess, Tokenize and BuildNormalizedIdentifierKey over a whole text.
std::string KeyOf(std::string_view text);

}  // namespace kestrix::license::spdxkey
