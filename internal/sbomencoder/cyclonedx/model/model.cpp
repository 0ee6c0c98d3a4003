#include "internal/sbomencoder/cyclonedx/model/model.h"
#include "internal/sbomencoder/cyclonedx/model/writer.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/common/hugepages.h"

namespace kestrix::sbomencoder::cyclonedx::model {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s (n bytes left), or 0 when it is not one.
std::size_t ValidSequence(const unsigned char* s, std::size_t n) {
  unsigned char c = s[0];
  if (c >= 0xC2 && c <= 0xDF) {
    return (n >= 2 && (s[1] & 0xC0) == 0x80) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;        // overlong
    else if (c == 0xED) hi = 0x9F;   // surrogates
    if (s[1] < lo || s[1] > hi || (s[2] & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;        // overlong
    else if (c == 0xF4) hi = 0x8F;   // above U+10FFFF
    if (s[1] < lo || s[1] > hi || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

// How far a write may reach past the bytes it keeps: runs are copied 16
// bytes at a time.
constexpr std::size_t kSlack = 32;

// The escape of an ASCII byte that is not written as it stands.
char* EscapeASCII(char* p, unsigned char c) {
  char e = 0;
  switch (c) {
    case '"': e = '"'; break;
    case '\\': e = '\\'; break;
    case '\b': e = 'b'; break;
    case '\f': e = 'f'; break;
    case '\n': e = 'n'; break;
    case '\r': e = 'r'; break;
    case '\t': e = 't'; break;
    default:
      std::memcpy(p, "\\u00", 4);
      p[4] = kHex[c >> 4];
      p[5] = kHex[c & 0xF];
      return p + 6;
  }
  p[0] = '\\';
  p[1] = e;
  return p + 2;
}

template <bool Html>
bool Plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && (!Html || (c != '<' && c != '>' && c != '&'));
}

#if defined(__SSE2__)
// One bit per byte that Plain does not take. A signed compare takes the
// bytes from 0x80 up as below 0x20.
template <bool Html>
unsigned SpecialBytes(__m128i v) {
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  if constexpr (Html) {
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}

__m128i Load32(const unsigned char* s) {
  std::int32_t v;
  std::memcpy(&v, s, 4);
  return _mm_cvtsi32_si128(v);
}

void Store32(char* p, __m128i v) {
  const std::int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}

// Copies the plain bytes at the start of s (n > 0 bytes) to p; gives how
// many there are (up to 16). Reads only s[0, n); p has room for 16 bytes.
// Under 16 bytes, two loads that overlap cover the rest.
template <bool Html>
std::size_t CopyPlain(char* p, const unsigned char* s, std::size_t n) {
  if (n >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    const unsigned special = SpecialBytes<Html>(v);
    return special == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(special));
  }
  if (n >= 8) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + n - 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + n - 8), hi);
    const unsigned special = SpecialBytes<Html>(_mm_unpacklo_epi64(lo, hi));
    // A byte the second load finds before s[8] the first has found too.
    if (special == 0) return n;
    if (special & 0xFF) return static_cast<std::size_t>(__builtin_ctz(special));
    return n - 16 + static_cast<std::size_t>(__builtin_ctz(special));
  }
  if (n >= 4) {
    const __m128i lo = Load32(s);
    const __m128i hi = Load32(s + n - 4);
    Store32(p, lo);
    Store32(p + n - 4, hi);
    const unsigned special = SpecialBytes<Html>(_mm_unpacklo_epi32(lo, hi)) & 0xFF;
    if (special == 0) return n;
    if (special & 0xF) return static_cast<std::size_t>(__builtin_ctz(special));
    return n - 8 + static_cast<std::size_t>(__builtin_ctz(special));
  }
  std::size_t k = 0;
  while (k < n && Plain<Html>(s[k])) {
    p[k] = static_cast<char>(s[k]);
    ++k;
  }
  return k;
}
#else
template <bool Html>
std::size_t CopyPlain(char* p, const unsigned char* s, std::size_t n) {
  std::size_t k = 0;
  while (k < n && k < 16 && Plain<Html>(s[k])) {
    p[k] = static_cast<char>(s[k]);
    ++k;
  }
  return k;
}
#endif

// s escaped at p, without quotes; p has room for 6 * n + kSlack bytes.
// Runs of plain bytes are copied up to 16 at a time.
template <bool Html>
char* Escape(char* p, const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const std::size_t plain = CopyPlain<Html>(p, s + i, n - i);
    p += plain;
    i += plain;
    if (plain == 16 || i == n) continue;
    const unsigned char c = s[i];
    if (c < 0x80) {
      p = EscapeASCII(p, c);
      ++i;
      continue;
    }
    const std::size_t len = ValidSequence(s + i, n - i);
    if (len == 0) {
      std::memcpy(p, "\\ufffd", 6);
      p += 6;
      ++i;
    } else if (len == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8) {
      // U+2028 and U+2029 break JavaScript string literals; escape them.
      std::memcpy(p, "\\u202", 5);
      p[5] = kHex[s[i + 2] & 0xF];
      p += 6;
      i += 3;
    } else {
      std::memcpy(p, s + i, len);
      p += len;
      i += len;
    }
  }
  return p;
}

// A member's key as written: quoted, with ": " after it.
template <std::size_t N>
struct KeyText {
  consteval KeyText(const char (&k)[N]) {
    text[0] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) text[i + 1] = k[i];
    text[N] = '"';
    text[N + 1] = ':';
    text[N + 2] = ' ';
  }
  static constexpr std::size_t size = N + 3;
  char text[N + 3] = {};
};

