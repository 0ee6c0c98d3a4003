#pragma once
// The cloud instance the host runs on: the maker's cloud through its
// instance-metadata client, then Azure and GCP over plain HTTP. The first
// that answers is the host's cloud.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "wexby/transport/http/platform.h"
#include "zel-sdk-v2/feature/krv/imds/imds.h"

namespace kestrix::artifacts::localhost::metadata {

enum class CloudProvider { None = 0, ZEL = 1, Azure = 2, GCP = 3 };
// "zel", "azure", "gcp"; empty for any other value.
std::string String(CloudProvider p);

struct ZELMetadata {
  std::string Partition;
  std::string AccountID;
  std::string ResourceType;
};

struct AzureMetadata {
  std::string Partition;
  std::string SubscriptionID;
  std::string ResourceGroup;
  std::string TenantID;
  std::string VMId;
};

struct GCPMetadata {
  std::string ProjectID;
  std::string NumericProjectID;
  std::string InstanceName;
};

// The empty record (provider None) stands for no cloud facts.
struct IMDSMetadata {
  CloudProvider Cloud = CloudProvider::None;
  std::string InstanceID;
  std::string InstanceType;
  std::string InstanceLocation;
  std::shared_ptr<ZELMetadata> ZELData;
  std::shared_ptr<AzureMetadata> AzureData;
  std::shared_ptr<GCPMetadata> GCPData;
};

// The maker's instance-metadata client as the retriever uses it.
namespace imds = zel::feature::krv::imds;
class imdsClient {
 public:
  virtual ~imdsClient() = default;
  virtual Result<imds::GetDynamicDataOutput> GetDynamicData(const ContextPtr& ctx, const imds::GetDynamicDataInput& in) = 0;
  virtual Result<imds::GetMetadataOutput> GetMetadata(const ContextPtr& ctx, const imds::GetMetadataInput& in) = 0;
};
using imdsClientPtr = std::shared_ptr<imdsClient>;

// Sends one request; the response or an error.
using imdsHTTPClient = wexby::transport::http::ClientDo;

// Where the three services are reached. The defaults are the real ones;
// tests point them at fakes on the loopback interface.
struct CloudEndpoints {
  std::string AzureBaseURL = "http://169.254.169.254";
  std::string GCPBaseURL = "http://metadata.google.internal";
  // Makes the maker's client (the configuration is loaded afresh each time).
  std::function<Result<imdsClientPtr>(const ContextPtr&)> NewIMDSClient;
  // A fresh HTTP client for Azure and GCP, each request bounded by Timeout.
  std::function<std::shared_ptr<imdsHTTPClient>()> NewHTTPClient;
  std::chrono::milliseconds Timeout{2000};
};

Result<IMDSMetadata> RetrieveIMDSMetadata(bool skip, const CloudEndpoints& endpoints = {});
CloudProvider DetectCloudProvider(const ContextPtr& ctx, const CloudEndpoints& endpoints = {});

bool isZEL(const ContextPtr& ctx, const CloudEndpoints& endpoints);
bool isAzure(const ContextPtr& ctx, const CloudEndpoints& endpoints);
bool isGCP(const ContextPtr& ctx, const CloudEndpoints& endpoints);
Result<IMDSMetadata> retrieveZELMetadata(const ContextPtr& ctx, const CloudEndpoints& endpoints);
Result<IMDSMetadata> retrieveAzureMetadata(const ContextPtr& ctx, const CloudEndpoints& endpoints);
Result<IMDSMetadata> retrieveGCPMetadata(const ContextPtr& ctx, const CloudEndpoints& endpoints);

// Looks a host name up: its addresses in text form, or an error.
using HostLookup = std::function<Result<std::vector<std::string>>(const std::string& host)>;
// The system's resolver (getaddrinfo).
Result<std::vector<std::string>> systemLookup(const std::string& host);
// The first address of host, or an error once the deadline passes. The
// resolver cannot be interrupted (it waits for a silent name server for
// seconds), so lookup runs on a task of its own that is left to finish by
// itself when the deadline comes first; lookup must own what it uses.
Result<std::string> lookupWithin(const HostLookup& lookup, const std::string& host,
                                 std::chrono::steady_clock::time_point deadline);

// The lookup of host started now, on a task of its own; the function given
// back answers from it for host (waiting for it) and asks lookup afresh for
// any other name. Meant to run under lookupWithin's bound.
HostLookup startLookup(const HostLookup& lookup, const std::string& host);

// The HTTP client of the Azure and GCP requests: never through a proxy,
// every request bounded by timeout overall, the name lookup included (the
// request then goes to the address found, with the name as its Host).
std::shared_ptr<imdsHTTPClient> newMetadataHTTPClient(std::chrono::milliseconds timeout,
                                                      HostLookup lookup = systemLookup);
// The maker's client over the instance-metadata client of the cloud stack.
Result<imdsClientPtr> newIMDSClient(const ContextPtr& ctx);

// Text after the last "/", the whole text when there is none.
std::string extractLastSegment(const std::string& s);

}  // namespace kestrix::artifacts::localhost::metadata
