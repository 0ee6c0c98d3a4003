/*
 * Connects the scanning service to the shared client frame. Both constructors hand the frame the
 * same constants, and ScanSbom passes it the input with the operation's descriptor, then unpacks
 * the typed result.
 */
#include "zel-sdk-v2/service/quillanscan/api_client.h"

#include "zel-sdk-v2/service/quillanscan/serializers.h"

namespace zel::service::quillanscan {

std::shared_ptr<const frame::ServiceConstants> Constants() {
  // Built on the first call and shared afterwards; initialization of a local static is
  // thread-safe.
  static const auto k = [] {
    auto c = std::make_shared<frame::ServiceConstants>();
    c->ServiceID = ServiceID;
    c->SigningName = "quillan-scan";
    c->UserAgentKey = "quillanscan";
    c->UserAgentVersion = ServiceAPIVersion;
    c->EndpointEnvVar = "ZEL_ENDPOINT_URL_QUILLAN_SCAN";
    c->Scope = "zel-sdk-v2/service/quillanscan";
    c->Rules = frame::RegionalRules("quillan-scan");
    return std::shared_ptr<const frame::ServiceConstants>(c);
  }();
  return k;
}

const frame::OperationDescriptor& ScanSbomDescriptor() {
  static const frame::OperationDescriptor d{"ScanSbom", serializeOpScanSbom, deserializeOpScanSbom, validateOpScanSbom, false};
  return d;
}

std::shared_ptr<Client> New(const Options& options, const std::vector<OptionFunc>& optFns) {
  return std::make_shared<Client>(frame::New(Constants(), options, optFns));
}

std::shared_ptr<Client> NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& optFns) {
  return std::make_shared<Client>(frame::NewFromConfig(Constants(), cfg, optFns));
}

kestrix::Result<ScanSbomOutput> Client::ScanSbom(const ContextPtr& ctx, const ScanSbomInput* input, const std::vector<OptionFunc>& optFns) const {
  // A null input becomes an empty one, which validateOpScanSbom then rejects because Sbom is
  // missing.
  ScanSbomInput in = input ? *input : ScanSbomInput{};
  ASSIGN_OR_RETURN(auto r, c_->InvokeOperation(ctx, ScanSbomDescriptor(), in, optFns));
  ScanSbomOutput out;
  // The pointer form of any_cast gives null on another type instead of throwing, so the output
  // then carries only the metadata.
  if (auto p = std::any_cast<ScanSbomOutput>(&r.Result)) out = *p;
  out.ResultMetadata = r.Metadata;
  return out;
}

}  // namespace zel::service::quillanscan
