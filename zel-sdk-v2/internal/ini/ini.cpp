/*
 * Parses INI-style text into named sections of settings. OpenFile and Parse gather the text under
 * a size limit and pass it to ParseText, which classifies each line into a Token and feeds it to a
 * Builder. The Builder remembers the current section and property, so what an indented line means
 * depends on the lines before it. Values are stored as text or as a nested map, and are converted
 * to numbers or booleans when asked for.
 */
#include "zel-sdk-v2/internal/ini/ini.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>

#include "internal/common/format.h"
#include "internal/strutils/ascii.h"
#include "zel-sdk-v2/internal/namedfile/namedfile.h"

namespace zel::internal::ini {

namespace su = kestrix::strutils;
using kestrix::Errorf;
using kestrix::Sprintf;

namespace {

bool isSpaceTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeftSpaceTab(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isSpaceTab(s[i])) ++i;
  return s.substr(i);
}
std::string_view trimRightSpaceTab(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && isSpaceTab(s[n - 1])) --n;
  return s.substr(0, n);
}

// Removes one matching pair of quotes. A lone quote or a mismatched pair stays, and escapes are
// not processed.
std::string unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.front() == s.back()) return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

// The earliest blank-led comment marker (" #", " ;", "\t#", "\t;").
std::string_view cutComment(std::string_view s) {
  // The marker needs a blank before it, so "a#b ;c" becomes "a#b". Writing i + 1 < size keeps an
  // empty view from underflowing.
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (isSpaceTab(s[i]) && (s[i + 1] == '#' || s[i + 1] == ';')) return s.substr(0, i);
  }
  return s;
}

// Splits at the first "=" or ":"; false when the line has neither.
bool splitProperty(std::string_view s, std::string& key, std::string& value) {
  std::size_t i = s.find_first_of("=:");
  if (i == std::string_view::npos) return false;
  key = su::ToLower(su::Trim(s.substr(0, i)));
  value = unquote(su::Trim(s.substr(i + 1)));
  return true;
}

enum class Kind { Skip, Profile, Property, SubProperty, Continuation };

// A header fills type and name, a property or sub-property fills key and value, and a continuation
// fills value alone.
struct Token {
  Kind kind = Kind::Skip;
  std::string type, name, key, value;
};

bool isLineComment(std::string_view line) {
  if (su::Trim(line).empty()) return true;
  std::string_view t = trimLeftSpaceTab(line);
  return !t.empty() && (t[0] == '#' || t[0] == ';');
}

