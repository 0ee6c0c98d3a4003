#pragma once
// The package-URL namespace of a target's operating-system packages.
#include <string>

#include "internal/systeminfo/systeminfo.h"

namespace kestrix::analyzers::packageCollectors::os::platforms {

class NamespaceResolver {
 public:
  explicit NamespaceResolver(const systeminfo::SystemInfo& info);
  // The distribution's namespace ("debian", "alpine", ...), else the id
  // lower-cased without blanks, else "generic".
  std::string GetPURLNamespace() const;

 private:
  std::string osID;
  std::string osName;
};

NamespaceResolver NewNamespaceResolver(const systeminfo::SystemInfo& info);

// The id in lower case with every blank removed.
std::string normalizeID(const std::string& id);

}  // namespace kestrix::analyzers::packageCollectors::os::platforms
