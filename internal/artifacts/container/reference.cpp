/*
 * Takes image references and platform texts apart and puts them back together. ParseReference
 * works from the right: it cuts off the digest, then the tag, and splits what is left into
 * registry and repository, filling in defaults before the repository is checked. ParsePlatform
 * cuts its text the same way at a colon and at slashes, and PlatformSatisfies compares two such
 * results field by field.
 */
#include "internal/artifacts/container/reference.h"

#include <re2/re2.h>

#include "internal/artifacts/container/image.h"
#include "internal/common/format.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/mask.h"
#include "internal/strutils/strutils.h"

namespace kestrix::artifacts::container {

namespace {

// A dot, a port or "localhost" marks a host, so "team/app" stays a repository of the default
// registry while "registry:5000/app" names its own.
bool isRegistryPart(const std::string& part) {
  return part.find('.') != std::string::npos || part.find(':') != std::string::npos || part == "localhost";
}

}  // namespace

// The program's one masker, so a reference prints the same here as in the
// start-up and final lines.
std::string RedactUserInfo(const std::string& text) { return strutils::MaskUserInfo(text); }

std::string Reference::Name() const {
  std::string base = Registry + "/" + Repository;
  return Digest.empty() ? base + ":" + Tag : base + "@" + Digest;
}

Result<Reference> ParseReference(const std::string& s) {
  static const RE2 repoRe(R"([a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*(?:/[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*)*)");
  static const RE2 tagRe(R"([A-Za-z0-9_][A-Za-z0-9_.-]{0,127})");
  static const RE2 hostRe(R"((?:[A-Za-z0-9.-]+|\[[0-9A-Fa-f:]+\])(?::[0-9]+)?)");
  auto bad = [&s](const std::string& why) { return Errorf("could not parse reference: %s: %s", s, why); };
  Reference r;
  std::string rest = s;
  if (auto at = rest.find('@'); at != std::string::npos) {
    auto h = ParseHash(rest.substr(at + 1));
    if (!h.ok()) return bad(h.error().Message());
    r.Digest = h->String();
    rest = rest.substr(0, at);
  }
  // A tag follows the last colon after the last slash.
  auto slash = rest.rfind('/');
  auto colon = rest.rfind(':');
  // In "registry:5000/team/app" the last colon is at 8 and the last slash at 18, so 5000 stays a
  // port.
  if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
    std::string tag = rest.substr(colon + 1);
    if (!RE2::FullMatch(tag, tagRe)) return bad("invalid tag " + Quote(tag));
    // With a digest the tag must still be well formed but is then dropped: the digest alone
    // identifies the image.
    if (r.Digest.empty()) r.Tag = tag;
    rest = rest.substr(0, colon);
  }
  auto first = rest.find('/');
  if (first != std::string::npos && isRegistryPart(rest.substr(0, first))) {
    r.Registry = rest.substr(0, first);
    r.Repository = rest.substr(first + 1);
    if (!RE2::FullMatch(r.Registry, hostRe)) return bad("invalid registry " + Quote(r.Registry));
  } else {
    r.Registry = kDefaultRegistry;
    r.Repository = rest;
  }
  // Must come before the next test, so that "docker.io/alpine" also becomes "library/alpine" on
  // the default registry.
  if (r.Registry == "docker.io") r.Registry = kDefaultRegistry;
  if (r.Registry == kDefaultRegistry && r.Repository.find('/') == std::string::npos) {
    r.Repository = "library/" + r.Repository;
  }
  // Checked last, on the completed name: an empty input has become "library/" here and is refused,
  // because each path part needs a character.
  if (!RE2::FullMatch(r.Repository, repoRe)) return bad("invalid repository " + Quote(r.Repository));
  if (r.Tag.empty() && r.Digest.empty()) r.Tag = kDefaultTag;
  return r;
}

std::string Platform::String() const {
  std::string out = OS;
  if (!Architecture.empty()) out += "/" + Architecture;
  if (!Variant.empty()) out += "/" + Variant;
  if (!OSVersion.empty()) out += ":" + OSVersion;
  return out;
}

Result<Platform> ParsePlatform(const std::string& s) {
  std::string text(strutils::Trim(s));
  Platform p;
  auto colonParts = strutils::Split(text, ":");
  std::string head = text;
  if (colonParts.size() == 2) {
    head = colonParts[0];
    p.OSVersion = colonParts[1];
  }
  auto parts = strutils::Split(head, "/");
  // "linux/arm64/v8" gives three parts, the most there are fields for.
  if (parts.size() >= 4) return Errorf("too many slashes in platform spec: %s", text);
  if (!parts.empty()) p.OS = parts[0];
  if (parts.size() > 1) p.Architecture = parts[1];
  if (parts.size() > 2) p.Variant = parts[2];
  return p;
}

// The match is one-sided: an empty field in have fails a want that names a value there.
bool PlatformSatisfies(const Platform& have, const Platform& want) {
  auto ok = [](const std::string& h, const std::string& w) { return w.empty() || h == w; };
  return ok(have.OS, want.OS) && ok(have.Architecture, want.Architecture) && ok(have.Variant, want.Variant) &&
         ok(have.OSVersion, want.OSVersion);
}

Platform DefaultPlatform() { return Platform{"linux", "amd64", "", ""}; }

}  // namespace kestrix::artifacts::container
