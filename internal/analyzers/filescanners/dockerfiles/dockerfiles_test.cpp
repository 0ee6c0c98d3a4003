/*
 * Checks what the Dockerfile scanner publishes for a container image and for a directory, first
 * with Dockerfiles in the list and then without. Each resource type gets its own artifact and
 * scanner inside the loop, so the event counts belong to a single scan.
 */
#include "internal/analyzers/filescanners/dockerfiles/dockerfiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::filescanners::dockerfiles {
namespace {

using packageCollectors::os::testartifact::NewTestArtifact;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Dockerfile, ImagesStartWithTheirHistoryOthersListFilesOnly) {
  // Three of the five names end in exactly Dockerfile; the lower-case one and Dockerfile.dev must
  // be left out. buildDockerfile counts although no separator precedes the suffix.
  const std::vector<std::string> files{"/src/Dockerfile", "/src/dockerfile", "/src/Dockerfile.dev",
                                       "/src/app.Dockerfile", "/src/buildDockerfile"};
  for (auto type : {sbomclient::kContainerImage, sbomclient::kDirectory}) {
    auto a = NewTestArtifact();
    a->Config().ResourceType = type;
    a->SetFileList(files);
    FileScanner s("dockerfile", {"dockerfile", "pkg-scanner"}, "Scans Dockerfile contents for security issues");
    ASSERT_FALSE(s.Init(*a, FileListView(*a)));
    s.ScanFiles(*Context::Background(), {});
    auto ev = a->Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].Topic, "found-dockerfile");
    // The expected lists differ only in the leading history path; the files keep their list order
    // in both.
    if (type == sbomclient::kContainerImage) {
      EXPECT_THAT(ev[0].Paths, ElementsAre("comp-1.Dockerfile", "/src/Dockerfile", "/src/app.Dockerfile",
                                           "/src/buildDockerfile"));
    } else {
      EXPECT_THAT(ev[0].Paths, ElementsAre("/src/Dockerfile", "/src/app.Dockerfile", "/src/buildDockerfile"));
    }
  }
}

TEST(Dockerfile, ImageWithoutDockerfilesStillSendsItsHistoryDirectoryNothing) {
  for (auto type : {sbomclient::kContainerImage, sbomclient::kDirectory}) {
    auto a = NewTestArtifact();
    a->Config().ResourceType = type;
    // No listed path matches, so an event can only come from the history path.
    a->SetFileList({"/etc/passwd"});
    FileScanner s("dockerfile", {"dockerfile", "pkg-scanner"}, "Scans Dockerfile contents for security issues");
    ASSERT_FALSE(s.Init(*a, FileListView(*a)));
    s.ScanFiles(*Context::Background(), {});
    if (type == sbomclient::kContainerImage) {
      ASSERT_EQ(a->Events().size(), 1u);
      EXPECT_THAT(a->Events()[0].Paths, ElementsAre("comp-1.Dockerfile"));
    } else {
      // An empty selection must give no event at all, not an event with an empty path list.
      EXPECT_THAT(a->Events(), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace kestrix::analyzers::filescanners::dockerfiles
