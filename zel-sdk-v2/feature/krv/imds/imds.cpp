#include "zel-sdk-v2/feature/krv/imds/imds.h"

namespace zel::feature::krv::imds {

namespace {
kestrix::Error notAvailable() { return kestrix::Error::New("KRV IMDS client not available"); }
}  // namespace

kestrix::Result<GetMetadataOutput> Client::GetMetadata(const kestrix::ContextPtr&, const GetMetadataInput&) {
  return notAvailable();
}

kestrix::Result<GetDynamicDataOutput> Client::GetDynamicData(const kestrix::ContextPtr&, const GetDynamicDataInput&) {
  return notAvailable();
}

std::shared_ptr<Client> NewFromConfig(const zel::Config&) { return std::shared_ptr<Client>(new Client()); }

}  // namespace zel::feature::krv::imds
