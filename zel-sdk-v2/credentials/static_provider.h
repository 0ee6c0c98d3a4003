/*
 * The provider holds the credentials it was built with and returns a copy of them on each
 * Retrieve, or StaticCredentialsEmptyError when a key is missing.
 */
#pragma once
// A fixed key pair as a credentials provider.
#include <optional>
#include <vector>

#include "zel-sdk-v2/zel/credentials.h"

namespace zel::credentials {

// A type of its own, so callers can tell missing keys from other failures with As.
class StaticCredentialsEmptyError : public kestrix::ErrorBase {
 public:
  std::string Message() const override { return "static credentials are empty"; }
};

class StaticCredentialsProvider : public zel::CredentialsProvider, public zel::CredentialProviderSource {
 public:
  // Starts with empty keys, so Retrieve fails until Value is filled in.
  StaticCredentialsProvider() = default;
  explicit StaticCredentialsProvider(zel::Credentials v, std::optional<std::vector<zel::CredentialSource>> src = std::nullopt)
      : Value(std::move(v)), Source(std::move(src)) {}
  kestrix::Result<zel::Credentials> Retrieve(const kestrix::ContextPtr& ctx) override;
  std::vector<zel::CredentialSource> ProviderSources() const override;

  zel::Credentials Value;
  // Unset selects the default source list.
  std::optional<std::vector<zel::CredentialSource>> Source;
};

std::shared_ptr<StaticCredentialsProvider> NewStaticCredentialsProvider(const std::string& key, const std::string& secret,
                                                                        const std::string& session);

}  // namespace zel::credentials
