#pragma once
// The host record of a local-host scan and the artifact properties made
// of it.
#include <string>
#include <vector>

#include "internal/artifacts/localhost/metadata/cloud.h"
#include "internal/artifacts/localhost/metadata/hostfacts.h"
#include "internal/properties/property.h"

namespace kestrix::artifacts::localhost::metadata {

struct HostMetadata {
  std::string Hostname;
  std::string CPUArch;
  std::string KernelName;
  std::string KernelVersion;
  IMDSMetadata IMDS;
  SystemMetadata System;
};

inline const std::string kHostPrefix = properties::Prefixed("metadata:host:");
inline const std::string kCloudPrefix = properties::Prefixed("metadata:imds:");

// Identity, cloud, boot, interfaces, machine ids, ports, tags; every
// property only when its value is not empty.
std::vector<properties::Property> ConvertHostMetadataToArtifactProperties(const HostMetadata& host);
std::vector<properties::Property> ConvertIMDSMetadataToProperties(std::vector<properties::Property> list,
                                                                  const IMDSMetadata& m);
std::vector<properties::Property> appendOpenPortProperties(std::vector<properties::Property> list,
                                                           const std::vector<openPort>& ports);

}  // namespace kestrix::artifacts::localhost::metadata
