#pragma once
// The credentials of the role attached to the compute instance, read from
// the instance metadata.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zel-sdk-v2/feature/krv/imds/imds.h"
#include "zel-sdk-v2/zel/credentials.h"

namespace zel::credentials::krvrolecreds {

using kestrix::ContextPtr;
using kestrix::Error;

class GetMetadataAPIClient {
 public:
  virtual ~GetMetadataAPIClient() = default;
  virtual kestrix::Result<zel::feature::krv::imds::GetMetadataOutput> GetMetadata(const ContextPtr& ctx,
                                                                                  const zel::feature::krv::imds::GetMetadataInput& in) = 0;
};

// The metadata client seen through GetMetadataAPIClient.
std::shared_ptr<GetMetadataAPIClient> FromIMDSClient(zel::feature::krv::imds::ClientPtr c);

struct Options {
  std::shared_ptr<GetMetadataAPIClient> Client;
  std::optional<std::vector<zel::CredentialSource>> CredentialSources;
};
using OptionFunc = std::function<void(Options&)>;

class Provider : public zel::CredentialsProvider,
                 public zel::CredentialProviderSource,
                 public zel::HandleFailRefreshCredentialsCacheStrategy,
                 public zel::AdjustExpiresByCredentialsCacheStrategy {
 public:
  explicit Provider(Options o) : options_(std::move(o)) {}
  kestrix::Result<zel::Credentials> Retrieve(const ContextPtr& ctx) override;
  std::vector<zel::CredentialSource> ProviderSources() const override;
  kestrix::Result<zel::Credentials> HandleFailToRefresh(const ContextPtr& ctx, const zel::Credentials& prev, const Error& err) override;
  kestrix::Result<zel::Credentials> AdjustExpiresBy(const zel::Credentials& c, std::chrono::nanoseconds d) override;
  const Options& options() const { return options_; }

 private:
  Options options_;
};

std::shared_ptr<Provider> New(const std::vector<OptionFunc>& opts = {});

}  // namespace zel::credentials::krvrolecreds
