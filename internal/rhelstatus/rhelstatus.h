#pragma once
// The support subscription of a Red Hat Enterprise Linux target, read from
// its own files: the release it is locked to, and whether its enabled
// repositories are extended-support (EUS) or E4S repositories.
#include <string>

#include "internal/artifacts/artifact.h"
#include "internal/common/result.h"

namespace kestrix::rhelstatus {

// The content of the release cache file.
struct ReleaseVerData {
  std::string ReleaseVer;  // "releaseVer"
};

// Holds no state between calls; every question reads the files afresh.
class RHELStatusRetriever {
 public:
  // fsys (Open and ReadDir are used) must outlive the retriever.
  explicit RHELStatusRetriever(artifacts::FS& fsys) : fsys_(&fsys) {}

  // "/etc/dnf/vars/releasever", else the release cache's "releaseVer".
  Result<std::string> GetLockedVersion() const;
  // "E4S" when any enabled repository is E4S, else "EUS" when any is EUS.
  Result<std::string> GetEUSRepoInfo() const;

 private:
  artifacts::FS* fsys_;
};

RHELStatusRetriever NewRHELStatusRetriever(artifacts::FS& fsys);

// The OS name contains "Red Hat Enterprise Linux".
bool IsRHELDistribution(const std::string& osName);

// Whether a repository file has an enabled repository of the kind "E4S" or "EUS".
bool repoFileHasSubscription(artifacts::FS& fsys, const std::string& path, const std::string& kind);

}  // namespace kestrix::rhelstatus
