/*
 * Builds the collector list by taking the vector of Dockerfile checks, made around a newly created
 * parser, and appending the certificate collector, which therefore comes last in the returned
 * order.
 */
#include "internal/analyzers/vulnCollectors/vulnCollectors.h"

#include "internal/analyzers/vulnCollectors/certificates/certificates.h"
#include "internal/analyzers/vulnCollectors/dockerfilechecks/dockerfilechecks.h"
#include "internal/analyzers/vulnCollectors/dockerfileparser/dockerfileparser.h"

namespace kestrix::analyzers::vulnCollectors {

std::vector<CollectorPtr> NewVulnerabilityCollectors() {
  auto out = dockerfilechecks::NewVulnerabilityCollectors(dockerfileparser::NewDockerfileParser());
  out.push_back(certificates::NewVulnerabilityCollector("certificates"));
  return out;
}

}  // namespace kestrix::analyzers::vulnCollectors
