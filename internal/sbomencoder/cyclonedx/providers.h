#pragma once
// The kind-specific part of the encoder: subject and extra components.
#include <optional>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "internal/sbomencoder/cyclonedx/cyclonedx.h"

namespace kestrix::sbomencoder::cyclonedx {

class sbomComponentsProvider {
 public:
  virtual ~sbomComponentsProvider() = default;
  // Placed at the head of the document's component list.
  virtual std::vector<Component> provideComponents() = 0;
  // The subject component, if the kind has one.
  virtual Result<std::optional<Component>> provideMetadataComponent() = 0;
};

struct binaryComponentsProvider : sbomComponentsProvider {
  std::string artifactName;
  std::vector<Component> provideComponents() override { return {}; }
  Result<std::optional<Component>> provideMetadataComponent() override;
};

struct containerComponentsProvider : sbomComponentsProvider {
  std::string artifactName;
  PropertyList properties;
  PropertyList osProperties;
  std::string osID, osName, osVersion;
  std::vector<Component> provideComponents() override;
  Result<std::optional<Component>> provideMetadataComponent() override;
};

struct directoryComponentsProvider : sbomComponentsProvider {
  std::string artifactPath, artifactHash, artifactSize, mimeType;
  PropertyList properties;
  std::vector<Component> provideComponents() override { return {}; }
  Result<std::optional<Component>> provideMetadataComponent() override;
};

// The local host and the volume: no subject, the operating system first.
struct localhostComponentsProvider : sbomComponentsProvider {
  std::string osID, osName, osVersion;
  PropertyList properties;
  PropertyList osProperties;
  std::vector<Component> provideComponents() override;
  Result<std::optional<Component>> provideMetadataComponent() override { return std::optional<Component>(); }
};

struct volumeComponentsProvider : localhostComponentsProvider {};

// The encoder shared by all kinds.
class cdxSBOMEncoder : public SBOMEncoder {
 public:
  cdxSBOMEncoder(std::unique_ptr<sbomComponentsProvider> provider, ConfigPtr cfg, std::string appHash);
  Result<std::unique_ptr<std::istream>> FindingsToSBOM(const std::vector<FindingPtr>& findings) override;
  Result<std::unique_ptr<std::istream>> FindingsToSBOM(std::vector<FindingPtr>&& findings) override;
  Result<std::unique_ptr<std::istream>> FindingsToSBOM(FindingListPtr findings) override;

 private:
  std::vector<Component> toolComponents() const;
  Result<std::unique_ptr<std::istream>> document(FindingListPtr findings);

  std::unique_ptr<sbomComponentsProvider> componentsProvider;
  ConfigPtr config;
  // Shared with the documents it makes, which number their components as they are read.
  std::shared_ptr<BOMRefCounter> counter = std::make_shared<BOMRefCounter>();
  std::string serialNumber;
  std::string timestamp;
  std::string version;
  std::string appHash;
};

}  // namespace kestrix::sbomencoder::cyclonedx
