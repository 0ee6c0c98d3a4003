/*
 * Finds out which cloud the host runs in by probing instance metadata services, then collects the
 * instance's identity from the one that answered. RetrieveIMDSMetadata drives it:
 * DetectCloudProvider tries ZEL, Azure and GCP in that order, and the first hit selects the
 * matching retrieve function. ZEL goes through an SDK client, while Azure and GCP share a small
 * HTTP path of building a request, checking the status and reading the body. That HTTP path runs
 * by default through a wrapper that bounds each request, name lookup included, by one timeout.
 * Lookups run on detached threads that hand their answer over in a shared slot, so a caller can
 * stop waiting without stopping the lookup.
 */
#include "internal/artifacts/localhost/metadata/cloud.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "wexby/io/reader.h"
#include "wexby/transport/http/curl_client.h"
#include "zel-sdk-v2/config/config.h"

namespace kestrix::artifacts::localhost::metadata {

namespace wh = wexby::transport::http;

namespace {

// ---- the maker's cloud

class zelClient : public imdsClient {
 public:
  // Adapts the SDK client to the imdsClient interface, so that CloudEndpoints can supply another
  // implementation in its place.
  explicit zelClient(std::shared_ptr<imds::Client> c) : c_(std::move(c)) {}
  Result<imds::GetDynamicDataOutput> GetDynamicData(const ContextPtr& ctx, const imds::GetDynamicDataInput& in) override {
    return c_->GetDynamicData(ctx, in);
  }
  Result<imds::GetMetadataOutput> GetMetadata(const ContextPtr& ctx, const imds::GetMetadataInput& in) override {
    return c_->GetMetadata(ctx, in);
  }

 private:
  std::shared_ptr<imds::Client> c_;
};

// Loaded afresh for every client: the environment and the shared files.
Result<zel::Config> loadCloudConfig(const ContextPtr& ctx) { return zel::config::LoadDefaultConfig(ctx); }

// Reads the body to its end and closes it on success and failure alike. A read error takes
// precedence over a close error, and a null body counts as an empty string.
Result<std::string> readBody(const imds::ReadCloserPtr& body) {
  if (!body) return std::string();
  auto data = wexby::io::ReadAll(*body);
  Error closeErr = body->Close();
  RETURN_IF_ERROR(data);
  if (closeErr) return closeErr;
  return data;
}

// Turns the two kinds of SDK call into plain strings. Both getters pass fetch a lambda that makes
// the call and reduces its output to the body, so the deadline, the reading and the error wording
// live in one place.
struct krvMetadataRetriever {
  ContextPtr context;
  imdsClientPtr client;
  std::chrono::milliseconds timeout;

  Result<std::string> getMetadata(const ContextPtr& ctx, const std::string& path) const {
    return fetch(ctx, path, "metadata", [&](const ContextPtr& c) {
      auto out = client->GetMetadata(c, imds::GetMetadataInput{path});
      return out.ok() ? Result<imds::ReadCloserPtr>(out->Content) : Result<imds::ReadCloserPtr>(out.error());
    });
  }

  Result<std::string> getDynamicData(const ContextPtr& ctx, const std::string& path) const {
    return fetch(ctx, path, "dynamic data", [&](const ContextPtr& c) {
      auto out = client->GetDynamicData(c, imds::GetDynamicDataInput{path});
      return out.ok() ? Result<imds::ReadCloserPtr>(out->Content) : Result<imds::ReadCloserPtr>(out.error());
    });
  }

 private:
  // One call under its own deadline, its body read whole.
  template <class Call>
  Result<std::string> fetch(const ContextPtr& ctx, const std::string& path, const char* kind, const Call& call) const {
    // The timeout applies per call, not per retrieval: zelIMDSRetriever makes five calls in
    // sequence, so with a 1 s timeout it can take about 5 s.
    auto [c, cancel] = Context::WithTimeout(ctx, timeout);
    auto content = call(c);
    if (!content.ok()) {
      cancel();
      return Errorf("get %s %s: %w", path, kind, content.error());
    }
    // The body is read before cancel() because it is still tied to the context c; cancelling first
    // could cut the read short.
    auto body = readBody(*content);
    cancel();
    RETURN_IF_ERROR(body) << "read " << path << " " << kind;
    return body;
  }
};

// Uses the client factory from the endpoints when one is set, otherwise the SDK client with
// freshly loaded configuration. The context is kept in the retriever and later serves
// zelIMDSRetriever::retrieve, which takes none of its own.
Result<krvMetadataRetriever> newKRVMetadataRetriever(const ContextPtr& ctx, const CloudEndpoints& e) {
  ASSIGN_OR_RETURN(auto client, e.NewIMDSClient ? e.NewIMDSClient(ctx) : newIMDSClient(ctx), _ << "failed to initialize IMDS client");
  return krvMetadataRetriever{ctx, client, e.Timeout};
}

struct zelIMDSRetriever {
  krvMetadataRetriever r;

