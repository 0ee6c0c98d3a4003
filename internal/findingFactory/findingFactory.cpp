#include "internal/findingFactory/findingFactory.h"

#include "internal/findings/certificates/certificates.h"
#include "internal/findings/installedpackages/installedpackages.h"

namespace kestrix::findingFactory {

findings::PackageFindingPtr NewPackageFinding(const std::string& name, const findings::ComponentType& componentType) {
  return std::make_shared<findings::installedpackages::InstalledPackage>(name, componentType);
}

findings::CertificateFindingPtr NewCertificateFinding(const std::string& path) {
  auto c = std::make_shared<findings::certificates::CertificateFinding>();
  c->SetPath(path);
  return c;
}

}  // namespace kestrix::findingFactory
