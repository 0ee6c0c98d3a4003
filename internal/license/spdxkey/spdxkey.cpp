/*
 * Reduces a licence text to a key under which different spellings of one licence meet. PreProcess
 * rewrites the whole text with regular expressions, Tokenize splits the result at blanks and
 * parentheses, and BuildNormalizedIdentifierKey breaks the tokens into upper-case parts; KeyOf
 * runs the three in that order. The compiled patterns are shared by the first and last step, and
 * one UTF-8 decoder serves both splitting steps, so they agree on where a character ends.
 */
#include "internal/license/spdxkey/spdxkey.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <functional>

#include "internal/strutils/ascii.h"

namespace kestrix::license::spdxkey {

namespace {

// Every match of re in text replaced by what fn makes of its groups.
std::string replaceEach(std::string_view text, const RE2& re,
                        const std::function<std::string(const std::vector<std::string_view>&)>& fn) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(n);
  std::string out;
  std::size_t pos = 0;
  re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) {
    // The groups point into the memory of text, so a pointer difference is an offset.
    std::size_t start = groups[0].data() - text.data();
    std::size_t end = start + groups[0].size();
    out.append(text.substr(pos, start - pos));
    std::vector<std::string_view> g;
    for (const auto& p : groups) g.emplace_back(p.data() ? std::string_view(p.data(), p.size()) : std::string_view());
    out += fn(g);
    if (end == start) {  // an empty match moves on by one byte
      if (start < text.size()) out += text[start];
      // After an empty match at the very end pos is size + 1, which stops the loop and skips the
      // tail copy below.
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string replaceAll(std::string s, const RE2& re, std::string_view rewrite) {
  RE2::GlobalReplace(&s, re, re2::StringPiece(rewrite.data(), rewrite.size()));
  return s;
}

struct Patterns {
  RE2 orLater{R"((?i)[\s -_]OR[\s -_]LATER)"};
  RE2 tclTk{R"((?i)TCL/TK)"};
  RE2 mitX11{R"((?i)MIT/X11)"};
  RE2 gnuGpl{R"((?i)GNU[\s\-_][AL]?GPL)"};
  RE2 bsdClause{R"((?i)BSD[\s\-_]\((\d)[\s\-_]Clause\))"};
  RE2 with{R"((?i)[\s\-_]w/)"};
  // The leftmost match wins, so "and/or" is taken whole from its first letter instead of being
  // split at the slash.
  RE2 slash{R"((?i)/|\||AND/OR)"};
  RE2 joinedOperator{R"((?i)[\-_](?P<operator>OR|AND)[\-_])"};
  RE2 vDigits{R"((?i)V(\d+))"};
  // A number loses its zeros when a plus, a hyphen or the end follows them: "2.0+" becomes "2+"
  // and "2.0-ONLY" becomes "2-ONLY". In "2016" the zero is followed by 1, so nothing is cut.
  RE2 trailingZeros{R"(([1-9]+)(?:\.?0)*(\+|-|$))"};
  RE2 letterDigit{R"((?i)([A-Z+])(\d))"};
  RE2 digitDigit{R"((\d)(\d))"};
  RE2 digitNext{R"((?i)(\d)([A-Z+\d]))"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Decodes one UTF-8 sequence at s[i]; an invalid byte reads as U+FFFD of length 1.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  // Set before the checks, so a rejected sequence moves the caller on by one byte and the byte
  // after it gets its own try.
  len = 1;
  if (b < 0x80) return b;
  char32_t cp;
  std::size_t n;
  if (b >= 0xC2 && b <= 0xDF) {
    cp = b & 0x1F, n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    cp = b & 0x0F, n = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    cp = b & 0x07, n = 4;
  } else {
    return 0xFFFD;
  }
  // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
  for (std::size_t k = 1; k < n; ++k) {
    if (!cont(k)) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0xFFFD;
  }
  len = n;
  return cp;
}

bool isUnicodeSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Letters and numbers in the Unicode sense, approximated outside ASCII by
// leaving out white space, the Latin-1 and general punctuation and symbol
// blocks and the replacement character.
bool isLetterOrNumber(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (isUnicodeSpace(c)) return false;
  if (c >= 0xA0 && c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA || c == 0xB2 || c == 0xB3 || c == 0xB9 ||
                                     (c >= 0xBC && c <= 0xBE);
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, arrows, symbols
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c == 0xFFFD || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF01 && c <= 0xFF0F)) return false;
  return true;
}

std::string trimUnicodeSpace(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    std::size_t len;
    if (!isUnicodeSpace(decode(s, b, len))) break;
    b += len;
  }
  while (e > b) {
    // step back to the start of the last sequence
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    std::size_t len;
    char32_t c = decode(s, k, len);
    // When the bytes from k are not one sequence ending exactly at e, the tail is malformed and is
    // kept as it is.
    if (k + len != e || !isUnicodeSpace(c)) break;
    e = k;
  }
  return std::string(s.substr(b, e - b));
}

constexpr std::array<std::string_view, 5> kFillers = {"LICENSE", "LICENCE", "THE", "V", "VERSION"};

}  // namespace

std::string PreProcess(std::string_view text) {
  const Patterns& p = patterns();
  std::string s(text);
  // Has to run before the joined operators, which would turn "GPL-2.0-or-later" into "GPL-2.0 OR
  // later".
  s = replaceAll(std::move(s), p.orLater, "+");
  // The slashes in this name and the next belong to a single licence, so both are rewritten before
  // the slash rule can make an OR of them.
  s = replaceAll(std::move(s), p.tclTk, "TCL TK");
  s = replaceAll(std::move(s), p.mitX11, "MIT X11");
  s = replaceEach(s, p.gnuGpl, [](const std::vector<std::string_view>& g) -> std::string {
    std::string up = strutils::ToUpper(g[0]);
    if (up.find("LGPL") != std::string::npos || up.find("LESSER") != std::string::npos) return "LGPL";
    if (up.find("AGPL") != std::string::npos || up.find("AFFERO") != std::string::npos) return "AGPL";
    return "GPL";
  });
  // The parentheses have to go, or Tokenize would make tokens of them: "BSD (3 Clause)" becomes
  // "BSD 3".
  s = replaceAll(std::move(s), p.bsdClause, "BSD \\1");
  // Runs before the slash rule, which would read "w/" as "w OR". The replacement holds no blanks,
  // so it stays inside a token and IsOperator does not take it for WITH.
  s = replaceAll(std::move(s), p.with, "-WITH-");
  s = replaceAll(std::move(s), p.slash, " OR ");
  s = replaceEach(s, p.joinedOperator,
                  [](const std::vector<std::string_view>& g) { return " " + strutils::ToUpper(g[1]) + " "; });
  return s;
}

std::vector<std::string> Tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  auto flush = [&] {
    std::string t = trimUnicodeSpace(current);
    if (!t.empty()) tokens.push_back(std::move(t));
    current.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    char32_t c = decode(text, i, len);
    if (c == ' ') {
      flush();
    } else if (c == '(' || c == ')') {
      flush();
      tokens.emplace_back(1, static_cast<char>(c));
    } else if (c == 0xFFFD && len == 1) {
      current += "\xEF\xBF\xBD";  // an invalid byte reads as U+FFFD
    } else {
      current.append(text, i, len);
    }
    i += len;
  }
  flush();
  return tokens;
}

