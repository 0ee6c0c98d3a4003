#pragma once
// The CycloneDX 1.5 JSON encoder, one constructor per kind of target.
#include <memory>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "internal/config/config.h"
#include "internal/properties/property.h"
#include "internal/sbomencoder/sbomencoder.h"
#include "internal/systeminfo/systeminfo.h"

namespace kestrix::sbomencoder::cyclonedx {

using ConfigPtr = std::shared_ptr<const config::Config>;
using EncoderPtr = std::unique_ptr<SBOMEncoder>;
using PropertyList = std::vector<properties::Property>;

// Each constructor fails only when the running executable cannot be read
// for its hash. A null configuration reads as an all-default record.

// artifactName: the executable's name.
Result<EncoderPtr> NewBinaryCDXSBOMEncoder(ConfigPtr cfg, std::string artifactName);

// Subject named by cfg->PathToInputArtifact; operating system from sys.
Result<EncoderPtr> NewContainerCDXSBOMEncoder(ConfigPtr cfg, const systeminfo::SystemInfo& sys,
                                              PropertyList artifactProps, PropertyList osProps);

// Directories and archives. The archive's SHA-256 (hex), size in bytes
// (decimal text) and content type are empty for a plain directory.
Result<EncoderPtr> NewDirectoryCDXSBOMEncoder(ConfigPtr cfg, std::string artifactHash, std::string artifactSize,
                                              std::string mimeType, PropertyList artifactProps);

Result<EncoderPtr> NewLocalhostCDXSBOMEncoder(ConfigPtr cfg, const systeminfo::SystemInfo& sys,
                                              PropertyList artifactProps, PropertyList osProps);

Result<EncoderPtr> NewVolumeCDXSBOMEncoder(ConfigPtr cfg, const systeminfo::SystemInfo& sys,
                                           PropertyList artifactProps, PropertyList osProps);

// The operating-system component, or none when name is empty.
std::vector<Component> buildOSComponentList(const std::string& id, const std::string& name,
                                            const std::string& version, const PropertyList& props);

}  // namespace kestrix::sbomencoder::cyclonedx
