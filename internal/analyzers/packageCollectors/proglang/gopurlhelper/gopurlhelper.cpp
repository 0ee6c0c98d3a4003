/*
 * Decides which Go version strings are valid, which pseudo-versions say nothing useful, and how
 * versions are ordered, and builds package URLs from that. Strict checks go through one splitter
 * that cuts a version into base, pre-release and build part; the pseudo-version test uses it twice
 * before the URL builder decides whether to keep the version. The lenient parser and its ordering
 * form a separate path with their own pattern. The functions keep no state apart from compiled
 * patterns.
 */
#include "internal/analyzers/packageCollectors/proglang/gopurlhelper/gopurlhelper.h"

#include <re2/re2.h>

#include <cctype>
#include <vector>

#include "internal/strutils/ascii.h"
#include "internal/strutils/strutils.h"

namespace kestrix::analyzers::packageCollectors::proglang::gopurlhelper {

namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A number without leading zeros ("0" alone allowed).
bool isNum(std::string_view s) { return isDigits(s) && (s.size() == 1 || s[0] != '0'); }

bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Dot-separated identifiers; numeric pre-release ones may not have leading zeros.
bool validIdents(std::string_view s, bool prerelease) {
  // An empty list is refused, which makes "v1.2.3-" and "v1.2.3+" invalid.
  if (s.empty()) return false;
  for (auto part : strutils::Split(s, ".")) {
    if (part.empty()) return false;
    for (char c : part) {
      if (!isIdentChar(c)) return false;
    }
    if (prerelease && isDigits(part) && !isNum(part)) return false;
  }
  return true;
}

struct Parts {
  std::string_view Base;        // vX.Y.Z
  std::string_view Prerelease;  // with its "-", or empty
  std::string_view Build;       // with its "+", or empty
};

// The parts are views into the caller's text, which must outlive them.
std::optional<Parts> splitSemver(std::string_view v) {
  if (v.size() < 2 || v[0] != 'v') return std::nullopt;
  Parts p;
  // The build part is cut first because it may itself contain "-": in "v1.2.3+a-b" that dash
  // starts no pre-release.
  std::size_t plus = v.find('+');
  if (plus != std::string_view::npos) {
    p.Build = v.substr(plus);
    if (!validIdents(p.Build.substr(1), false)) return std::nullopt;
    v = v.substr(0, plus);
  }
  std::size_t dash = v.find('-');
  if (dash != std::string_view::npos) {
    p.Prerelease = v.substr(dash);
    if (!validIdents(p.Prerelease.substr(1), true)) return std::nullopt;
    v = v.substr(0, dash);
  }
  p.Base = v;
  auto nums = strutils::Split(v.substr(1), ".");
  if (nums.empty() || nums.size() > 3) return std::nullopt;
  for (const auto& n : nums) {
    if (!isNum(n)) return std::nullopt;
  }
  // The short forms vX and vX.Y take no pre-release or build part.
  if (nums.size() < 3 && (!p.Prerelease.empty() || !p.Build.empty())) return std::nullopt;
  return p;
}

// Compiled once, on first use, and shared by later calls.
const RE2& pseudoVersionRE() {
  static const RE2 re(R"(^v[0-9]+\.(0\.0-|\d+\.\d+-([^+]*\.)?0\.)\d{14}-[A-Za-z0-9]+(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return re;
}

int compareIdents(std::string_view a, std::string_view b) {
  auto as = strutils::Split(a, "."), bs = strutils::Split(b, ".");
  for (std::size_t i = 0; i < as.size() && i < bs.size(); ++i) {
    bool an = isDigits(as[i]), bn = isDigits(bs[i]);
    if (an && bn) {
      // Numbers are compared by length and then as text, so they are never converted and cannot
      // overflow: 9 is below 10 because it is shorter.
      if (as[i].size() != bs[i].size()) return as[i].size() < bs[i].size() ? -1 : 1;
      if (as[i] != bs[i]) return as[i] < bs[i] ? -1 : 1;
    } else if (an != bn) {
      // A numeric identifier ranks below one with letters: "1" before "rc".
      return an ? -1 : 1;
    } else if (as[i] != bs[i]) {
      return as[i] < bs[i] ? -1 : 1;
    }
  }
  // With all shared identifiers equal, the shorter list is lower: "rc" before "rc.1".
  if (as.size() == bs.size()) return 0;
  return as.size() < bs.size() ? -1 : 1;
}

}  // namespace

bool IsValidSemver(std::string_view v) { return splitSemver(v).has_value(); }

bool IsUnresolvedPseudoVersion(std::string_view version) {
  std::size_t dashes = 0;
  for (char c : version) dashes += c == '-';
  // The pattern needs at least two dashes, so the count rejects ordinary releases before the
  // costlier checks.
  if (dashes < 2 || !IsValidSemver(version) || !RE2::FullMatch(version, pseudoVersionRE())) return false;
  // Cut build metadata, the commit hash and the time stamp: what is left is
  // vX.0.0 (no base), vX.Y.Z-0 (base vX.Y.(Z-1)) or vX.Y.Z-pre.0 (base vX.Y.Z-pre).
  auto parts = splitSemver(version);
  std::string_view rest = version.substr(0, version.size() - parts->Build.size());
  rest = rest.substr(0, rest.rfind('-'));
  std::size_t dash = rest.rfind('-'), dot = rest.rfind('.');
  // Cuts at whichever of "-" and "." comes last, as either may stand before the time stamp.
  // "v0.0.0-<stamp>" leaves "v0.0.0", while "v0.17.1-0.<stamp>" leaves "v0.17.1-0".
  std::string_view base = (dot != std::string_view::npos && (dash == std::string_view::npos || dot > dash))
                              ? rest.substr(0, dot)
                              : rest.substr(0, dash);
  std::size_t preAt = base.find('-');
  std::string_view pre = preAt == std::string_view::npos ? std::string_view() : base.substr(preAt);
  if (pre.empty()) return true;  // no earlier tag, with or without build metadata
  if (pre == "-0") {
    std::string_view release = base.substr(0, preAt);
    return release.substr(release.rfind('.') + 1) == "0";  // the version before would need patch -1
  }
  return false;
}

packageurl::PackageURLPtr CreateGoPackagePurl(std::string_view modulePath, std::string_view version) {
  auto parts = strutils::SplitFromEnd(modulePath, "/", 2);
  std::string ns, name;
  if (parts.size() == 2) {
    ns = parts[0];
    name = parts[1];
  } else {
    name = std::string(modulePath);
  }
  // Other text is passed on as it stands, valid semver or not, such as "(devel)".
  return packageurl::NewPackageURL("golang", ns, name,
                                   IsUnresolvedPseudoVersion(version) ? std::string_view() : version);
}

// Gives nothing unless the whole text matches, so "1.21rc1" is refused. A build part is matched
// but not kept, and unlike the strict form a pre-release may follow a short version, as in
// "1.17-rc1".
std::optional<LenientVersion> ParseLenientVersion(std::string_view text) {
  std::string_view s = strutils::Trim(text);
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  static const RE2 re(R"(([0-9]+)(?:\.([0-9]+))?(?:\.([0-9]+))?(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?)");
  std::string major, minor, patch, pre;
  if (!RE2::FullMatch(s, re, &major, &minor, &patch, &pre)) return std::nullopt;
  auto num = [](const std::string& d, unsigned long long& out) {
    if (d.empty()) return true;
    // Nineteen digits always fit into 64 unsigned bits, so std::stoull cannot throw; longer runs
    // are refused.
    if (d.size() > 19) return false;
    out = std::stoull(d);
    return true;
  };
  LenientVersion v;
  if (!num(major, v.Major) || !num(minor, v.Minor) || !num(patch, v.Patch)) return std::nullopt;
  v.Prerelease = pre;
  return v;
}

bool Less(const LenientVersion& a, const LenientVersion& b) {
  if (a.Major != b.Major) return a.Major < b.Major;
  if (a.Minor != b.Minor) return a.Minor < b.Minor;
  if (a.Patch != b.Patch) return a.Patch < b.Patch;
  // A release ranks above its own pre-releases: 1.17.0-rc1 is below 1.17.0. Two releases with
  // equal numbers are not below each other.
  if (a.Prerelease.empty() || b.Prerelease.empty()) return !a.Prerelease.empty() && b.Prerelease.empty();
  return compareIdents(a.Prerelease, b.Prerelease) < 0;
}

std::string UnescapeModulePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '!' && i + 1 < path.size() && path[i + 1] >= 'a' && path[i + 1] <= 'z') {
      // The index moves past the letter as well. In "!!b" the first "!" is kept, as no letter
      // follows it, and the second turns "b" into "B".
      out += static_cast<char>(path[++i] - 'a' + 'A');
    } else {
      out += path[i];
    }
  }
  return out;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::gopurlhelper