  // Instance ID and type are required, and failing to get either fails the whole retrieval.
  // Region, partition and account ID are optional: a failure is logged and leaves the field empty.
  Result<IMDSMetadata> retrieve() const {
    const ContextPtr& ctx = r.context;
    ASSIGN_OR_RETURN(auto id, r.getMetadata(ctx, "instance-id"), _ << "failed to get instance ID");
    ASSIGN_OR_RETURN(auto type, r.getMetadata(ctx, "instance-type"), _ << "failed to get instance type");
    std::string region;
    if (auto v = r.getMetadata(ctx, "placement/region"); v.ok()) {
      region = *v;
    } else {
      logger::Warn("Failed to retrieve ZEL region, will be empty in SBOM: ", v.error());
    }
    std::string partition;
    if (auto v = r.getMetadata(ctx, "services/partition"); v.ok()) {
      partition = *v;
    } else {
      logger::Debug("Failed to retrieve ZEL partition: ", v.error());
    }
    std::string accountID;
    if (auto doc = r.getDynamicData(ctx, "instance-identity/document"); !doc.ok()) {
      logger::Warn("Failed to retrieve ZEL identity document, account ID will be empty in SBOM: ", doc.error());
    } else {
      try {
        auto j = nlohmann::json::parse(*doc);
        // Without this check an array or a bare value would find no "accountId" and leave the
        // account empty with no warning. Throwing sends it to the same handler as malformed JSON
        // or an accountId that is not a string.
        if (!j.is_object()) throw std::runtime_error("identity document is not a JSON object");
        if (auto it = j.find("accountId"); it != j.end() && !it->is_null()) accountID = it->get<std::string>();
      } catch (const std::exception& e) {
        logger::Warn("Failed to parse ZEL identity document, account ID will be empty in SBOM: ", e.what());
        accountID.clear();
      }
    }
    IMDSMetadata m;
    m.Cloud = CloudProvider::ZEL;
    m.InstanceID = id;
    m.InstanceType = type;
    m.InstanceLocation = region;
    m.ZELData = std::make_shared<ZELMetadata>(ZELMetadata{partition, accountID, "krv:instance"});
    return m;
  }
};

// ---- Azure and GCP over HTTP

std::shared_ptr<imdsHTTPClient> httpClientOf(const CloudEndpoints& e) {
  return e.NewHTTPClient ? e.NewHTTPClient() : newMetadataHTTPClient(e.Timeout);
}

// Builds a GET carrying the one header the service expects. URLs with a scheme other than http or
// https are refused here, before a client sees them.
Result<wh::RawRequestPtr> newRequest(const ContextPtr& ctx, const std::string& url, const std::string& header,
                                     const std::string& value) {
  ASSIGN_OR_RETURN(auto u, wh::URL::Parse(url));
  if (u.Scheme != "http" && u.Scheme != "https") return Errorf("unsupported protocol scheme %q", u.Scheme);
  auto req = std::make_shared<wh::RawRequest>();
  req->Method = "GET";
  req->url = u;
  req->header.Set(header, value);
  req->ctx = ctx;
  return req;
}

// Releases a response whose body is not wanted, and also finishes one that has been read. The body
// is held as a reader, so closing depends on whether the object also implements Closer; a null
// response or body is accepted.
void closeUnread(const wh::RawResponsePtr& resp) {
  if (resp && resp->Body) {
    if (auto c = std::dynamic_pointer_cast<wexby::io::Closer>(resp->Body)) (void)c->Close();
  }
}

// Closes the body even when reading failed, and returns the read error if there was one. The
// response itself must not be null.
Result<std::string> readResponse(const wh::RawResponsePtr& resp) {
  if (!resp->Body) return std::string();
  auto data = wexby::io::ReadAll(*resp->Body);
  closeUnread(resp);
  return data;
}

// A status of 200 answers the probe.
bool probe(const ContextPtr& ctx, imdsHTTPClient& client, const std::string& url, const std::string& header,
           const std::string& value) {
  auto req = newRequest(ctx, url, header, value);
  if (!req.ok()) return false;
  auto res = client.Do(*req);
  if (res.err || !res.resp) return false;
  closeUnread(res.resp);
  return res.resp->StatusCode == 200;
}

// Members of a JSON object as text; absent or null members read as empty.
class jsonText {
 public:
  explicit jsonText(const nlohmann::json& obj) : obj_(obj) {}
  std::string operator()(const char* key) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return "";
    if (!it->is_string()) {
      throw std::runtime_error(Sprintf("json: cannot unmarshal %s into field %s of type string", it->type_name(), key));
    }
    return it->get<std::string>();
  }

