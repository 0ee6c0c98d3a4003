/*
 * Declares the calls a program makes to read data about the instance it runs on. New builds a
 * Client from Options and option functions, and the calls take a context, with further option
 * functions where the signature allows them. Metadata, dynamic data and user data come back as a
 * body reader, while the identity document and the region come back as parsed values. Options
 * holds the token provider, which in turn reaches into the client to fetch a token, so the two
 * types must be changed together.
 */
#pragma once
// The instance-metadata client of the maker's cloud: metadata, dynamic
// data, user data and the identity document, with session tokens, the
// token-less fallback, retries and short time-outs.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "wexby/io/reader.h"
#include "wexby/logging/logger.h"
#include "wexby/middleware/metadata.h"
#include "wexby/middleware/stack.h"
#include "zel-sdk-v2/feature/krv/imds/internal/config/config.h"
#include "zel-sdk-v2/zel/config.h"

namespace zel::feature::krv::imds {

using kestrix::ContextPtr;
using kestrix::Error;
using internal::config::ClientEnableState;
using internal::config::EndpointModeState;

inline constexpr const char* ServiceID = "krvimds";

// A response body held in memory: read it whole, then close it.
class ReadCloser : public wexby::io::Reader, public wexby::io::Closer {};
using ReadCloserPtr = std::shared_ptr<ReadCloser>;

struct GetMetadataInput {
  // Below "/latest/meta-data"; a trailing "/" is kept.
  std::string Path;
};
struct GetMetadataOutput {
  // An empty body still gives a reader: reading it yields "" and counts as success, unlike a path
  // the service answers with 404.
  ReadCloserPtr Content;
  wexby::middleware::Metadata ResultMetadata;
};
struct GetDynamicDataInput {
  // Below "/latest/dynamic".
  std::string Path;
};
struct GetDynamicDataOutput {
  ReadCloserPtr Content;
  wexby::middleware::Metadata ResultMetadata;
};
struct GetUserDataOutput {
  ReadCloserPtr Content;
  wexby::middleware::Metadata ResultMetadata;
};

// Region can be empty when the service's JSON has no such key; the region lookup then fails with
// an error and does not return "".
struct InstanceIdentityDocument {
  std::vector<std::string> FarvekProductCodes, MarketplaceProductCodes;
  std::string AvailabilityZone, PrivateIP, Version, Region, InstanceID;
  std::vector<std::string> BillingProducts;
  std::string InstanceType, AccountID;
  std::optional<std::chrono::system_clock::time_point> PendingTime;
  std::string ImageID, KernelID, RamdiskID, Architecture;
};
struct GetInstanceIdentityDocumentOutput {
  InstanceIdentityDocument Document;
  wexby::middleware::Metadata ResultMetadata;
};
struct GetRegionOutput {
  std::string Region;
  wexby::middleware::Metadata ResultMetadata;
};

// Only declared here, because token_provider.h includes this header and needs the full Client; a
// shared_ptr member works with the incomplete type.
class tokenProvider;

// Copy duplicates strings and vectors but shares whatever sits behind a pointer, so a copy uses
// the same token provider, and with it the same cached token and on/off state.
struct Options {
  std::vector<wexby::middleware::StackOption> APIOptions;
  std::string Endpoint;
  EndpointModeState EndpointMode = EndpointModeState::Unset;
  std::shared_ptr<zel::HTTPClient> HTTPClient;
  zel::RetryerPtr Retryer;
  // The trailing underscore keeps the member from hiding the enum type of the same name inside
  // this struct. Disabled makes a call fail with an "access disabled" error.
  ClientEnableState ClientEnableState_ = ClientEnableState::Default;
  zel::ClientLogMode ClientLogMode_;
  wexby::logging::LoggerPtr Logger;
  // Only False forbids calls without a session token.
  zel::Ternary EnableFallback = zel::Ternary::Unknown;
  bool DisableDefaultTimeout = false;
  bool DisableDefaultMaxBackoff = false;
  std::shared_ptr<tokenProvider> tokenProvider_;
  bool disableAPIToken = false;
  Options Copy() const { return *this; }
};
using OptionFunc = std::function<void(Options&)>;

class Client : public internal::config::RegionClient {
 public:
  kestrix::Result<GetMetadataOutput> GetMetadata(const ContextPtr& ctx, const GetMetadataInput& in, const std::vector<OptionFunc>& opts = {});
  kestrix::Result<GetDynamicDataOutput> GetDynamicData(const ContextPtr& ctx, const GetDynamicDataInput& in,
                                                       const std::vector<OptionFunc>& opts = {});
  kestrix::Result<GetUserDataOutput> GetUserData(const ContextPtr& ctx, const std::vector<OptionFunc>& opts = {});
  kestrix::Result<GetInstanceIdentityDocumentOutput> GetInstanceIdentityDocument(const ContextPtr& ctx, const std::vector<OptionFunc>& opts = {});
  // Unlike its siblings this overload has no default for opts: with one, GetRegion(ctx) would
  // match both overloads and fail to compile as ambiguous.
  kestrix::Result<GetRegionOutput> GetRegion(const ContextPtr& ctx, const std::vector<OptionFunc>& opts);
  // The region of the identity document (the loader's question).
  kestrix::Result<std::string> GetRegion(const ContextPtr& ctx) override;

  const Options& options() const { return options_; }

 private:
  // Private, so that clients are built through New, which hands them out as shared pointers.
  explicit Client(Options o) : options_(std::move(o)) {}
  friend std::shared_ptr<Client> New(Options o, const std::vector<OptionFunc>& opts);
  // The provider reads options_.EnableFallback and calls the private getToken below.
  friend class tokenProvider;

  struct Call;
  struct getTokenOutput {
    // TokenTTL is the lifetime that came with the token, not the one asked for; the provider adds
    // it to the current time to get the expiry.
    std::string Token;
    std::chrono::seconds TokenTTL{0};
  };
  kestrix::Result<getTokenOutput> getToken(const ContextPtr& ctx, std::chrono::seconds ttl);
  kestrix::Result<std::any> invoke(const ContextPtr& ctx, const std::string& op, std::any input, bool withToken,
                                   const std::vector<OptionFunc>& opts, const std::function<Error(Call&)>& setup);
  Options options_;
};
using ClientPtr = std::shared_ptr<Client>;

// Never fails.
ClientPtr New(Options o, const std::vector<OptionFunc>& opts = {});
ClientPtr NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& opts = {});

// The metadata service's own addresses.
inline constexpr const char* DefaultEndpointIPv4 = "http://169.254.169.254";
// The brackets are required URL syntax: they keep the colons of an IPv6 address from being read as
// the start of a port.
inline constexpr const char* DefaultEndpointIPv6 = "http://[fd00:ec2::254]";

// "/latest/meta-data" joined with a caller's path, keeping its trailing "/".
std::string appendURIPath(const std::string& base, const std::string& add);

}  // namespace zel::feature::krv::imds
