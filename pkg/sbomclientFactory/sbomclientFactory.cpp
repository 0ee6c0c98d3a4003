/*
 * Creates the client behind the SBOMClient interface and refuses a caller that names a version,
 * even when that version is an empty string.
 */
#include "pkg/sbomclientFactory/sbomclientFactory.h"

#include "internal/sbomclient/clientv1/clientv1.h"

namespace kestrix::sbomclientFactory {

Result<std::shared_ptr<sbomclient::SBOMClient>> NewSBOMClient(std::optional<std::string> version) {
  if (version) return Error::New("invalid client version provided");
  return std::shared_ptr<sbomclient::SBOMClient>(std::make_shared<sbomclient::clientv1::Client>());
}

}  // namespace kestrix::sbomclientFactory