 private:
  const nlohmann::json& obj_;
};

// Throws on malformed JSON and on valid JSON that is not an object, so callers need a single catch
// block for both.
nlohmann::json parseObject(const std::string& body) {
  auto j = nlohmann::json::parse(body);
  if (!j.is_object()) throw std::runtime_error(Sprintf("json: cannot unmarshal %s into a JSON object", j.type_name()));
  return j;
}

// These paths start with a slash and are appended directly to the base URL, so a base should not
// end in one. The GCP path ends with a slash, so its keys come without a leading one:
// "instance/id" becomes "/computeMetadata/v1/instance/id".
const char* kAzureInstancePath = "/metadata/instance?api-version=2021-02-01";
const char* kAzureIdentityPath = "/metadata/identity/info?api-version=2018-02-01";
const char* kGCPPath = "/computeMetadata/v1/";

struct azureIMDSRetriever {
  std::shared_ptr<imdsHTTPClient> client;
  std::string base;

  // Succeeds with an empty string when the service answers 400, so a missing identity is told
  // apart from a failed query. Any status other than 200 and 400 is an error.
  Result<std::string> retrieveTenantID(const ContextPtr& ctx) const {
    ASSIGN_OR_RETURN(auto req, newRequest(ctx, base + kAzureIdentityPath, "Metadata", "true"), _ << "failed to create Azure identity info request");
    auto res = client->Do(req);
    RETURN_IF_ERROR(res.err) << "failed to query Azure identity info";
    // An instance without an identity.
    if (res.resp->StatusCode == 400) {
      closeUnread(res.resp);
      return std::string();
    }
    if (res.resp->StatusCode != 200) {
      closeUnread(res.resp);
      return Errorf("azure identity info returned status %d", res.resp->StatusCode);
    }
    ASSIGN_OR_RETURN(auto body, readResponse(res.resp), _ << "failed to read Azure identity info response");
    try {
      auto j = parseObject(body);
      return jsonText(j)("tenantId");
    } catch (const std::exception& e) {
      return Errorf("failed to parse Azure identity info response: %w", Error::New(e.what()));
    }
  }