bool IsOperator(std::string_view token) {
  return strutils::EqualFold(token, "AND") || strutils::EqualFold(token, "OR") || strutils::EqualFold(token, "WITH") ||
         token == "(" || token == ")";
}

// Operators are not filtered out: an "AND" among the tokens becomes a part of the key, so pass the
// tokens of one identifier at a time. Tokens that are all filler words give an empty key.
std::string BuildNormalizedIdentifierKey(const std::vector<std::string>& tokens) {
  const Patterns& p = patterns();
  std::string key;
  for (const auto& token : tokens) {
    std::string t = strutils::ToUpper(token);
    // Goes before the letter and digit split, which would make "LGPLV 2.1" of "LGPLV2.1" and leave
    // the V stuck to the name.
    t = replaceAll(std::move(t), p.vDigits, "-\\1");
    // Needs the plus still next to the zero; once the last split has made "2.0 +" of "2.0+", the
    // pattern no longer matches.
    t = replaceAll(std::move(t), p.trailingZeros, "\\1\\2");
    t = replaceAll(std::move(t), p.letterDigit, "\\1 \\2");
    // Matches don't overlap, so one pass is not enough: "2016" becomes "2 01 6" here and "2 0 1 6"
    // in the next line.
    t = replaceAll(std::move(t), p.digitDigit, "\\1 \\2");
    t = replaceAll(std::move(t), p.digitNext, "\\1 \\2");
    std::string part;
    auto flush = [&] {
      if (part.empty()) return;
      bool filler = false;
      for (auto f : kFillers) filler = filler || part == f;
      if (!filler) {
        if (!key.empty()) key += '|';
        key += part;
      }
      part.clear();
    };
    for (std::size_t i = 0; i < t.size();) {
      std::size_t len;
      char32_t c = decode(t, i, len);
      // The plus is kept so that "or later" has a key of its own, GPL|2|+ beside GPL|2.
      if (c == '+' || isLetterOrNumber(c)) {
        part.append(t, i, len);
      } else {
        flush();
      }
      i += len;
    }
    flush();
  }
  return key;
}

// "GNU GPL v2 or later" is rewritten to "GPL v2+", split into "GPL" and "v2+", and ends as
// GPL|2|+.
std::string KeyOf(std::string_view text) { return BuildNormalizedIdentifierKey(Tokenize(PreProcess(text))); }

}  // namespace kestrix::license::spdxkey
