#pragma once
// Pieces the finding records and the document encoder share: component
// references, the package-property filter and random identifiers.
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/packageurl/packageurl.h"

namespace kestrix::sbomencoder::cyclonedx::utils {

// Hands out "comp-1", "comp-2", ... for one document. No lock.
class BOMRefCounter {
 public:
  BOMRefCounter() = default;
  // The next reference is "comp-<taken + 1>".
  explicit BOMRefCounter(int taken) : count(taken) {}
  std::string GenerateNewBOMRef();
  // The same written over ref, which keeps its room.
  void GenerateNewBOMRefInto(std::string& ref);
  int Count() const { return count; }
  // Counts n references handed out by another counter in their place.
  void Skip(int n) { count += n; }

 private:
  int count = 0;
};

// True when a package finding's property stays out of the document. What it
// reads of the package URL is only whether SkipsSourcePath holds for it.
bool ShouldSkipProperty(std::string_view name, std::string_view value, const packageurl::PackageURL* purl,
                        const config::Config& cfg);
inline bool ShouldSkipProperty(std::string_view name, std::string_view value, const packageurl::PackageURLPtr& purl,
                               const config::Config& cfg) {
  return ShouldSkipProperty(name, value, purl.get(), cfg);
}

// Whether the source path of a package with this URL stays out of the
// document (packages of the system's own package manager).
bool SkipsSourcePath(const packageurl::PackageURL* purl);

// A random version-4 UUID in canonical lower-case form.
std::string NewUUID();

}  // namespace kestrix::sbomencoder::cyclonedx::utils
