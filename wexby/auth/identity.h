/*
 * Describes how a request gets its identity before signing. An Option names a scheme and carries
 * separate properties for resolving the identity and for signing; IdentityResolverOptions gives
 * the resolver for a scheme ID, and that resolver returns the Identity or an error. The anonymous
 * classes implement the same interfaces without any credentials.
 */
#pragma once
// What an auth scheme resolves before a request is signed.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "wexby/properties.h"

namespace wexby::auth {

using kestrix::ContextPtr;
using TimePoint = std::chrono::system_clock::time_point;

class Identity {
 public:
  virtual ~Identity() = default;
  // The zero time point: no expiry.
  virtual TimePoint Expiration() const = 0;
};
using IdentityPtr = std::shared_ptr<Identity>;

class IdentityResolver {
 public:
  virtual ~IdentityResolver() = default;
  virtual kestrix::Result<IdentityPtr> GetIdentity(const ContextPtr& ctx, Properties& props) = 0;
};
using IdentityResolverPtr = std::shared_ptr<IdentityResolver>;

class IdentityResolverOptions {
 public:
  virtual ~IdentityResolverOptions() = default;
  virtual IdentityResolverPtr GetIdentityResolver(const std::string& schemeID) const = 0;
};

struct Option {
  std::string SchemeID;
  Properties IdentityProperties;
  Properties SignerProperties;
};

void SetAuthOptions(Properties& props, std::vector<Option> options);
std::optional<std::vector<Option>> GetAuthOptions(const Properties& props);

class AnonymousIdentity : public Identity {
 public:
  // The value-initialised time point is the zero one, so this identity does not expire.
  TimePoint Expiration() const override { return TimePoint(); }
};

class AnonymousIdentityResolver : public IdentityResolver {
 public:
  kestrix::Result<IdentityPtr> GetIdentity(const ContextPtr&, Properties&) override {
    // Makes a new object on each call, reads neither the context nor the properties, and returns
    // no error.
    return IdentityPtr(std::make_shared<AnonymousIdentity>());
  }
};

inline const std::string kSchemeIDAnonymous = "wexby.api#noAuth";

}  // namespace wexby::auth
