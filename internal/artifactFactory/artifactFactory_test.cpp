/*
 * Checks which class the factory picks for each resource type and what comes with it. The factory
 * returns base pointers, so the tests use dynamic casts to see the class behind them, and again to
 * see whether an artifact offers an optional interface. No artifact is initialised here, so the
 * values checked are those present right after construction.
 */
#include "internal/artifactFactory/artifactFactory.h"

#include <gtest/gtest.h>

#include "internal/artifacts/binary/binary.h"
#include "internal/artifacts/container/container.h"
#include "internal/artifacts/directory/directory.h"
#include "internal/artifacts/localhost/localhost.h"
#include "internal/artifacts/volume/volume.h"

namespace kestrix::artifactFactory {
namespace {

TEST(NewArtifact, KindsByResourceType) {
  auto [bin, binReg] = NewArtifact(sbomclient::kBinary);
  ASSERT_NE(bin, nullptr);
  // The cast gives null for any other class, so this fails if the switch picks the wrong kind.
  EXPECT_NE(dynamic_cast<artifacts::binary::BinaryArtifact*>(bin.get()), nullptr);
  EXPECT_NE(binReg, nullptr);
  for (auto t : {sbomclient::kDirectory, sbomclient::kArchive}) {
    auto [dir, reg] = NewArtifact(t);
    EXPECT_NE(dynamic_cast<artifacts::directory::ArtifactDirectory*>(dir.get()), nullptr);
    EXPECT_NE(reg, nullptr);
  }
  auto [host, hostReg] = NewArtifact(sbomclient::kLocalhost);
  EXPECT_NE(dynamic_cast<artifacts::localhost::ArtifactLocalhost*>(host.get()), nullptr);
  EXPECT_NE(hostReg, nullptr);
  auto [vol, volReg] = NewArtifact(sbomclient::kVolume);
  EXPECT_NE(dynamic_cast<artifacts::volume::Artifact*>(vol.get()), nullptr);
  // Only the image offers an image configuration, and none before it is loaded.
  auto [img, imgReg] = NewArtifact(sbomclient::kContainerImage);
  ASSERT_NE(dynamic_cast<artifacts::container::ArtifactContainer*>(img.get()), nullptr);
  auto* provider = dynamic_cast<artifacts::ContainerImageConfigProvider*>(img.get());
  ASSERT_NE(provider, nullptr);
  // The star applies to the returned value, not to provider: the call itself succeeds, and the
  // configuration it holds is null until an image is loaded.
  EXPECT_EQ(*provider->GetContainerImageConfig(), nullptr);
  EXPECT_EQ(dynamic_cast<artifacts::ContainerImageConfigProvider*>(vol.get()), nullptr);
}

TEST(NewArtifact, UnknownTypeGivesNeither) {
  // A resource type is a plain integer, so values without a case, such as these three, can reach
  // the factory and must end in its default branch.
  for (sbomclient::ResourceType t : {0, 7, -1}) {
    auto [a, r] = NewArtifact(t);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(r, nullptr);
  }
}

TEST(NewArtifact, UnidentifiedKindsReadUnknown) {
  for (auto t : {sbomclient::kBinary, sbomclient::kDirectory, sbomclient::kArchive}) {
    auto [a, r] = NewArtifact(t);
    // These facts come from the default system info given at construction, so they can be read
    // before Init.
    for (const auto& fact : {a->GetCPUArch(), a->GetHostname(), a->GetKernelName(), a->GetKernelVersion(),
                             a->GetOSCodeName(), a->GetOSID(), a->GetOSName(), a->GetOSVersion(), a->GetPlatform()}) {
      EXPECT_EQ(fact, "unknown");
    }
  }
}

TEST(NewArtifact, EveryArtifactHasItsOwnRegistry) {
  auto [a1, r1] = NewArtifact(sbomclient::kDirectory);
  auto [a2, r2] = NewArtifact(sbomclient::kDirectory);
  // Compares the pointers, not the contents: two artifacts of the same type must not share
  // scanners or their state.
  EXPECT_NE(r1, r2);
  // The exact number of file scanners a new registry holds; adding or removing one there means
  // changing it here.
  EXPECT_EQ(r1->GetFileScanners().size(), 34u);
}

}  // namespace
}  // namespace kestrix::artifactFactory
