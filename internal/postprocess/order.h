#pragma once
// The fixed order of findings before de-duplication and numbering: the same
// target gives the same document whatever order parallel collectors pushed
// their findings in.
#include <cstddef>
#include <functional>
#include <vector>

#include "internal/findings/findings.h"

namespace kestrix::postprocess {

// A rank that comes before every other key (the container's layer position);
// findings of a lower rank come first.
using FindingRank = std::function<std::size_t(const findings::PackageFinding&)>;

// Sorts list by rank (when given), then collector, source path and scanner.
// Findings alike in those keep the order they were pushed in: one collector
// reads one file on one task, so that is the file's own order (a package
// database's), the same in every run.
void OrderPackageFindings(std::vector<findings::PackageFindingPtr>& list, const FindingRank& rank = {});
// Sorts by path, then the other fields that reach the document.
void OrderCertificateFindings(std::vector<findings::CertificateFindingPtr>& list);
// Sorts by file, then lines, check and the remaining fields.
void OrderDockerFindings(std::vector<findings::DockerFindingPtr>& list);

}  // namespace kestrix::postprocess
