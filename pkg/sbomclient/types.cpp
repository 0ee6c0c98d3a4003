/*
 * Maps each resource type code to a lower-case word; kResourceUnset (0) has no case of its own and
 * falls to "unknown".
 */
#include "pkg/sbomclient/types.h"

namespace kestrix::sbomclient {

std::string ResourceTypeText(ResourceType t) {
  switch (t) {
    case kLocalhost: return "localhost";
    case kContainerImage: return "container";
    case kBinary: return "binary";
    case kDirectory: return "directory";
    case kVolume: return "volume";
    case kArchive: return "archive";
    default: return "unknown";
  }
}

}  // namespace kestrix::sbomclient
