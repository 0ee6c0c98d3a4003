#include "internal/packageurl/packageurl.h"

#include <algorithm>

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

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == ':';
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Runs of plain bytes, most of every name and version, go in at once.
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && Unreserved(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    if (run == s.size()) break;
    const auto c = static_cast<unsigned char>(s[run]);
    const char esc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(esc, 3);
    i = run + 1;
  }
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
  out += "pkg:";
  out += Type;
  std::string_view ns = Namespace;
  while (!ns.empty()) {
    auto slash = ns.find('/');
    std::string_view seg = ns.substr(0, slash);
    if (!seg.empty()) {
      out += '/';
      AppendEscaped(out, seg);
    }
    if (slash == std::string_view::npos) break;
    ns.remove_prefix(slash + 1);
  }
  out += '/';
  AppendEscaped(out, Name);
  if (!Version.empty()) {
    out += '@';
    AppendEscaped(out, Version);
  }
  if (Qualifiers.size() == 1) {
    out += '?';
    out += Qualifiers[0].Key;
    out += '=';
    AppendEscaped(out, Qualifiers[0].Value);
  } else if (!Qualifiers.empty()) {
    std::vector<const Qualifier*> sorted;
    sorted.reserve(Qualifiers.size());
    for (const auto& q : Qualifiers) sorted.push_back(&q);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Qualifier* a, const Qualifier* b) { return a->Key < b->Key; });
    char sep = '?';
    for (const Qualifier* q : sorted) {
      out += sep;
      sep = '&';
      out += q->Key;
      out += '=';
      AppendEscaped(out, q->Value);
    }
  }
}

std::string String(const PackageURL* purl) { return purl ? purl->String() : std::string(); }

}  // namespace kestrix::packageurl
