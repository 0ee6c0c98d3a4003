#include "internal/findingFactory/findingFactory.h"

#include "internal/common/recordpool.h"
#include "internal/findings/certificates/certificates.h"
#include "internal/findings/installedpackages/installedpackages.h"

namespace kestrix::findingFactory {

findings::PackageFindingPtr NewPackageFinding(const std::string& name, const findings::ComponentType& componentType) {
  // Records of a big scan come by the tens of thousands: cut from pooled blocks.
  using Record = findings::installedpackages::InstalledPackage;
  return std::allocate_shared<Record>(PoolAllocator<Record>(), name, componentType);
}

findings::CertificateFindingPtr NewCertificateFinding(const std::string& path) {
  auto c = std::make_shared<findings::certificates::CertificateFinding>();
  c->SetPath(path);
  return c;
}

}  // namespace kestrix::findingFactory