// Cuts at "#" or ";" even with no blank before it, unlike cutComment, so "[a#b]" loses its bracket
// and is not a header. tok is left untouched on false.
bool asProfile(std::string_view line, Token& tok) {
  if (auto i = line.find('#'); i != std::string_view::npos) line = line.substr(0, i);
  if (auto i = line.find(';'); i != std::string_view::npos) line = line.substr(0, i);
  line = su::Trim(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  std::string_view inner = su::Trim(line.substr(1, line.size() - 2));
  tok.kind = Kind::Profile;
  // "[profile dev]" gives type "profile" and name "dev"; "[default]" gives an empty type.
  std::size_t b = inner.find_first_of(" \t");
  if (b == std::string_view::npos) {
    tok.name = std::string(inner);
  } else {
    tok.type = std::string(inner.substr(0, b));
    tok.name = std::string(trimLeftSpaceTab(inner.substr(b)));
  }
  return true;
}

Token classify(std::string_view line) {
  Token tok;
  if (isLineComment(line)) return tok;
  // Tested before indentation, so an indented header still starts a section.
  if (asProfile(line, tok)) return tok;
  // line[0] exists because isLineComment has already taken empty lines.
  if (!isSpaceTab(line[0])) {
    std::string_view s = trimRightSpaceTab(cutComment(line));
    // Without a separator the token stays Skip, and the Builder's current property remains in
    // force.
    if (splitProperty(s, tok.key, tok.value)) tok.kind = Kind::Property;
    return tok;
  }
  std::string_view rest = trimLeftSpaceTab(line);
  // The comment is not cut yet, because only the Builder knows whether this is a map entry, which
  // keeps its value whole, or an ordinary property.
  if (splitProperty(rest, tok.key, tok.value)) {
    tok.kind = Kind::SubProperty;
    return tok;
  }
  tok.kind = Kind::Continuation;
  tok.value = std::string(rest);
  return tok;
}

// Applies tokens in file order. section_ is empty until the first header, and settings before it
// are dropped. property_ is the last key set and is cleared by each header, so indented lines
// cannot attach across sections.
class Builder {
 public:
  explicit Builder(std::string path) : path_(std::move(path)) {}

  void apply(const Token& t) {
    switch (t.kind) {
      case Kind::Skip:
        return;
      case Kind::Profile: {
        section_ = t.type.empty() ? t.name : t.type + " " + t.name;
        property_.clear();
        // A repeated header reopens the existing section, so later settings merge into it.
        if (!sections_.HasSection(section_)) sections_.SetSection(section_, Section(section_));
        return;
      }
      case Kind::Property:
        property(t.key, t.value);
        return;
      case Kind::SubProperty: {
        if (section_.empty()) return;
        Section* s = sections_.Find(section_);
        Value* cur = property_.empty() ? nullptr : s->GetMutable(property_);
        // An empty value opens a nested map: "s3 =" followed by an indented "max = 5" stores max
        // under s3. property_ does not change, so further indented pairs join the same map.
        if (cur && cur->String().empty()) {
          auto& mp = cur->MutableMap();
          if (!mp) mp.emplace();
          (*mp)[t.key] = t.value;
          return;
        }
        // Otherwise the indented pair is a setting of its own and becomes the current property.
        property(t.key, std::string(su::Trim(cutComment(t.value))));
        return;
      }
      case Kind::Continuation: {
        if (section_.empty() || property_.empty()) return;
        Value* cur = sections_.Find(section_)->GetMutable(property_);
        // Only non-empty plain text can be continued: "a = x" followed by an indented "y" gives
        // "x\ny". Comment markers in the continued line are kept as text.
        if (!cur || cur->String().empty() || cur->Map()) return;
        cur->MutableMap().reset();
        Value v(cur->String() + "\n" + t.value);
        *cur = std::move(v);
        return;
      }
    }
  }

  // Moves the sections out, so call it once, after the last token.
  Sections take() { return std::move(sections_); }

 private:
  void property(const std::string& key, const std::string& value) {
    if (section_.empty()) return;
    Section* s = sections_.Find(section_);
    property_ = key;
    // Checked before the update, which would make the key present in any case. The later value
    // wins and the override is logged.
    if (s->Has(key)) {
      s->Logs.push_back(Sprintf("For profile: %v, overriding %v value, with a %v value found in a duplicate profile defined later in the same file %v. \n",
                                section_, key, key, path_));
    }
    s->UpdateValue(key, Value(value));
    s->UpdateSourceFile(key, path_);
  }

  std::string path_;
  std::string section_, property_;
  Sections sections_;
};

// Tells whether underscores stand only between digits or right after a base prefix. saw holds the
// previous kind: "^" start, "0" digit or prefix, "_" underscore, "!" anything else. So "1_000" and
// "0x_f" pass, while "_1", "1__0" and "1_" fail.
bool underscoreOK(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s = s.substr(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char c = su::ToLower(s[1]);
    if (c == 'b' || c == 'o' || c == 'x') {
      i = 2;
      saw = '0';
      hex = c == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && su::ToLower(c) >= 'a' && su::ToLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

// Parses a signed 64-bit integer; the flag is false for empty, malformed or out-of-range text. A
// leading zero selects octal, so "010" is 8, and "0x1F" is 31. Surrounding blanks are rejected.
std::pair<std::int64_t, bool> ParseInt(const std::string& in) {
  std::string_view s = in;
  if (s.empty()) return {0, false};
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s = s.substr(1);
  }
  if (s.empty()) return {0, false};
  int base = 10;
  if (s[0] == '0' && s.size() > 1) {
    char c = su::ToLower(s[1]);
    if (c == 'x') base = 16, s = s.substr(2);
    else if (c == 'o') base = 8, s = s.substr(2);
    else if (c == 'b') base = 2, s = s.substr(2);
    else base = 8, s = s.substr(1);
  }
  // Checks the whole input, as an underscore is allowed directly after a prefix that s has already
  // lost.
  if (!underscoreOK(in)) return {0, false};
  std::uint64_t v = 0;
  bool any = false;
  // The negative range reaches one further, to a magnitude of 2^63.
  const std::uint64_t limit = neg ? (std::uint64_t{1} << 63) : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (char c : s) {
    if (c == '_') continue;
    int d;
    char l = su::ToLower(c);
    if (c >= '0' && c <= '9') d = c - '0';
    else if (l >= 'a' && l <= 'z') d = l - 'a' + 10;
    else return {0, false};
    if (d >= base) return {0, false};
    // Rearranged so that v * base + d cannot overflow. For 9223372036854775808, v is
    // 922337203685477580 and d is 8; (limit - 8) / 10 ends in 579, so the last digit is refused.
    if (v > (limit - d) / base) return {0, false};
    v = v * base + d;
    any = true;
  }
  // Catches a bare prefix such as "0x".
  if (!any) return {0, false};
  // 2^63 does not fit in int64_t before negation, so the minimum is returned directly.
  if (neg) return {v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v), true};
  return {static_cast<std::int64_t>(v), true};
}

// The second value tells whether the text was a boolean at all, in any letter case; "yes" gives
// false for both.
std::pair<bool, bool> Value::BoolValue() const {
  if (su::EqualFold(str_, "true")) return {true, true};
  if (su::EqualFold(str_, "false")) return {false, true};
  return {false, false};
}

std::pair<std::int64_t, bool> Value::IntValue() const { return ParseInt(str_); }

std::vector<std::string> Section::List() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : values_) out.push_back(k);
  return out;
}
std::string Section::String(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second.String();
}
// A missing key reads as empty text, which ParseInt rejects.
std::pair<std::int64_t, bool> Section::Int(const std::string& key) const { return ParseInt(String(key)); }
// A missing key and non-boolean text both read as false.
bool Section::Bool(const std::string& key) const {
  auto it = values_.find(key);
  return it != values_.end() && it->second.BoolValue().first;
}
std::optional<std::map<std::string, std::string>> Section::Map(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second.Map();
}
// The pointer refers into this section and must not outlive it.
const Value* Section::Get(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}
Value* Section::GetMutable(const std::string& key) {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

std::vector<std::string> Sections::List() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : container_) out.push_back(k);
  return out;
}
// Returns a copy, so changes to it do not reach the container; Find gives access in place.
std::pair<Section, bool> Sections::GetSection(const std::string& name) const {
  auto it = container_.find(name);
  if (it == container_.end()) return {Section(), false};
  return {it->second, true};
}
Section* Sections::Find(const std::string& name) {
  auto it = container_.find(name);
  return it == container_.end() ? nullptr : &it->second;
}

