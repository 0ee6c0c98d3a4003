#pragma once
// The scanned target as scanners, collectors and plug-ins see it, and the
// small interfaces around it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/error.h"
#include "internal/common/fs.h"
#include "internal/common/reader.h"
#include "internal/common/result.h"
#include "internal/config/config.h"
#include "internal/dirwalk/filelist.h"
#include "internal/systeminfo/systeminfo.h"

namespace kestrix::properties {
struct Property;
}
namespace kestrix::findings {
class PackageFinding;
class CertificateFinding;
class DockerFinding;
}  // namespace kestrix::findings

namespace kestrix::artifacts {

using PropertyList = std::vector<properties::Property>;
using FileList = dirwalk::FileList;
using PackageFindingPtr = std::shared_ptr<findings::PackageFinding>;
using CertificateFindingPtr = std::shared_ptr<findings::CertificateFinding>;
using DockerFindingPtr = std::shared_ptr<findings::DockerFinding>;

// One environment variable of the target.
struct EnvVars {
  std::string Key;
  std::string Value;
  bool operator==(const EnvVars&) const = default;
};

// An opened target file with random access. Read gives 0 at the end of the
// file; ReadAt gives fewer bytes than asked when the end is reached.
class File : public ReadSeeker, public ReaderAt, public HoleAware {
 public:
  virtual Error Close() = 0;
  virtual Result<FileInfo> Stat() = 0;
  // Files that cannot tell their holes read as all data.
  Result<std::int64_t> NextData(std::int64_t off) override { return off; }
};

// The file-access view of an artifact.
class FS {
 public:
  virtual ~FS() = default;
  virtual Result<std::unique_ptr<File>> Open(const std::string& path) = 0;
  // Entries sorted by name.
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // A final symbolic link is not followed.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
};

// The lifecycle view the run control drives. The steps that can take long
// get the run's context (deadline, interruption) and stop early once it is
// done, giving its error.
class ArtifactAnalyzer {
 public:
  virtual ~ArtifactAnalyzer() = default;
  virtual Error Analyze(const Context& ctx) = 0;
  virtual Result<std::unique_ptr<std::istream>> EncodeFindings() = 0;
  // Never fails; works on an artifact whose Init never ran.
  virtual void Exit() = 0;
  virtual Error Init(const Context& ctx, std::shared_ptr<config::Config> cfg) = 0;
  virtual Error PostProcess(const Context& ctx) = 0;
  virtual Error PreProcess(const Context& ctx) = 0;
};

// Handler of one published event: scanner name, selected paths, properties.
using EventHandler =
    std::function<void(const std::string& scannerName, const std::vector<std::string>& paths, const PropertyList& props)>;

class Artifact : public ArtifactAnalyzer, public FS, public systeminfo::SystemInfo {
 public:
  virtual void AppendArtifactProperties(const properties::Property& p) = 0;
  virtual void AppendOSProperty(const properties::Property& p) = 0;
  // The run's record; null before Init.
  virtual std::shared_ptr<const config::Config> GetConfig() const = 0;
  virtual std::vector<EnvVars> GetEnvVars() const = 0;
  // Complete before the analyze step and unchanged during it, so scanners
  // read it in place instead of copying it.
  virtual const FileList& GetFileList() const = 0;
  virtual void PublishEvent(const std::string& topic, const std::string& scannerName,
                            const std::vector<std::string>& paths, const PropertyList& props) = 0;
  virtual void PushCertificateFinding(const std::vector<CertificateFindingPtr>& findings) = 0;
  virtual void PushDockerFinding(const std::vector<DockerFindingPtr>& findings) = 0;
  virtual void PushPackageFinding(const std::vector<PackageFindingPtr>& findings) = 0;
  // The same for a list the caller gives up: a store may take it whole
  // instead of copying it.
  virtual void PushPackageFinding(std::vector<PackageFindingPtr>&& findings) {
    PushPackageFinding(static_cast<const std::vector<PackageFindingPtr>&>(findings));
  }
  // Refuses a handler that is not callable.
  virtual Error SubscribeTopic(const std::string& topic, EventHandler handler) = 0;
};

// Offered by artifacts that bound what a plug-in may read.
class RootScoped {
 public:
  virtual ~RootScoped() = default;
  virtual std::vector<std::string> ScanRoots() const = 0;
};

}  // namespace kestrix::artifacts
