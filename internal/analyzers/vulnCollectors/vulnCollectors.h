#pragma once
// The vulnerability collectors: the eight Dockerfile checks, which share one
// Dockerfile parser per registry, and the certificate collector.
#include <vector>

#include "internal/analyzers/analyzers.h"

namespace kestrix::analyzers::vulnCollectors {

// The nine collectors in creation order, the checks with one fresh parser.
std::vector<CollectorPtr> NewVulnerabilityCollectors();

}  // namespace kestrix::analyzers::vulnCollectors
