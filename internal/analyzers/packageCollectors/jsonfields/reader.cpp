/*
 * Reads JSON in one forward pass without building a tree, from a text in memory or through a
 * window that is refilled from a source. The caller drives it: it opens an object, reads a key,
 * reads or skips the value, asks for the next member and calls Finish at the end. All methods move
 * the same position p_ up to end_, and whatever they don't accept ends in Fail(), leaving the text
 * to Parse. Strings may be handed out as views into the window, so they must be used or copied
 * before Refill, Jump or Finish moves its contents.
 */
#include "internal/analyzers/packageCollectors/jsonfields/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

#include "internal/analyzers/packageCollectors/jsonfields/scan.h"
#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/strutils.h"

namespace kestrix::analyzers::packageCollectors::jsonfields {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Windows from this size on get a mapping of their own.
constexpr std::size_t kMapFrom = std::size_t{64} << 10;

}  // namespace

Reader::Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()), origin_(text.data()) {
  // Parse skips a byte order mark; left to it.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) failed_ = true;
}

Reader::Reader(Source source, std::size_t window, std::uint64_t from)
    : p_(nullptr), end_(nullptr), origin_(nullptr), originAt_(from), source_(std::move(source)), atEnd_(false) {
  // At least 64 bytes, so the quarter that Refill() tests for is at least 16.
  window = std::max<std::size_t>(window, 64);
  // Every page of the window is written by the first read: made in one call
  // rather than by a fault each (each costs as much as a small read here).
  char* at = nullptr;
  if (window >= kMapFrom) {
    void* m = mmap(nullptr, window, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (m != MAP_FAILED) {
      at = static_cast<char*>(m);
      mapped_ = true;
    }
  }
  // A refused mapping is no error: the heap serves instead, and mapped_ tells the destructor which
  // of the two to release.
  if (at == nullptr) at = new char[window];
  window_ = std::string_view(at, window);
  // The window starts out empty, so the first fill() has nothing to move.
  p_ = end_ = origin_ = at;
  if (!fill()) return;
  // Only the start of the text can hold the mark; a reader that starts further in doesn't look for
  // it.
  if (from == 0 && p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) failed_ = true;
}

// An empty window_ means the reader allocated nothing and the text belongs to the caller.
Reader::~Reader() {
  if (mapped_) {
    munmap(const_cast<char*>(window_.data()), window_.size());
  } else if (!window_.empty()) {
    delete[] window_.data();
  }
}

// Moves what lies ahead to the start of the window and reads after it.
bool Reader::fill() {
  const std::size_t ahead = static_cast<std::size_t>(end_ - p_);
  // Taken before p_ and origin_ are reset, as it depends on where they stand.
  const std::uint64_t at = Offset();
  char* base = const_cast<char*>(window_.data());
  // The two ranges can overlap, which memmove allows and memcpy does not.
  if (ahead > 0 && p_ != base) std::memmove(base, p_, ahead);
  p_ = origin_ = base;
  originAt_ = at;
  std::size_t have = ahead;
  // A source may return less than asked, so reading goes on until the window is full or a read
  // yields nothing. With a 64-byte window and 10 bytes ahead, the first request is for 54 bytes
  // from at + 10.
  while (!atEnd_ && have < window_.size()) {
    std::size_t got = 0;
    if (!source_(base + have, window_.size() - have, at + have, got)) {
      // After a failed read nothing is left in view, not even the bytes that were moved.
      end_ = base;
      atEnd_ = true;
      return Fail();
    }
    if (got == 0) atEnd_ = true;
    have += got;
  }
  end_ = base + have;
  return true;
}

// Goes forward only. A target in view just moves p_; one further on drops the window and reads
// from there, so the bytes between are not fetched.
bool Reader::Jump(std::uint64_t at) {
  if (failed_) return false;
  const std::uint64_t here = Offset();
  if (at < here) return Fail();
  if (at - here <= static_cast<std::uint64_t>(end_ - p_)) {
    p_ += at - here;
    return Refill();  // as much ahead as after a Refill
  }
  if (atEnd_) return Fail();  // past the text's end
  // Nothing in view is wanted: the window is read afresh from at.
  p_ = end_ = origin_ = window_.data();
  originAt_ = at;
  return fill();
}

// To be called between values: String() fails at the window's edge instead of reading on, so a
// text must fit in what is ahead. With a 64-byte window, fewer than 16 bytes ahead bring a refill.
bool Reader::Refill() {
  if (failed_) return false;
  if (atEnd_ || static_cast<std::size_t>(end_ - p_) >= window_.size() / 4) return true;
  return fill();
}

void Reader::space() {
  // The cast keeps bytes from 0x80 up from counting as negative, and so as space, where char is
  // signed.
  if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
  p_ = SpaceEnd(p_, end_);
}

bool Reader::expect(char c) {
  space();
  if (p_ == end_ || *p_ != c) return Fail();
  ++p_;
  return true;
}

// Gives the kind of the next value without taking it: its first character, '0' for a number (both
// -5 and 7), or 0 after a failure or at the end. White space is passed, so p_ stands on the value
// afterwards.
char Reader::Peek() {
  if (failed_) return 0;
  space();
  if (p_ == end_) return 0;
  char c = *p_;
  if (c == '-' || isDigit(c)) return '0';
  return c;
}

bool Reader::literal(std::string_view word) {
  // substr stops at the end of the view, so a cut-off word compares unequal and nothing past end_
  // is read.
  if (std::string_view(p_, end_ - p_).substr(0, word.size()) != word) return Fail();
  p_ += word.size();
  return true;
}

// False without a failure when another kind of value comes next, so a caller can try this first
// and then read the value.
bool Reader::Null() {
  if (Peek() != 'n') return false;
  return literal("null");
}

// The grammar of a JSON number. An exponent, or digits enough to leave a
// double's range, is left to Parse, which rejects what overflows.
bool Reader::number(std::int64_t* out) {
  space();
  const char* start = p_;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ == end_) return Fail();
  // A leading zero stands alone: of 01 only the 0 is taken, and the 1 trips the next call.
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && isDigit(*p_)) ++p_;
  } else {
    return Fail();
  }
  bool integral = true;
  if (p_ < end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ == end_ || !isDigit(*p_)) return Fail();
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) return Fail();
  // The largest double has 309 digits before the point, so 300 characters or fewer can't overflow.
  if (p_ - start > 300) return Fail();
  // Skip() passes null: it needs the grammar checked but no value.
  if (out == nullptr) return true;
  if (!integral) return Fail();
  auto [end, ec] = std::from_chars(start, p_, *out);
  // Integers outside the int64 range, such as 9223372036854775808, end here.
  if (ec != std::errc() || end != p_) return Fail();
  return true;
}