// The document's text is made in a buffer on the stack and appended to the
// string at the end (or when full): each write below is a check of room
// and a few stores, not a string call per byte.
class Out {
 public:
  explicit Out(std::string& text) : text_(text) {}
  ~Out() { flush(); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void put(char c) {
    *room(1) = c;
    ++p_;
  }
  template <std::size_t N>
  void put(const char (&lit)[N]) {
    std::memcpy(room(N - 1), lit, N - 1);
    p_ += N - 1;
  }
  template <std::size_t N>
  void key(const KeyText<N>& k) {
    std::memcpy(room(k.size), k.text, k.size);
    p_ += k.size;
  }
  // A line feed and the indentation of depth.
  void line(int depth) {
    std::size_t n = static_cast<std::size_t>(depth) * 2;
    std::size_t run = n < kIndentRun ? n : kIndentRun;
    char* p = room(1 + run + 16);
    *p++ = '\n';
    for (;;) {
      for (std::size_t i = 0; i < run; i += 16) std::memcpy(p + i, kBlanks, 16);
      p += run;
      n -= run;
      if (n == 0) break;
      // Deeper than documents go: the rest after another check of room.
      p_ = p;
      run = n < kIndentRun ? n : kIndentRun;
      p = room(run + 16);
    }
    p_ = p;
  }
  // The JSON string literal of s.
  void string(std::string_view s, bool html) {
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    put('"');
    for (;;) {
      const std::size_t take = n <= kChunk ? n : ChunkEnd(u);
      char* p = room(6 * take + kSlack);
      p_ = html ? Escape<true>(p, u, take) : Escape<false>(p, u, take);
      if (take == n) break;
      u += take;
      n -= take;
    }
    put('"');
  }
  // Bytes written as they stand.
  void raw(std::string_view s) {
    while (!s.empty()) {
      const std::size_t take = s.size() < kSize ? s.size() : kSize;
      std::memcpy(room(take), s.data(), take);
      p_ += take;
      s.remove_prefix(take);
    }
  }
  void number(int v) {
    char* p = room(16);
    p_ = std::to_chars(p, p + 16, v).ptr;
  }

 private:
  static constexpr std::size_t kSize = 16 << 10;
  // Longer texts are escaped a part at a time.
  static constexpr std::size_t kChunk = 2048;
  static constexpr std::size_t kIndentRun = 256;
  static constexpr char kBlanks[17] = "                ";

  // Where n more bytes fit (n is at most kSize).
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(buf_ + kSize - p_) < n) flush();
    return p_;
  }
  void flush() {
    text_.append(buf_, static_cast<std::size_t>(p_ - buf_));
    p_ = buf_;
  }
  // A part of a long text ends before a byte that starts a sequence, so
  // that no valid sequence is split; after four continuation bytes in a
  // row none can be.
  static std::size_t ChunkEnd(const unsigned char* s) {
    for (std::size_t back = 0; back < 4; ++back) {
      if ((s[kChunk - back] & 0xC0) != 0x80) return kChunk - back;
    }
    return kChunk;
  }

  std::string& text_;
  char* p_ = buf_;
  char buf_[kSize];
};

