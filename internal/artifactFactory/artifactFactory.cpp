/*
 * Turns a resource type into the matching artifact class. Each call makes a registry and, for a
 * known type, an event bus, and gives both to the new artifact. The registry is also returned
 * beside the artifact, so the caller and the artifact work on the same object.
 */
#include "internal/artifactFactory/artifactFactory.h"

#include "internal/analyzers/registry/registry.h"
#include "internal/artifacts/binary/binary.h"
#include "internal/artifacts/container/container.h"
#include "internal/artifacts/directory/directory.h"
#include "internal/artifacts/eventbus.h"
#include "internal/artifacts/localhost/localhost.h"
#include "internal/artifacts/volume/volume.h"
#include "internal/systeminfo/systeminfo.h"

namespace kestrix::artifactFactory {

ArtifactAndRegistry NewArtifact(sbomclient::ResourceType resourceType) {
  // Made before the type is looked at; for an unknown type it is simply released on return.
  std::shared_ptr<analyzers::AnalyzerRegistry> registry = analyzers::registry::NewAnalyzerRegistry();
  switch (resourceType) {
    case sbomclient::kBinary:
      // Binary and directory artifacts have no system of their own to identify, so they get the
      // default facts, which read "unknown".
      return {std::make_shared<artifacts::binary::BinaryArtifact>(registry, artifacts::NewEventBus(),
                                                                  systeminfo::NewDefaultSystemInfo()),
              registry};
    case sbomclient::kDirectory:
    // An archive has no class of its own and is handled as a directory.
    case sbomclient::kArchive:
      return {std::make_shared<artifacts::directory::ArtifactDirectory>(registry, artifacts::NewEventBus(),
                                                                         systeminfo::NewDefaultSystemInfo()),
              registry};
    case sbomclient::kContainerImage:
      return {artifacts::container::NewArtifactContainer(registry, artifacts::NewEventBus()), registry};
    case sbomclient::kVolume:
      return {artifacts::volume::NewArtifactVolume(registry, artifacts::NewEventBus()), registry};
    case sbomclient::kLocalhost:
      return {artifacts::localhost::NewArtifactLocalhost(registry, artifacts::NewEventBus()), registry};
    default:
      return {nullptr, nullptr};
  }
}

}  // namespace kestrix::artifactFactory
