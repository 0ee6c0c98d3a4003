#pragma once
// Package URLs: the identity of a package by type, namespace, name, version
// and qualifiers, and its canonical text.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/recordpool.h"

namespace kestrix::packageurl {

struct Qualifier {
  std::string Key;
  std::string Value;
  bool operator==(const Qualifier&) const = default;
};

// Most package URLs have no qualifier or one (a development dependency):
// their lists are cut from the record pool with the URL, not one heap chunk
// each.
using QualifierList = std::vector<Qualifier, PoolAllocator<Qualifier>>;

struct PackageURL {
  std::string Type;
  std::string Namespace;  // may hold several segments separated by "/"
  std::string Name;
  std::string Version;
  QualifierList Qualifiers;  // in the order added

  // Appends {key, value} after clean-up; an empty key is logged at Error
  // level and dropped, an empty value is dropped silently.
  void AddQualifier(std::string_view key, std::string_view value);

  // Canonical text; empty when Type or Name is empty.
  std::string String() const;
  // The canonical text appended to out (nothing when String is empty).
  void AppendTo(std::string& out) const;
};

// Shared: a finding holds its package URL by reference.
using PackageURLPtr = std::shared_ptr<PackageURL>;

// Each text is cleaned up: surrounding white space, then leading and
// trailing "/" removed. A "pypi" name is put in lower case with every "_"
// as "-".
PackageURLPtr NewPackageURL(std::string_view type, std::string_view ns, std::string_view name,
                            std::string_view version);

// The canonical text of purl; empty for a null reference.
std::string String(const PackageURL* purl);
inline std::string String(const PackageURLPtr& purl) { return String(purl.get()); }

// Percent-encoding of one segment, name, version or qualifier value.
std::string Escape(std::string_view s);
void AppendEscaped(std::string& out, std::string_view s);

}  // namespace kestrix::packageurl
