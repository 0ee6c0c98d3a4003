#pragma once
// The instance-metadata client of the maker's cloud.
//
// Stand-in: until the real client (session tokens, endpoint settings,
// retries) is built here, every call reports that the service is not
// available. Callers depend only on this interface.
#include <memory>
#include <string>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "wexby/io/reader.h"
#include "zel-sdk-v2/zel/config.h"

namespace zel::feature::krv::imds {

// A response body: read it whole, then close it.
class ReadCloser : public wexby::io::Reader, public wexby::io::Closer {};
using ReadCloserPtr = std::shared_ptr<ReadCloser>;

struct GetMetadataInput {
  // Below "/latest/meta-data"; a trailing "/" is kept.
  std::string Path;
};
struct GetMetadataOutput {
  ReadCloserPtr Content;
};

struct GetDynamicDataInput {
  // Below "/latest/dynamic".
  std::string Path;
};
struct GetDynamicDataOutput {
  ReadCloserPtr Content;
};

// Made only by NewFromConfig.
class Client {
 public:
  // With a deadline on ctx that deadline alone bounds the call.
  kestrix::Result<GetMetadataOutput> GetMetadata(const kestrix::ContextPtr& ctx, const GetMetadataInput& in);
  kestrix::Result<GetDynamicDataOutput> GetDynamicData(const kestrix::ContextPtr& ctx, const GetDynamicDataInput& in);

 private:
  Client() = default;
  friend std::shared_ptr<Client> NewFromConfig(const zel::Config& cfg);
};

// Never fails.
std::shared_ptr<Client> NewFromConfig(const zel::Config& cfg);

}  // namespace zel::feature::krv::imds