bool Reader::Int64(std::int64_t& out) {
  if (Peek() != '0') return Fail();
  return number(&out);
}

// One well-formed UTF-8 sequence at p_, as Parse accepts it.
bool Reader::utf8() {
  // The first byte sets how many follow and narrows the range of the second. After E0 it starts at
  // A0 and after F0 at 90, to refuse overlong forms; after ED it ends at 9F, to refuse surrogates;
  // after F4 it ends at 8F, to stay within U+10FFFF.
  auto c = static_cast<unsigned char>(*p_);
  int n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1;
  } else if (c == 0xE0) {
    n = 2, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    n = 2;
  } else if (c == 0xED) {
    n = 2, hi = 0x9F;
  } else if (c == 0xF0) {
    n = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 3;
  } else if (c == 0xF4) {
    n = 3, hi = 0x8F;
  } else {
    return false;
  }
  if (end_ - p_ <= n) return false;
  auto c1 = static_cast<unsigned char>(p_[1]);
  if (c1 < lo || c1 > hi) return false;
  for (int i = 2; i <= n; ++i) {
    if ((static_cast<unsigned char>(p_[i]) & 0xC0) != 0x80) return false;
  }
  p_ += n + 1;
  return true;
}

// Each digit shifts the sum by 16: 00e9 gives 0, 0, 14 and then 14 * 16 + 9 = 233.
bool Reader::hex4(unsigned& out) {
  if (end_ - p_ < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    char c = *p_++;
    unsigned d;
    if (isDigit(c)) {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    out = out * 16 + d;
  }
  return true;
}

// On success out views either the text itself or scratch, so scratch must stay unchanged while out
// is in use.
bool Reader::String(std::string_view& out, std::string& scratch) {
  space();
  if (failed_ || p_ == end_ || *p_ != '"') return Fail();
  const char* start = ++p_;
  // Most texts have no escape and are viewed where they stand; plain runs
  // are passed over many bytes at a time.
  while (true) {
    p_ = StringStop(p_, end_);
    if (p_ == end_) return Fail();
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out = std::string_view(start, p_ - start);
      ++p_;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20 || !utf8()) return Fail();
  }
  // The first backslash ends the plain view: what was read so far is copied, and the rest is
  // decoded behind it.
  scratch.assign(start, p_);
  while (p_ < end_) {
    if (const char* run = StringStop(p_, end_); run != p_) {
      scratch.append(p_, run);
      p_ = run;
      continue;
    }
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out = scratch;
      return true;
    }
    if (c < 0x20) return Fail();
    if (c >= 0x80) {
      const char* from = p_;
      if (!utf8()) return Fail();
      scratch.append(from, p_);
      continue;
    }
    ++p_;  // a backslash
    if (p_ == end_) return Fail();
    switch (*p_++) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        unsigned cp = 0;
        if (!hex4(cp)) return Fail();
        // A high surrogate needs its low half right after it. D83D and DE00 give 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return Fail();
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return Fail();
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return Fail();
        }
        strutils::AppendUTF8(scratch, cp);
        break;
      }
      default: return Fail();
    }
  }
  return Fail();
}

