#pragma once
// De-duplication of package findings after the analysis step.
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/findings/findings.h"

namespace kestrix::postprocess {

// The owner of one operating-system package artifact path.
struct ArtifactData {
  std::string BomRef;
  std::string PURL;
};

using SeenKeys = std::unordered_set<std::string>;
using ArtifactTable = std::unordered_map<std::string, ArtifactData>;

// The findings whose identity (package URL and source path) was not seen
// before, in list order; marks language packages whose source file an
// operating-system package owns. Call with two fresh, empty tables.
std::vector<findings::PackageFindingPtr> deduplicateRecursive(const std::vector<findings::PackageFindingPtr>& list,
                                                              SeenKeys& seen, ArtifactTable& artifacts);

std::string createDeduplicationKey(const findings::PackageFinding& f);
void addArtifactsToMap(const findings::PackageFinding& f, ArtifactTable& artifacts);
void addDuplicationProperty(const std::vector<findings::PackageFindingPtr>& list, const ArtifactTable& artifacts);

// The text before the first ".jar" (the whole text when there is none).
std::string stripAfterFirstJar(std::string_view s);
// The text after the first ".jar" (empty when there is none).
std::string extractPathAfterJarArtifact(std::string_view s);

}  // namespace kestrix::postprocess
