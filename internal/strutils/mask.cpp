#include "internal/strutils/mask.h"

#include "internal/strutils/ascii.h"

namespace kestrix::strutils {

namespace {

// Where a user-info part cannot reach back past.
bool stops(char c) {
  switch (c) {
    case '/': case '?': case '#': case '"': case '\'': case '`': case '(': case ')': case '[': case ']':
    case '<': case '>': case '{': case '}': case '=': case ',': case ';': case '|':
      return true;
    default:
      return IsBlank(c);
  }
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "algorithm:hex" with 32 or more hexadecimal digits at the start of s.
bool startsWithDigest(std::string_view s) {
  std::size_t i = 0;
  if (i >= s.size() || !((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) return false;
  while (i < s.size() && (isAlnum(s[i]) || s[i] == '-' || s[i] == '_' || s[i] == '+' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return false;
  std::size_t hex = 0;
  for (++i; i < s.size() && isHex(s[i]); ++i) ++hex;
  return hex >= 32;
}

// A registry host ("host.name", "host:5000", "localhost", "[::1]:5000")
// followed by a path at the start of s.
bool startsWithRegistryAndPath(std::string_view s) {
  std::size_t i = 0;
  bool dotted = false;
  if (!s.empty() && s[0] == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos) return false;
    i = close + 1;
    dotted = true;
  } else {
    while (i < s.size() && (isAlnum(s[i]) || s[i] == '.' || s[i] == '-')) {
      dotted = dotted || s[i] == '.';
      ++i;
    }
    if (i == 0) return false;
    dotted = dotted || s.substr(0, i) == "localhost";
  }
  if (i < s.size() && s[i] == ':') {
    std::size_t digits = 0;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
    if (digits == 0) return false;
    dotted = true;
  }
  return dotted && i < s.size() && s[i] == '/';
}

bool isSecretKey(std::string_view key) {
  if (key == "-p") return true;
  if (key.size() < 2 || key[0] != '-') return false;
  auto start = key.find_first_not_of('-');
  if (start == std::string_view::npos) return false;
  std::string name = ToLower(key.substr(start));
  for (const char* word : {"password", "passwd", "secret", "token"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string MaskUserInfo(std::string_view text) {
  std::string out;
  std::size_t done = 0;       // text[0, done) is in out
  std::size_t lastMasked = std::string_view::npos;  // the "@" of the last masked part
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (startsWithDigest(text.substr(at + 1))) continue;
    std::size_t start = at;
    while (start > done && !stops(text[start - 1])) --start;
    // A password with an "@" of its own: the part after it belongs to the
    // part masked before.
    const bool continued = lastMasked != std::string_view::npos && start == lastMasked && start == done;
    if (start == at && !continued) continue;
    const bool afterSlashes = start >= 2 && text[start - 1] == '/' && text[start - 2] == '/';
    const bool tokenStart = start == 0 || (start == done && !continued) || text[start - 1] != '/';
    std::string_view info = text.substr(start, at - start);
    const bool hasColon = info.find(':') != std::string_view::npos;
    const bool mask = continued || afterSlashes ||
                      (tokenStart && (hasColon || startsWithRegistryAndPath(text.substr(at + 1))));
    if (!mask) continue;
    out.append(text.substr(done, start - done));
    if (!continued && hasColon) out.append(info.substr(0, info.find(':') + 1));
    out.append(kUserInfoMask);
    done = at;
    lastMasked = at;
  }
  out.append(text.substr(done));
  return out;
}

std::vector<std::string> MaskArgs(const std::vector<std::string>& args) {
  static constexpr std::string_view kPasswordVar = "QUILLAN_KESTRIX_PASSWORD=";
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args) out.push_back(MaskUserInfo(a));
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::string& a = out[i];
    if (auto pos = a.find(kPasswordVar); pos != std::string::npos) {
      a = a.substr(0, pos + kPasswordVar.size()) + std::string(kSecretMask);
      continue;
    }
    auto eq = a.find('=');
    if (!isSecretKey(std::string_view(a).substr(0, eq))) continue;
    if (eq != std::string::npos) {
      a = a.substr(0, eq + 1) + std::string(kSecretMask);
    } else if (i + 1 < out.size()) {
      out[++i] = std::string(kSecretMask);
    }
  }
  return out;
}

}  // namespace kestrix::strutils
