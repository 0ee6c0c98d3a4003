#pragma once
// The package-URL and version rules the Go collectors share.
#include <optional>
#include <string>
#include <string_view>

#include "internal/packageurl/packageurl.h"

namespace kestrix::analyzers::packageCollectors::proglang::gopurlhelper {

// A "golang" package URL: the path up to its last "/" is the namespace, the
// rest the name; an unresolved pseudo-version is left out. No qualifiers.
packageurl::PackageURLPtr CreateGoPackagePurl(std::string_view modulePath, std::string_view version);

// A pseudo-version whose base release is absent or cannot be worked out.
bool IsUnresolvedPseudoVersion(std::string_view version);

// A module path as stored in the module cache made readable again: "!"
// before a lower-case letter stands for that letter in upper case
// ('!acme!tools' -> 'AcmeTools'); any other "!" is kept.
std::string UnescapeModulePath(std::string_view path);

// Go's semantic-version validity: a leading "v", then MAJOR[.MINOR[.PATCH]]
// with an optional pre-release and build part.
bool IsValidSemver(std::string_view v);

// A version read leniently: white space and a leading "v" ignored, missing
// minor and patch numbers taken as 0, leading zeros dropped.
struct LenientVersion {
  unsigned long long Major = 0, Minor = 0, Patch = 0;
  std::string Prerelease;  // without its "-"
};
std::optional<LenientVersion> ParseLenientVersion(std::string_view text);
// Semantic-version order of a below b.
bool Less(const LenientVersion& a, const LenientVersion& b);

}  // namespace kestrix::analyzers::packageCollectors::proglang::gopurlhelper