  // The instance document is required: a failed request, a status other than 200 or unparsable
  // JSON ends the retrieval. The tenant ID comes from a second request whose failure is only
  // logged.
  Result<IMDSMetadata> retrieve(const ContextPtr& ctx) const {
    ASSIGN_OR_RETURN(auto req, newRequest(ctx, base + kAzureInstancePath, "Metadata", "true"), _ << "failed to create Azure IMDS request");
    auto res = client->Do(req);
    RETURN_IF_ERROR(res.err) << "failed to query Azure IMDS";
    if (res.resp->StatusCode != 200) {
      closeUnread(res.resp);
      return Errorf("azure IMDS returned status %d", res.resp->StatusCode);
    }
    ASSIGN_OR_RETURN(auto body, readResponse(res.resp), _ << "failed to read Azure IMDS response");
    IMDSMetadata m;
    auto az = std::make_shared<AzureMetadata>();
    try {
      auto j = parseObject(body);
      // A missing or null "compute" leaves this empty object in place, so every field below reads
      // as empty and the retrieval still succeeds. A "compute" of another type is a parse error.
      nlohmann::json compute = nlohmann::json::object();
      if (auto it = j.find("compute"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) throw std::runtime_error("json: cannot unmarshal compute into a JSON object");
        compute = *it;
      }
      jsonText c(compute);
      // The name read after this line is discarded, but the call still has an effect: a "name"
      // that is not a string throws and rejects the document.
      std::string location = c("location"), zone = c("zone");
      (void)c("name");
      m.InstanceID = c("resourceId");
      m.InstanceType = c("vmSize");
      // Location "eastus" with zone "1" gives "eastus-1"; without a zone the location stands alone
      // as "eastus".
      m.InstanceLocation = zone.empty() ? location : Sprintf("%s-%s", location, zone);
      az->Partition = c("azEnvironment");
      az->SubscriptionID = c("subscriptionId");
      az->ResourceGroup = c("resourceGroupName");
      az->VMId = c("vmId");
    } catch (const std::exception& e) {
      return Errorf("failed to parse Azure IMDS response: %w", Error::New(e.what()));
    }
    // Asked for only after the instance document has parsed, so a failed retrieval does not cost a
    // second request.
    if (auto tenant = retrieveTenantID(ctx); tenant.ok()) {
      az->TenantID = *tenant;
    } else {
      logger::Debugf("Azure IMDS tenant ID unavailable: %s", tenant.error().Message());
    }
    m.Cloud = CloudProvider::Azure;
    m.AzureData = az;
    return m;
  }
};

struct gcpIMDSRetriever {
  std::shared_ptr<imdsHTTPClient> client;
  std::string base;

  // Fetches one key as plain text, with surrounding whitespace trimmed. A status other than 200 is
  // an error that names the key.
  Result<std::string> getMetadataValue(const ContextPtr& ctx, const std::string& key) const {
    ASSIGN_OR_RETURN(auto req, newRequest(ctx, base + kGCPPath + key, "Metadata-Flavor", "Google"), _ << "failed to create GCP IMDS request for " << key);
    auto res = client->Do(req);
    RETURN_IF_ERROR(res.err) << "failed to query GCP IMDS for " << key;
    if (res.resp->StatusCode != 200) {
      closeUnread(res.resp);
      return Errorf("GCP IMDS returned status %d for %s", res.resp->StatusCode, key);
    }
    ASSIGN_OR_RETURN(auto body, readResponse(res.resp), _ << "failed to read GCP IMDS response for " << key);
    return std::string(strutils::Trim(body));
  }

