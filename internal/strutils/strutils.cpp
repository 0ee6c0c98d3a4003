#include "internal/strutils/strutils.h"

#include <cstdlib>

#include "internal/strutils/filepath.h"

namespace kestrix::strutils {

std::string GetSystemDriverLetter() {
  const char* v = std::getenv("SystemDrive");
  if (v == nullptr || *v == '\0') return "C:";
  return v;
}

std::vector<std::string> PrependSystemDriveLetterToPaths(const std::vector<std::string>& paths) {
  const std::string drive = GetSystemDriverLetter();
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(Join(drive, p));
  return out;
}

std::vector<std::string> SplitWithNewLine(std::string_view bytes) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (c == '\n') {
      out.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  out.push_back(std::move(cur));
  return out;
}

namespace {
std::size_t utf8Len(std::string_view s) {
  auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (n > s.size()) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}
}  // namespace

std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    while (!text.empty()) {
      std::size_t n = utf8Len(text);
      out.emplace_back(text.substr(0, n));
      text.remove_prefix(n);
    }
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t i = text.find(sep, start);
    if (i == std::string_view::npos) break;
    out.emplace_back(text.substr(start, i - start));
    start = i + sep.size();
  }
  out.emplace_back(text.substr(start));
  return out;
}

std::vector<std::string> SplitFromEnd(std::string_view text, std::string_view sep, int count) {
  std::vector<std::string> pieces = Split(text, sep);
  if (count <= 0 || static_cast<std::size_t>(count) >= pieces.size()) return pieces;
  const std::size_t keep = static_cast<std::size_t>(count) - 1;
  const std::size_t head = pieces.size() - keep;
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  std::string first;
  for (std::size_t i = 0; i < head; ++i) {
    if (i > 0) first.append(sep);
    first += pieces[i];
  }
  out.push_back(std::move(first));
  for (std::size_t i = head; i < pieces.size(); ++i) out.push_back(std::move(pieces[i]));
  return out;
}

void AppendUTF8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace kestrix::strutils