bool Reader::OptString(std::string& out) {
  if (Null()) return true;
  std::string_view v;
  if (!String(v, value_)) return false;
  // Copied, because v may view the window or value_, and both are reused later.
  out.assign(v);
  return true;
}

// out is set before the word is checked, so it counts only when true is returned.
bool Reader::OptBool(bool& out) {
  switch (Peek()) {
    case 'n': return literal("null");
    case 't': out = true; return literal("true");
    case 'f': out = false; return literal("false");
    default: return Fail();
  }
}

// An empty object is taken whole, closing brace included, so the caller must not go on to
// MemberKey or NextMember.
bool Reader::BeginObject(bool& empty) {
  if (!expect('{')) return false;
  space();
  empty = p_ < end_ && *p_ == '}';
  if (empty) ++p_;
  return true;
}

bool Reader::MemberKey(std::string_view& key, std::string& scratch) {
  return String(key, scratch) && expect(':');
}

// After a comma the caller must read a key, and that is where a trailing comma fails, as String()
// finds a brace instead of a quote.
bool Reader::NextMember(bool& more) {
  space();
  if (p_ == end_) return Fail();
  char c = *p_++;
  if (c == '}') {
    more = false;
    return true;
  }
  if (c != ',') return Fail();
  more = true;
  return true;
}

// Iterative, so that deep nesting in a skipped part costs no stack.
bool Reader::Skip() {
  // One character for each open container, innermost last. For {"a":[1,2]} it grows to } and ],
  // then shrinks to empty, which ends the value.
  std::string closers;
  std::string_view ignored;
  while (true) {
    switch (Peek()) {
      case '{':
        ++p_;
        space();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          break;
        }
        // Past the bound Parse refuses the document: left to it.
        if (closers.size() >= static_cast<std::size_t>(nesting::kMaxDepth)) return Fail();
        closers.push_back('}');
        if (!MemberKey(ignored, value_)) return false;
        continue;
      case '[':
        ++p_;
        space();
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          break;
        }
        if (closers.size() >= static_cast<std::size_t>(nesting::kMaxDepth)) return Fail();
        closers.push_back(']');
        continue;
      case '"':
        if (!String(ignored, value_)) return false;
        break;
      case 't':
      case 'f':
      case 'n':
        if (!literal(*p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null")) return false;
        break;
      case '0':
        if (!number(nullptr)) return false;
        break;
      default: return Fail();
    }
    // After a value: close what ends here, or go on to the next element.
    while (true) {
      if (closers.empty()) return true;
      space();
      if (p_ == end_) return Fail();
      char c = *p_++;
      // The closer must match the innermost container: in [1} the brace is neither the expected
      // bracket nor a comma, and fails.
      if (c == closers.back()) {
        closers.pop_back();
        continue;
      }
      if (c != ',') return Fail();
      // In an object a key stands before the next value; in an array the value follows at once.
      if (closers.back() == '}' && !MemberKey(ignored, value_)) return false;
      break;
    }
  }
}

bool Reader::Finish() {
  if (failed_) return false;
  // White space may run on past the window, so each emptied window is filled again until the
  // source ends.
  for (;;) {
    space();
    if (p_ != end_) return Fail();
    if (atEnd_) return true;
    if (!fill()) return false;
  }
}

// Makes the choice of Find while keys arrive one by one; on true the caller takes this value over
// any earlier one. For version, the key Version is taken, then VERSION replaces it, as it sorts
// lower, then version replaces both and shuts out other spellings. A repeated key is taken again,
// so the last one counts, as in Parse.
bool Choice::Takes(std::string_view key) {
  if (key == name_) {
    have_ = exact_ = true;
    return true;
  }
  if (exact_ || !strutils::EqualFold(key, name_)) return false;
  if (have_ && key > key_) return false;
  have_ = true;
  // Copied, as key may view a window that moves before the next call.
  key_.assign(key);
  return true;
}

}  // namespace kestrix::analyzers::packageCollectors::jsonfields
