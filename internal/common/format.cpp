/*
 * Expands printf-style formats over operands that carry their own kind. SprintfArgs scans the
 * format, gathers flags, width and precision into a Spec, and hands each verb with its operand to
 * FormatOne, which picks the text by verb and kind and pads it. ErrorfArgs renders through the
 * same path, then scans the format again to find the operand to keep as the cause. Both scans
 * count operands on their own, so a change to the accepted syntax has to be made in both.
 */
#include "internal/common/format.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstring>

namespace kestrix {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the rune and its length, or
// -1 with length 1 for an invalid byte.
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t n = 0;
  int32_t r = 0;
  // The lead byte gives the length and the top bits of the rune; each following byte adds six
  // more. For C3 A9, n is 2 and r starts as 3, then (3 << 6) | 0x29 gives 0xE9.
  if ((b0 & 0xE0) == 0xC0) { n = 2; r = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { n = 3; r = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { n = 4; r = b0 & 0x07; }
  else return {-1, 1};
  // A sequence cut off by the end of the text counts as one invalid byte, so the caller tries
  // again at the next byte.
  if (i + n > s.size()) return {-1, 1};
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // Indexed by sequence length: the smallest rune that needs that many bytes. C0 80 decodes to 0
  // with n = 2, which is below 0x80, so this overlong form is refused, as are surrogates and
  // values past 0x10FFFF.
  static const int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, n};
}

bool IsPrintRune(int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  return true;
}

struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1;
  // -1 means no precision was given, which differs from 0: "%.f" sets 0 and prints no decimals.
  int prec = -1;
};

std::string Pad(std::string s, const Spec& sp, bool numeric = false) {
  // Width is a minimum measured in bytes; longer text is returned whole, and a negative width adds
  // nothing.
  if (sp.width < 0 || static_cast<int>(s.size()) >= sp.width) return s;
  size_t n = sp.width - s.size();
  // Tested before zero, so a minus flag wins and the padding is blanks on the right.
  if (sp.minus) return s + std::string(n, ' ');
  if (sp.zero && numeric) {
    // Zeros go between the sign and the digits: -42 at width 6 becomes "-00042", not "000-42".
    size_t pos = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.insert(pos, std::string(n, '0'));
  }
  return std::string(n, ' ') + s;
}

std::string QuoteList(const std::vector<std::string>& l) {
  std::string out = "[";
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) out += ' ';
    out += Quote(l[i]);
  }
  return out + "]";
}

std::string FormatOne(char verb, const Spec& sp, const FmtArg& a) {
  using K = FmtArg::Kind;
  switch (verb) {
    case 'v':
    case 's': {
      std::string t = a.Text();
      // Precision shortens Str operands only and counts bytes: "%.3s" of "abcdef" gives "abc".
      if (sp.prec >= 0 && a.kind() == K::Str && static_cast<size_t>(sp.prec) < t.size()) t.resize(sp.prec);
      if (a.kind() == K::Float && verb == 'v') t = fmt::format("{}", a.f());
      return Pad(t, sp, a.kind() == K::Int || a.kind() == K::Uint);
    }
    case 'd':
      if (a.kind() == K::Int) return Pad(sp.plus ? fmt::format("{:+d}", a.i()) : fmt::format("{}", a.i()), sp, true);
      // A Bool is stored in u as 0 or 1, so %d prints that number.
      if (a.kind() == K::Uint || a.kind() == K::Bool) return Pad(fmt::format("{}", a.u()), sp, true);
      return "%!d(" + a.Text() + ")";
    case 'q':
      if (a.kind() == K::StrList) return Pad(QuoteList(a.list()), sp);
      // A signed integer is taken as a character code here, so 65 gives 'A' in single quotes.
      if (a.kind() == K::Int) return Pad("'" + std::string(1, static_cast<char>(a.i())) + "'", sp);
      return Pad(Quote(a.Text()), sp);
    case 'x':
    case 'X': {
      std::string t;
      // A negative value is written as a minus and the hex of its magnitude: -255 gives "-ff".
      if (a.kind() == K::Int) t = a.i() < 0 ? "-" + fmt::format("{:x}", static_cast<uint64_t>(-a.i())) : fmt::format("{:x}", a.i());
      else if (a.kind() == K::Uint) t = fmt::format("{:x}", a.u());
      else {
        // Other kinds are dumped as the bytes of their text, two digits each, so "hi" gives
        // "6869".
        for (unsigned char c : a.Text()) t += fmt::format("{:02x}", c);
      }
      if (sp.sharp) t = "0x" + t;
      // Runs after the prefix is added, so "%#X" of 255 gives "0XFF".
      if (verb == 'X')
        for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return Pad(t, sp, true);
    }
    case 'o':
      if (a.kind() == K::Int) return Pad(fmt::format("{:o}", a.i()), sp, true);
      return Pad(fmt::format("{:o}", a.u()), sp, true);
    case 't':
      return Pad(a.kind() == K::Bool ? (a.u() ? "true" : "false") : "%!t(" + a.Text() + ")", sp);
    case 'f':
    case 'F':
    case 'e':
    case 'g': {
      double v = a.kind() == K::Float ? a.f() : a.kind() == K::Int ? static_cast<double>(a.i()) : static_cast<double>(a.u());
      // The default of 6 serves e and f. A g without precision takes fmt's shortest text that
      // reads back as the same value.
      int p = sp.prec < 0 ? 6 : sp.prec;
      std::string t;
      if (verb == 'g') t = sp.prec < 0 ? fmt::format("{}", v) : fmt::format("{:.{}g}", v, p);
      else if (verb == 'e') t = fmt::format("{:.{}e}", v, p);
      else t = fmt::format("{:.{}f}", v, p);
      return Pad(t, sp, true);
    }
    case 'c':
      return Pad(std::string(1, static_cast<char>(a.kind() == K::Int ? a.i() : a.u())), sp);
    case 'w':
      // In the message a wrapped error is just its text; ErrorfArgs does the linking.
      return Pad(a.Text(), sp);
    default:
      return std::string("%!") + verb + "(" + a.Text() + ")";
  }
}

}  // namespace