  // Cannot fail: each value is a separate request, and one that fails is logged and left empty. A
  // result with all its fields empty is therefore possible, with Cloud still set to GCP.
  IMDSMetadata retrieve(const ContextPtr& ctx) const {
    auto value = [&](const char* key, const char* what) {
      auto v = getMetadataValue(ctx, key);
      if (v.ok()) return *v;
      logger::Warn(std::string("Failed to retrieve GCP ") + what + ": ", v.error());
      return std::string();
    };
    IMDSMetadata m;
    m.Cloud = CloudProvider::GCP;
    m.InstanceID = value("instance/id", "instance ID");
    // Machine type and zone may arrive as resource paths, of which only the last part is kept:
    // "projects/1/machineTypes/e2-medium" becomes "e2-medium".
    m.InstanceType = extractLastSegment(value("instance/machine-type", "machine type"));
    m.InstanceLocation = extractLastSegment(value("instance/zone", "zone"));
    auto gcp = std::make_shared<GCPMetadata>();
    gcp->InstanceName = value("instance/name", "instance name");
    gcp->ProjectID = value("project/project-id", "project ID");
    gcp->NumericProjectID = value("project/numeric-project-id", "numeric project ID");
    m.GCPData = gcp;
    return m;
  }
};

// Tells addresses from names, so that addresses skip the lookup. The buffer has the size of an
// IPv6 address, which also holds an IPv4 one.
bool isIPLiteral(const std::string& host) {
  unsigned char buf[sizeof(struct in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Every request of the wrapped client under its own overall deadline, the
// name lookup included: the HTTP stack's own resolver would hold the call
// until a silent name server gives up.
class boundedClient : public imdsHTTPClient {
 public:
  boundedClient(std::shared_ptr<wh::ClientDo> inner, std::chrono::milliseconds timeout, HostLookup lookup)
      : inner_(std::move(inner)), timeout_(timeout), lookup_(std::move(lookup)) {}
  wh::DoResult Do(const wh::RawRequestPtr& req) override {
    // The deadline starts before the lookup, so time spent resolving the name is taken from what
    // remains for the request.
    auto [ctx, cancel] = Context::WithTimeout(req->Context(), timeout_);
    // Works on a copy: the caller's request keeps its own context, URL and host.
    auto bounded = std::make_shared<wh::RawRequest>(*req);
    bounded->ctx = ctx;
    std::string name = req->url.Hostname();
    // An empty lookup function turns this step off and leaves resolving to the inner client.
    if (lookup_ && !name.empty() && !isIPLiteral(name)) {
      // The lookup function takes no context, so its bound is passed as a point in time instead.
      auto addr = lookupWithin(lookup_, name, std::chrono::steady_clock::now() + timeout_);
      if (!addr.ok()) {
        cancel();
        return wh::DoResult{nullptr, Errorf("lookup %s: %w", name, addr.error())};
      }
      std::string port = req->url.Port();
      std::string host = addr->find(':') != std::string::npos ? "[" + *addr + "]" : *addr;
      // The URL is about to point at an address, so the original host is kept here for the request
      // to go on naming the server. A host the caller set explicitly is left alone.
      if (bounded->Host.empty()) bounded->Host = req->url.Host;
      bounded->url.Host = port.empty() ? host : host + ":" + port;
    }
    auto res = inner_->Do(bounded);
    cancel();
    return res;
  }

 private:
  std::shared_ptr<wh::ClientDo> inner_;
  std::chrono::milliseconds timeout_;
  HostLookup lookup_;
};

}  // namespace

// A value other than the three providers, None included, yields an empty string.
std::string String(CloudProvider p) {
  switch (p) {
    case CloudProvider::ZEL: return "zel";
    case CloudProvider::Azure: return "azure";
    case CloudProvider::GCP: return "gcp";
    default: return "";
  }
}

// Text without a slash is returned unchanged, and text ending in a slash gives an empty string.
std::string extractLastSegment(const std::string& s) {
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Resolves a name to textual IPv4 and IPv6 addresses in the order the system resolver returns
// them. It blocks for as long as getaddrinfo does, which is why callers here run it through
// runLookup.
Result<std::vector<std::string>> systemLookup(const std::string& host) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  // EAI_SYSTEM means that the actual cause is in errno; other codes have their own texts.
  if (rc != 0) return Error::New(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
  std::vector<std::string> out;
  for (auto* ai = res; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* addr = nullptr;
    if (ai->ai_family == AF_INET) addr = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    if (ai->ai_family == AF_INET6) addr = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    if (addr && ::inet_ntop(ai->ai_family, addr, text, sizeof text)) out.emplace_back(text);
  }
  ::freeaddrinfo(res);
  // A success thus carries at least one address, which lookupWithin relies on when it takes the
  // first.
  if (out.empty()) return Error::New("no such host");
  return out;
}

namespace {

// One lookup's answer, filled by the task that runs it.
struct lookupSlot {
  // Guards result; cv signals the moment it is filled.
  std::mutex mu;
  std::condition_variable cv;
  // Empty while the lookup is running. A failed lookup fills it too, with an error, so waiters
  // test only whether a value is present.
  std::optional<Result<std::vector<std::string>>> result;
};

// Runs lookup on a task of its own, which owns its copies: it may outlive
// every waiter.
std::shared_ptr<lookupSlot> runLookup(const HostLookup& lookup, const std::string& host) {
  auto slot = std::make_shared<lookupSlot>();
  // Captures the slot by value, so the slot stays alive until the thread is done even if the
  // waiters have gone.
  auto fill = [slot](Result<std::vector<std::string>> r) {
    std::lock_guard<std::mutex> lock(slot->mu);
    slot->result = std::move(r);
    slot->cv.notify_all();
  };
  try {
    std::thread([fill, lookup, host] {
      Result<std::vector<std::string>> r = Error::New("lookup failed");
      try {
        r = lookup(host);
      } catch (const std::exception& e) {
        // An exception leaving a thread function would end the process, so it becomes the lookup's
        // error instead.
        r = Error::New(e.what());
      }
      fill(std::move(r));
    }).detach();
  } catch (const std::system_error& e) {
    // If no thread can be started, the error is stored from the calling thread; otherwise
    // startLookup's waiter would block forever on a slot that nobody fills.
    fill(Error::New(e.what()));
  }
  return slot;
}

}  // namespace

// Returns the first address found, or an error once the deadline passes. Giving up does not stop
// the lookup: its thread runs on and stores an answer in a slot that is no longer read.
Result<std::string> lookupWithin(const HostLookup& lookup, const std::string& host,
                                 std::chrono::steady_clock::time_point deadline) {
  auto slot = runLookup(lookup, host);
  std::unique_lock<std::mutex> lock(slot->mu);
  // The predicate is checked before sleeping, so an answer stored before this point is not missed,
  // and spurious wakeups are ignored.
  if (!slot->cv.wait_until(lock, deadline, [&] { return slot->result.has_value(); })) {
    return Error::New("i/o timeout");
  }
  if (!slot->result->ok()) return slot->result->error();
  return slot->result->value().front();
}

// Begins the lookup at once and returns a function that hands out its answer. That function can be
// called repeatedly and by several threads, since the stored result is copied and not consumed.
// Another host name is passed straight to the original lookup.
HostLookup startLookup(const HostLookup& lookup, const std::string& host) {
  auto slot = runLookup(lookup, host);
  return [slot, lookup, host](const std::string& asked) -> Result<std::vector<std::string>> {
    if (asked != host) return lookup(asked);
    std::unique_lock<std::mutex> lock(slot->mu);
    // Waits without a limit. boundedClient supplies the bound by calling this function through
    // lookupWithin, which lets only the detached thread block here.
    slot->cv.wait(lock, [&] { return slot->result.has_value(); });
    return *slot->result;
  };
}

std::shared_ptr<imdsHTTPClient> newMetadataHTTPClient(std::chrono::milliseconds timeout, HostLookup lookup) {
  wh::CurlClientOptions opts;
  // The services sit on the host's own network: a proxy must never see these requests.
  opts.UseEnvironmentProxy = false;
  // Limits connecting only; the deadline for the whole request comes from the boundedClient around
  // it.
  opts.ConnectTimeoutMs = static_cast<long>(timeout.count());
  return std::make_shared<boundedClient>(std::make_shared<wh::CurlClient>(opts), timeout, std::move(lookup));
}

Result<imdsClientPtr> newIMDSClient(const ContextPtr& ctx) {
  ASSIGN_OR_RETURN(auto cfg, loadCloudConfig(ctx));
  return imdsClientPtr(std::make_shared<zelClient>(imds::NewFromConfig(cfg)));
}

// Detection reads the instance ID, the same value the retrieval needs first. Failing to build the
// client counts as not being on ZEL, not as an error.
bool isZEL(const ContextPtr& ctx, const CloudEndpoints& e) {
  auto r = newKRVMetadataRetriever(ctx, e);
  if (!r.ok()) {
    logger::Debug("Failed to create ZEL IMDS retriever: ", r.error());
    return false;
  }
  if (auto id = r->getMetadata(ctx, "instance-id"); !id.ok()) {
    logger::Debug("ZEL IMDS not available: ", id.error());
    return false;
  }
  return true;
}

// Probes the same URL that the retrieval reads later, so a positive answer shows that the instance
// document can be fetched.
bool isAzure(const ContextPtr& ctx, const CloudEndpoints& e) {
  auto client = httpClientOf(e);
  if (probe(ctx, *client, e.AzureBaseURL + kAzureInstancePath, "Metadata", "true")) return true;
  logger::Debug("Azure IMDS not available");
  return false;
}

// Probes the root of the metadata tree, not a particular key.
bool isGCP(const ContextPtr& ctx, const CloudEndpoints& e) {
  auto client = httpClientOf(e);
  if (probe(ctx, *client, e.GCPBaseURL + kGCPPath, "Metadata-Flavor", "Google")) return true;
  logger::Debug("GCP IMDS not available");
  return false;
}

// Builds a new client, independent of the one detection used. Errors are logged here and also
// returned to the caller.
Result<IMDSMetadata> retrieveZELMetadata(const ContextPtr& ctx, const CloudEndpoints& e) {
  logger::Info("Retrieving ZEL IMDS metadata");
  auto r = newKRVMetadataRetriever(ctx, e);
  if (!r.ok()) {
    logger::Warn("Failed to create ZEL IMDS retriever: ", r.error());
    return Errorf("failed to create ZEL IMDS retriever: %w", r.error());
  }
  auto m = zelIMDSRetriever{*r}.retrieve();
  if (!m.ok()) {
    logger::Warn("Failed to retrieve ZEL IMDS metadata: ", m.error());
    return m.error();
  }
  logger::Debugf("Retrieved ZEL metadata: instance_id=%s, region=%s", m->InstanceID, m->InstanceLocation);
  return m;
}

Result<IMDSMetadata> retrieveAzureMetadata(const ContextPtr& ctx, const CloudEndpoints& e) {
  logger::Info("Retrieving Azure IMDS metadata");
  auto m = azureIMDSRetriever{httpClientOf(e), e.AzureBaseURL}.retrieve(ctx);
  if (!m.ok()) {
    logger::Warn("Failed to retrieve Azure IMDS metadata: ", m.error());
    return m.error();
  }
  logger::Debugf("Retrieved Azure metadata: instance_id=%s, location=%s", m->InstanceID, m->InstanceLocation);
  return m;
}

// Returns a Result like its ZEL and Azure counterparts, but it holds a value in every case because
// the retriever has no failure path.
Result<IMDSMetadata> retrieveGCPMetadata(const ContextPtr& ctx, const CloudEndpoints& e) {
  logger::Info("Retrieving GCP IMDS metadata");
  auto m = gcpIMDSRetriever{httpClientOf(e), e.GCPBaseURL}.retrieve(ctx);
  logger::Debugf("Retrieved GCP metadata: instance_id=%s, zone=%s", m.InstanceID, m.InstanceLocation);
  return m;
}

// Probes run one after another and the first success ends the search, so their order decides the
// outcome if more than one service would answer.
CloudProvider DetectCloudProvider(const ContextPtr& ctx, const CloudEndpoints& e0) {
  logger::Debug("Detecting cloud provider via IMDS");
  // A copy, because the factory installed below must not alter the caller's endpoints. The
  // retrieval that follows gets the originals and does its own lookups.
  CloudEndpoints e = e0;
  // The GCP server's name is looked up while the maker's and Azure's probes
  // run: a silent name server then costs its bound beside theirs, not after
  // them. Only the lookup starts early; the request waits its turn.
  if (!e.NewHTTPClient) {
    auto u = wh::URL::Parse(e.GCPBaseURL);
    if (u.ok() && !u->Hostname().empty() && !isIPLiteral(u->Hostname())) {
      HostLookup early = startLookup(systemLookup, u->Hostname());
      auto timeout = e.Timeout;
      // Applies to the Azure client as well; if Azure's base URL holds a different name,
      // startLookup's function resolves it separately.
      e.NewHTTPClient = [early, timeout] { return newMetadataHTTPClient(timeout, early); };
    }
  }
  if (isZEL(ctx, e)) {
    logger::Debug("Detected ZEL cloud provider");
    return CloudProvider::ZEL;
  }
  if (isAzure(ctx, e)) {
    logger::Debug("Detected Azure cloud provider");
    return CloudProvider::Azure;
  }
  if (isGCP(ctx, e)) {
    logger::Debug("Detected GCP cloud provider");
    return CloudProvider::GCP;
  }
  logger::Debug("No cloud provider detected");
  return CloudProvider::None;
}

// Skipping and finding no cloud both succeed with a default-constructed IMDSMetadata, so an error
// means that a provider was detected but its metadata could not be retrieved.
Result<IMDSMetadata> RetrieveIMDSMetadata(bool skip, const CloudEndpoints& e) {
  if (skip) {
    logger::Debug("Cloud metadata collection is disabled, skipping IMDS detection");
    return IMDSMetadata{};
  }
  // The background context has no deadline of its own; the time limits come from the timeouts set
  // on the individual calls.
  ContextPtr ctx = Context::Background();
  switch (DetectCloudProvider(ctx, e)) {
    case CloudProvider::ZEL: return retrieveZELMetadata(ctx, e);
    case CloudProvider::Azure: return retrieveAzureMetadata(ctx, e);
    case CloudProvider::GCP: return retrieveGCPMetadata(ctx, e);
    default:
      logger::Debug("Not running in a cloud environment, IMDS metadata unavailable");
      return IMDSMetadata{};
  }
}

}  // namespace kestrix::artifacts::localhost::metadata