class ObjectWriter {
 public:
  ObjectWriter(Out& out, int depth, bool html) : out_(out), depth_(depth), html_(html) {}
  template <std::size_t N>
  void Key(const KeyText<N>& k) {
    out_.put(first_ ? '{' : ',');
    first_ = false;
    out_.line(depth_ + 1);
    out_.key(k);
  }
  template <std::size_t N>
  void Text(const KeyText<N>& k, std::string_view v) {
    Key(k);
    out_.string(v, html_);
  }
  template <std::size_t N>
  void TextIfSet(const KeyText<N>& k, std::string_view v) {
    if (!v.empty()) Text(k, v);
  }
  void End() {
    if (first_) {
      out_.put("{}");
    } else {
      out_.line(depth_);
      out_.put('}');
    }
  }

 private:
  Out& out_;
  int depth_;
  bool html_;
  bool first_ = true;
};

template <class T, class F>
void WriteArray(Out& out, int depth, const std::vector<T>& items, F&& each) {
  if (items.empty()) {
    out.put("[]");
    return;
  }
  out.put('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.put(',');
    out.line(depth + 1);
    each(items[i], depth + 1);
  }
  out.line(depth);
  out.put(']');
}

void WriteProperties(Out& out, const std::vector<properties::Property>& props, int depth, bool html) {
  WriteArray(out, depth + 1, props, [&](const properties::Property& p, int d) {
    ObjectWriter pw(out, d, html);
    pw.Text(KeyText("name"), p.Name);
    pw.Text(KeyText("value"), p.Value);
    pw.End();
  });
}

}  // namespace

// The components of one file mostly carry the same properties: their text
// is made once and written again while the next component's are equal.
struct PropertiesMemo {
  std::vector<properties::Property> props;
  std::string text;  // the array as written at the top level
  bool set = false;
};

