#pragma once
// Image references ("alpine", "registry:5000/team/app:1", "app@sha256:...")
// with the defaults of the common container tools, and platform texts
// ("linux/arm64/v8", "windows/amd64:10.0.17763").
#include <string>

#include "internal/common/result.h"

namespace kestrix::artifacts::container {

inline constexpr const char* kDefaultRegistry = "index.docker.io";
inline constexpr const char* kDefaultTag = "latest";

struct Reference {
  std::string Registry;    // host[:port]
  std::string Repository;  // path below the registry
  std::string Tag;         // empty for a digest reference
  std::string Digest;      // "sha256:<hex>" or empty

  // Tag or digest, as the manifest path takes it.
  std::string Identifier() const { return Digest.empty() ? Tag : Digest; }
  // registry/repository:tag or registry/repository@digest.
  std::string Name() const;
};

// Without a registry part the default registry is used (and "library/"
// for one-part names there); without tag or digest the default tag.
Result<Reference> ParseReference(const std::string& s);

// text with the user-info of every URL or reference in it masked, as
// "alice:xxxxx@host" (a user name alone, which may be a token, as
// "xxxxx@host"); a digest after "@" is left alone.
std::string RedactUserInfo(const std::string& text);

struct Platform {
  std::string OS, Architecture, Variant, OSVersion;
  std::string String() const;
};

// "os[/arch[/variant]][:osversion]" with white space trimmed.
Result<Platform> ParsePlatform(const std::string& s);

// True when have is what want asks for; empty fields of want match anything.
bool PlatformSatisfies(const Platform& have, const Platform& want);

// linux/amd64, the platform taken from multi-platform images by default.
Platform DefaultPlatform();

}  // namespace kestrix::artifacts::container
