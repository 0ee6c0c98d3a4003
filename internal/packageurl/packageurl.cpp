#include "internal/packageurl/packageurl.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "internal/common/recordpool.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::packageurl {
namespace {

std::string sanitize(std::string_view s) {
  s = strutils::Trim(s);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Bytes written as they are; every other byte is percent-encoded.
constexpr auto kUnreserved = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~' || c == ':';
  }
  return t;
}();

// s percent-encoded at p, which has room for three bytes per byte of s; the
// end of what was written.
char* writeEscaped(char* p, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (kUnreserved[c]) {
      *p++ = ch;
    } else {
      p[0] = '%';
      p[1] = kHex[c >> 4];
      p[2] = kHex[c & 0xF];
      p += 3;
    }
  }
  return p;
}

char* writePlain(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out.resize(at + 3 * s.size());
  out.resize(static_cast<std::size_t>(writeEscaped(out.data() + at, s) - out.data()));
}

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s);
  return out;
}

PackageURLPtr NewPackageURL(std::string_view type, std::string_view ns, std::string_view name,
                            std::string_view version) {
  // One per finding: cut from pooled blocks.
  auto p = std::allocate_shared<PackageURL>(PoolAllocator<PackageURL>());
  p->Type = sanitize(type);
  p->Namespace = sanitize(ns);
  p->Name = sanitize(name);
  // PyPI treats case and "_"/"-" as one name: its package URLs use the
  // lower-case, "-" form.
  if (p->Type == "pypi") {
    p->Name = strutils::ToLower(p->Name);
    std::replace(p->Name.begin(), p->Name.end(), '_', '-');
  }
  p->Version = sanitize(version);
  return p;
}

void PackageURL::AddQualifier(std::string_view key, std::string_view value) {
  std::string k = sanitize(key);
  if (k.empty()) {
    logger::Error("key was expected to be a non-empty string, but received an empty string");
    return;
  }
  std::string v = sanitize(value);
  if (v.empty()) return;
  Qualifiers.push_back({std::move(k), std::move(v)});
}

std::string PackageURL::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

void PackageURL::AppendTo(std::string& out) const {
  if (Type.empty() || Name.empty()) return;
  // Room for the longest text (every escaped byte tripled) is made once and
  // written through a pointer: every finding's text is made for its
  // de-duplication key and again for the document.
  std::size_t room = 4 + Type.size() + 1 + 3 * Name.size() + 1 + 3 * Version.size();
  room += 1 + 3 * Namespace.size();  // a "/" per segment, and segments are not longer than their text
  for (const auto& q : Qualifiers) room += 2 + q.Key.size() + 3 * q.Value.size();
  const std::size_t at = out.size();
  out.resize(at + room);
  char* p = out.data() + at;
  p = writePlain(p, "pkg:");
  p = writePlain(p, Type);
  std::string_view ns = Namespace;
  while (!ns.empty()) {
    auto slash = ns.find('/');
    std::string_view seg = ns.substr(0, slash);
    if (!seg.empty()) {
      *p++ = '/';
      p = writeEscaped(p, seg);
    }
    if (slash == std::string_view::npos) break;
    ns.remove_prefix(slash + 1);
  }
  *p++ = '/';
  p = writeEscaped(p, Name);
  if (!Version.empty()) {
    *p++ = '@';
    p = writeEscaped(p, Version);
  }
  auto qualifier = [&](char sep, const Qualifier& q) {
    *p++ = sep;
    p = writePlain(p, q.Key);
    *p++ = '=';
    p = writeEscaped(p, q.Value);
  };
  if (Qualifiers.size() == 1) {
    qualifier('?', Qualifiers[0]);
  } else if (!Qualifiers.empty()) {
    std::vector<const Qualifier*> sorted;
    sorted.reserve(Qualifiers.size());
    for (const auto& q : Qualifiers) sorted.push_back(&q);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Qualifier* a, const Qualifier* b) { return a->Key < b->Key; });
    char sep = '?';
    for (const Qualifier* q : sorted) {
      qualifier(sep, *q);
      sep = '&';
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string String(const PackageURL* purl) { return purl ? purl->String() : std::string(); }

}  // namespace kestrix::packageurl
