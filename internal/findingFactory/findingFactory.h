#pragma once
// The constructors of the finding records.
#include <string>

#include "internal/findings/findings.h"

namespace kestrix::findingFactory {

// Name trimmed; empty package URL, fresh internal reference, empty lists.
findings::PackageFindingPtr NewPackageFinding(const std::string& name, const findings::ComponentType& componentType);

// Fresh internal reference, then SetPath(path).
findings::CertificateFindingPtr NewCertificateFinding(const std::string& path);

}  // namespace kestrix::findingFactory
