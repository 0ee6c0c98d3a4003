#pragma once
// Makes the artifact of a resource type, with a fresh event bus and a fresh
// analyzer registry.
#include <memory>
#include <utility>

#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/artifact.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::artifactFactory {

using ArtifactAndRegistry =
    std::pair<std::shared_ptr<artifacts::Artifact>, std::shared_ptr<analyzers::AnalyzerRegistry>>;

// The artifact and, again, its registry; both null for a type without an artifact kind.
ArtifactAndRegistry NewArtifact(sbomclient::ResourceType resourceType);

}  // namespace kestrix::artifactFactory