std::string FmtArg::Text() const {
  switch (kind_) {
    case Kind::Str: return str_;
    case Kind::Int: return std::to_string(i_);
    case Kind::Uint: return std::to_string(u_);
    case Kind::Float: return fmt::format("{}", f_);
    case Kind::Bool: return u_ ? "true" : "false";
    case Kind::Err: return err_ ? err_.Message() : "<nil>";
    case Kind::StrList: {
      std::string out = "[";
      for (size_t i = 0; i < list_.size(); ++i) {
        if (i) out += ' ';
        out += list_[i];
      }
      return out + "]";
    }
    case Kind::Nil: return "<nil>";
  }
  return {};
}

std::string SprintfArgs(std::string_view f, const FmtArgs& args) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  size_t argi = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    size_t j = i + 1;
    for (; j < f.size(); ++j) {
      char fl = f[j];
      if (fl == '-') sp.minus = true;
      else if (fl == '+') sp.plus = true;
      else if (fl == '#') sp.sharp = true;
      else if (fl == '0') sp.zero = true;
      else if (fl == ' ') sp.space = true;
      else break;
    }
    if (j < f.size() && f[j] == '*') {
      // A star takes its width from the next operand, ahead of the one the verb uses: "%*d" with 5
      // and 42 pads "42" with three blanks.
      if (argi < args.size()) sp.width = static_cast<int>(args[argi++].i());
      ++j;
    } else {
      while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) {
        sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (f[j] - '0');
        ++j;
      }
    }
    if (j < f.size() && f[j] == '.') {
      ++j;
      sp.prec = 0;
      while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) {
        sp.prec = sp.prec * 10 + (f[j] - '0');
        ++j;
      }
    }
    if (j >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[j];
    // Moves the outer loop onto the verb before any continue below, so that its ++i resumes right
    // after the directive.
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      // The scan goes on after a missing operand, so the rest of the text still appears. Operands
      // left over at the end are ignored.
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    out += FormatOne(verb, sp, args[argi++]);
  }
  return out;
}

std::string SprintArgs(const FmtArgs& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // The operands 1, 2, "a", 3 give "1 2a3": a blank goes only between the two numbers.
    if (i > 0 && !args[i].IsText() && !args[i - 1].IsText()) out += ' ';
    out += args[i].Text();
  }
  return out;
}

Error ErrorfArgs(std::string_view format, const FmtArgs& args) {
  std::string msg = SprintfArgs(format, args);
  // The cause is the operand consumed by the first %w.
  size_t argi = 0;
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+# 0123456789.*", format[j])) {
      // SprintfArgs spends an operand on a width star, so it is counted here too.
      if (format[j] == '*') ++argi;
      ++j;
    }
    if (j >= format.size()) break;
    i = j;
    if (format[j] == '%') continue;
    // With "%s: %w", the %s moves argi to 1 and the cause is taken from args[1]. A %w whose
    // operand is not an error is stepped over like any other verb, and a later one can still
    // supply the cause.
    if (format[j] == 'w' && argi < args.size() && args[argi].kind() == FmtArg::Kind::Err) {
      return Error::Wrap(std::move(msg), args[argi].error());
    }
    ++argi;
  }
  return Error::New(std::move(msg));
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s, i);
    if (r < 0) {
      // The raw byte is shown and only that byte is skipped, so decoding picks up again at the
      // next one.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (IsPrintRune(r)) out.append(s.substr(i, n));
        else if (r < 0x80) out += fmt::format("\\x{:02x}", r);
        else if (r < 0x10000) out += fmt::format("\\u{:04x}", r);
        else out += fmt::format("\\U{:08x}", r);
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace kestrix