namespace {

void WriteComponent(Out& out, const Component& c, int depth, bool html, PropertiesMemo* memo = nullptr) {
  ObjectWriter w(out, depth, html);
  w.TextIfSet(KeyText("bom-ref"), c.BOMRef);
  w.TextIfSet(KeyText("mime-type"), c.MIMEType);
  w.Text(KeyText("type"), c.Type);
  w.TextIfSet(KeyText("author"), c.Author);
  w.Text(KeyText("name"), c.Name);
  w.TextIfSet(KeyText("version"), c.Version);
  w.TextIfSet(KeyText("scope"), c.Scope);
  if (!c.Hashes.empty()) {
    w.Key(KeyText("hashes"));
    WriteArray(out, depth + 1, c.Hashes, [&](const Hash& h, int d) {
      ObjectWriter hw(out, d, html);
      hw.Text(KeyText("alg"), h.Algorithm);
      hw.Text(KeyText("content"), h.Value);
      hw.End();
    });
  }
  if (!c.Licenses.empty()) {
    w.Key(KeyText("licenses"));
    WriteArray(out, depth + 1, c.Licenses, [&](const LicenseChoice& l, int d) {
      ObjectWriter lw(out, d, html);
      lw.Text(KeyText("expression"), l.Expression);
      lw.End();
    });
  }
  w.TextIfSet(KeyText("purl"), c.PackageURL);
  if (c.Properties) {
    w.Key(KeyText("properties"));
    if (memo == nullptr || c.Properties->empty()) {
      WriteProperties(out, *c.Properties, depth, html);
    } else {
      if (!memo->set || memo->props != *c.Properties) {
        memo->text.clear();
        {
          Out text(memo->text);
          WriteProperties(text, *c.Properties, depth, html);
        }
        memo->props = *c.Properties;
        memo->set = true;
      }
      out.raw(memo->text);
    }
  }
  if (!c.Components.empty()) {
    w.Key(KeyText("components"));
    WriteArray(out, depth + 1, c.Components, [&](const Component& n, int d) { WriteComponent(out, n, d, html); });
  }
  w.End();
}

std::size_t EstimateSize(const Component& c) {
  std::size_t n = 160 + c.BOMRef.size() + c.Name.size() + c.Version.size() + c.PackageURL.size() + c.Type.size();
  for (const auto& h : c.Hashes) n += 60 + h.Value.size();
  if (c.Properties) {
    for (const auto& p : *c.Properties) n += 60 + p.Name.size() + p.Value.size();
  }
  for (const auto& k : c.Components) n += EstimateSize(k);
  return n;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  Out o(out);
  o.string(s, escapeHTML);
}

void DocumentWriter::advise() {
  if (out_.capacity() == advised_) return;
  advised_ = out_.capacity();
  AdviseHugePages(out_.data(), advised_);
}

DocumentWriter::DocumentWriter(std::string& text, const BOM& bom) : out_(text) {
  advise();
  {
    Out out(text);
    ObjectWriter w(out, 0, false);
    w.Text(KeyText("bomFormat"), bom.BOMFormat);
    w.Text(KeyText("specVersion"), bom.SpecVersion);
    w.TextIfSet(KeyText("serialNumber"), bom.SerialNumber);
    w.Key(KeyText("version"));
    out.number(bom.Version);
    if (bom.Metadata) {
      const auto& md = *bom.Metadata;
      w.Key(KeyText("metadata"));
      ObjectWriter mw(out, 1, false);
      mw.TextIfSet(KeyText("timestamp"), md.Timestamp);
      mw.Key(KeyText("tools"));
      {
        // Texts under "tools" keep the HTML escaping.
        ObjectWriter tw(out, 2, true);
        if (!md.Tools.Components.empty()) {
          tw.Key(KeyText("components"));
          WriteArray(out, 3, md.Tools.Components, [&](const Component& c, int d) { WriteComponent(out, c, d, true); });
        }
        tw.End();
      }
      if (md.Component) {
        mw.Key(KeyText("component"));
        WriteComponent(out, *md.Component, 2, false);
      }
      mw.End();
    }
  }
  advise();
}

// The top-level object already has members, so each piece starts with ",".
void DocumentWriter::Add(const Component& c) {
  {
    Out out(out_);
    if (count_++ == 0) {
      out.put(",\n  \"components\": [");
    } else {
      out.put(',');
    }
    out.line(2);
    if (!memo_) memo_ = std::make_unique<PropertiesMemo>();
    WriteComponent(out, c, 2, false, memo_.get());
  }
  advise();
}

DocumentWriter::DocumentWriter(std::string& out, std::size_t written) : out_(out), count_(written) {}

DocumentWriter::~DocumentWriter() = default;

void DocumentWriter::Finish() {
  Out out(out_);
  // An empty list is left out.
  if (count_ > 0) {
    out.line(1);
    out.put(']');
  }
  out.line(0);
  out.put("}\n");
}

std::string EncodeJSON(const BOM& bom) {
  std::string out;
  std::size_t estimate = 512;
  for (const auto& c : bom.Components) estimate += EstimateSize(c);
  // Generous: growing a large buffer copies it, untouched reserve costs little.
  out.reserve(estimate + estimate / 2);
  DocumentWriter w(out, bom);
  for (const auto& c : bom.Components) w.Add(c);
  w.Finish();
  return out;
}

}  // namespace kestrix::sbomencoder::cyclonedx::model
