/*
 * Converts text between UTF-8, UTF-16LE and Latin-1 and rewrites image paths for the Windows
 * readers. Text passes through code points: DecodeUTF8 yields them for the UTF-16 encoder and for
 * upper-casing, and AppendUTF8 writes them back. Malformed text does not fail a conversion but
 * turns into U+FFFD, so the errors that come out are those a Reader returns. The name sets and the
 * locale are built once, at first use, and shared from then on.
 */
#include "internal/windows/windowsutils.h"

#include <locale.h>
#include <wctype.h>

#include "internal/strutils/filepath.h"

namespace kestrix::windows {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// towupper_l needs a locale whose character table covers Unicode. If neither name can be opened
// the null result is kept, and ToUpperRune then changes ASCII letters only.
locale_t UnicodeLocale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

}  // namespace

const std::set<std::string>& HiveFileNames() {
  static const std::set<std::string> names{"SYSTEM", "SOFTWARE", "SAM", "SECURITY", "DEFAULT", "DEFAULTUSER"};
  return names;
}

const std::set<std::string>& DeltaHiveFileNames() {
  static const std::set<std::string> names = [] {
    std::set<std::string> s;
    for (const auto& n : HiveFileNames()) s.insert(n + "_DELTA");
    return s;
  }();
  return names;
}

std::u32string DecodeUTF8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out += static_cast<char32_t>(b0);
      ++i;
      continue;
    }
    std::size_t n = 0;
    char32_t r = 0;
    if ((b0 & 0xE0) == 0xC0) {
      n = 2;
      r = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3;
      r = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 4;
      r = b0 & 0x07;
    }
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      r = (r << 6) | (b & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that length may carry; this rejects
    // overlong forms. C0 80 decodes to 0, below 0x80, and so gives two U+FFFD, one per byte.
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF))) ok = false;
    if (!ok) {
      out += kReplacement;
      // Skipping one byte, not n, keeps a valid character that follows a broken lead byte.
      ++i;
      continue;
    }
    out += r;
    i += n;
  }
  return out;
}

Result<std::string> ConvertUTF16LEToString(std::string_view b) {
  std::size_t pairs = b.size() / 2;
  std::size_t end = pairs;
  for (std::size_t i = 0; i < pairs; ++i) {
    if (b[2 * i] == 0 && b[2 * i + 1] == 0) {
      end = i;
      break;
    }
  }
  std::string out;
  out.reserve(end * 3 / 2 + 4);
  for (std::size_t i = 0; i < end; ++i) {
    char32_t u = LE16(b.data() + 2 * i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < end) {
      char32_t lo = LE16(b.data() + 2 * (i + 1));
      if (lo >= 0xDC00 && lo < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = kReplacement;
    AppendUTF8(out, u);
  }
  // After a cut the odd byte lies beyond the text, so it counts only when no zero unit was found.
  if (end == pairs && b.size() % 2 == 1) AppendUTF8(out, kReplacement);
  return out;
}

Result<std::string> ReadUTF16LEFromReader(Reader& r) {
  std::string out;
  for (;;) {
    char pair[2] = {0, 0};
    ASSIGN_OR_RETURN(auto got, r.Read(pair, 2));
    if (got == 0) return out;
    // A single byte stands for a pair whose second byte is zero.
    if (got == 1) pair[1] = 0;
    // The zero unit has been consumed by now, so the reader stands just behind it.
    if (pair[0] == 0 && pair[1] == 0) return out;
    out.append(pair, 2);
  }
}

std::string StringToUTF16LEBytes(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  auto unit = [&out](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (char32_t r : DecodeUTF8(s)) {
    if (r >= 0x10000) {
      char32_t v = r - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(r);
    }
  }
  return out;
}

std::string CleanPath(std::string_view p) { return strutils::Clean(p); }

std::string ReplacePrefixFilesWithDriveLetterC(std::string_view p) {
  std::string cleaned = CleanPath(p);
  static constexpr std::string_view kFiles = "/Files";
  // Only the element "Files" itself, never a longer name such as "/FilesX".
  if (cleaned == kFiles || cleaned.starts_with("/Files/")) {
    // The slash after the element stays: "/Files/a" gives "C:/a", while "/Files" alone gives "C:".
    return "C:" + cleaned.substr(kFiles.size());
  }
  return cleaned;
}

std::string ToWindowsPath(std::string_view p) {
  std::string out(p);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

char32_t ToUpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  locale_t loc = UnicodeLocale();
  if (!loc) return r;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc));
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t r : DecodeUTF8(s)) AppendUTF8(out, ToUpperRune(r));
  return out;
}

std::string Latin1ToUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Through a signed char, 0xE9 would turn negative and widen to a huge code point.
  for (unsigned char c : s) AppendUTF8(out, static_cast<char32_t>(c));
  return out;
}

}  // namespace kestrix::windows