std::string UnableToReadFile::Message() const {
  if (!Err) return "unable to read file";
  return "unable to read file: " + Err.Message();
}

Sections ParseText(const std::string& text, const std::string& path) {
  Builder b(path);
  std::size_t start = 0;
  // With "<=", empty text or text ending in a newline yields one last empty line, which is
  // skipped.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    b.apply(classify(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return b.take();
}

kestrix::Result<Sections> Parse(std::istream& in, const std::string& path, std::uint64_t max_bytes) {
  std::string text;
  char buf[8192];
  while (in) {
    in.read(buf, sizeof buf);
    // The final read may fail yet deliver a partial chunk, so gcount is appended before the loop
    // tests the stream again.
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    // Checked per chunk, so at most one buffer beyond the limit is held. Zero means no limit.
    if (max_bytes && text.size() > max_bytes) return Errorf("read all: file is larger than %d bytes", max_bytes);
  }
  // End of file also sets the fail bit, so only bad() marks a real read error.
  if (in.bad()) return Errorf("read all: %v", "read error");
  return ParseText(text, path);
}

namespace {
// The first line (from 1) that opens a section header and never closes it,
// or 0. Such a line would otherwise be dropped without a word and the
// settings under it read as the previous section's.
std::size_t unclosedHeader(const std::string& text, std::string& line) {
  std::size_t start = 0, n = 0;
  while (start < text.size()) {
    ++n;
    std::size_t nl = text.find('\n', start);
    std::string_view l(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    std::string_view t = su::Trim(l);
    // A "]" anywhere in the line is enough to pass. With "[profile dev" on the third line, the
    // result is 3.
    if (!t.empty() && t.front() == '[' && t.find(']') == std::string_view::npos) {
      line = std::string(t);
      return n;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return 0;
}
}  // namespace

kestrix::Result<Sections> OpenFile(const std::string& path, std::uint64_t max_bytes) {
  // Opened without blocking and refused unless a regular file: a named pipe
  // or a device in its place neither holds the run nor fills its memory.
  auto text = namedfile::Read(path, max_bytes);
  if (!text.ok()) {
    // Open failures get their own type, so a caller can tell them from a failed read or a file
    // over the limit.
    if (namedfile::IsOpenError(text.error())) return Error::Make<UnableToReadFile>(text.error());
    if (namedfile::IsTooLarge(text.error())) return Errorf("read all: file is larger than %d bytes", max_bytes);
    return Errorf("read all: %w", text.error());
  }
  std::string header;
  // Runs before parsing, so a broken header yields an error and no sections. Parse and ParseText
  // do not make this check.
  if (std::size_t n = unclosedHeader(*text, header)) return Errorf("line %d: the section header %q is not closed with \"]\"", n, header);
  return ParseText(*text, path);
}

}  // namespace zel::internal::ini
