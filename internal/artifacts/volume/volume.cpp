/*
 * Scans a mounted directory tree as if it were the root file system of its own machine. Init must
 * come first: it checks and stores the config from which root() takes the mount point, then
 * identifies the system. PreProcess then walks the tree into a file list, Analyze runs the
 * scanners and PostProcess stores the deduplicated findings. Target paths become host paths in
 * toFullPath, which refuses those that climb out, and are opened through OpenConfined relative to
 * the mount point; toVolumePath turns walked host paths back into target paths.
 */
#include "internal/artifacts/volume/volume.h"

#include <fcntl.h>

#include "internal/artifacts/envvars.h"
#include "internal/artifacts/hostfs.h"
#include "internal/artifacts/readcap.h"
#include "internal/artifacts/confined.h"
#include "internal/common/format.h"
#include "internal/dirwalk/dirwalk.h"
#include "internal/exclusions/exclusions.h"
#include "internal/findings/findings.h"
#include "internal/logger/logger.h"
#include "internal/sbomencoder/cyclonedx/cyclonedx.h"
#include "internal/strutils/strutils.h"
#include "internal/systeminfo/systeminfo.h"
#include "internal/windows/windowsutils.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::artifacts::volume {

namespace {

using sbomclient::NewKestrixError;
namespace errtype = sbomclient::errtype;

constexpr const char* kEnvironmentFile = "/etc/environment";

std::string BaseName(const std::string& p) {
  auto slash = p.find_last_of('/');
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

}  // namespace

const Error& ErrPathResolvesOutsideArtifact() {
  static const Error e = Error::New("path resolves outside the artifact");
  return e;
}

const std::vector<std::string>& DefaultScannerGroups() {
  static const std::vector<std::string> groups{"os", "programming-language-packages", "extra-ecosystems", "custom"};
  return groups;
}

// A colon as second character counts as a drive prefix and is dropped with the character before
// it; a path with neither colon nor backslash comes back unchanged.
std::string normalizePathForVolume(const std::string& path) {
  std::string p = path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

Artifact::Artifact(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers, std::shared_ptr<EventBus> eventBus)
    : base::BaseArtifact(std::move(analyzers), std::move(eventBus), nullptr) {}

std::shared_ptr<Artifact> NewArtifactVolume(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers,
                                            std::shared_ptr<EventBus> eventBus) {
  return std::make_shared<Artifact>(std::move(analyzers), std::move(eventBus));
}

std::string Artifact::root() const {
  auto cfg = GetConfig();
  return cfg ? cfg->PathToInputArtifact : std::string();
}

strutils::PathCheck Artifact::toFullPath(const std::string& targetPath) const {
  return strutils::ContainedPath(root(), targetPath);
}

// A path that cannot be made relative falls back to ".", the mount point itself, so a host path is
// never handed on.
std::string Artifact::relInRoot(const std::string& fullPath) const {
  auto rel = strutils::Rel(root(), fullPath);
  return rel.ok() ? *rel : std::string(".");
}

// With the mount point /mnt, "/mnt/etc/hosts" gives "/etc/hosts" and "/mnt" gives "/".
std::string Artifact::toVolumePath(const std::string& hostPath) const {
  auto rel = strutils::Rel(root(), hostPath);
  if (!rel.ok() || *rel == ".") return "/";
  return "/" + *rel;
}

Error Artifact::Init(const Context& ctx, std::shared_ptr<config::Config> cfg) {
  // Checked before identification reads the volume: an empty path would
  // clean to "." and scan the working directory.
  if (Error err = CheckTargetRoot(cfg->PathToInputArtifact, TargetKind::Directory)) {
    return NewKestrixError(errtype::ArtifactTraversalFailed, Sprintf("failed to traverse mounted volume: %s", err.Message()));
  }
  // Written into the caller's config object, so other holders of cfg see the cleaned path too.
  cfg->PathToInputArtifact = strutils::Clean(cfg->PathToInputArtifact);
  if (Error err = analyzers->SetupFileScanners(DefaultScannerGroups(), *cfg)) {
    return NewKestrixError(errtype::InvalidClientConfig, err.Message());
  }
  // Must precede the identification and the read of the environment file: both read through this
  // artifact, and root() is empty until a config is stored.
  setConfig(cfg);
  SystemInfo = systeminfo::InitVolumeSystemInfo(*systeminfo::ViewOf(*this));

  std::string content;
  if (auto env = ReadFileCapped(kEnvironmentFile, systeminfo::kMaxIdentificationFileBytes); env.ok()) {
    content = std::move(*env);
  } else {
    // A missing file does not fail Init; content stays empty and the extraction below runs on the
    // empty text.
    logger::Warn("failed to get environment variables from ", kEnvironmentFile);
  }
  envVars = ExtractEnvironmentVariables(strutils::SplitWithNewLine(content));
  return {};
}

Error Artifact::PreProcess(const Context& ctx) {
  if (Error err = analyzers::InitAnalyzers(*this, *analyzers)) {
    return NewKestrixError(errtype::AnalyzerInitFailed, err.Message());
  }
  logger::Info("walking the artifact");
  if (Error err = walkArtifact(ctx)) {
    return NewKestrixError(errtype::ArtifactTraversalFailed,
                           Sprintf("failed to traverse mounted volume: %s", err.Message()));
  }
  return {};
}

Error Artifact::walkArtifact(const Context& ctx) {
  auto cfg = GetConfig();
  std::vector<std::string> skip;
  for (const auto& p : exclusions::GetFilesToSkip(cfg->SkippedFiles, cfg->DisableDefaultFileExclusions, GetPlatform(),
                                                  normalizePathForVolume)) {
    // The walker works on host paths, so exclusions are converted first. One that climbs out of
    // the mount point is dropped without an error.
    auto [full, ok] = toFullPath(p);
    if (ok) skip.push_back(std::move(full));
  }
  logger::Debugf(
      "volume scan walk configuration: root=%q, dirwalk_depth=%d, max_file_size_bytes=%d, skip_files_count=%d, "
      "exclude_suffix_count=%d",
      cfg->PathToInputArtifact, cfg->DirWalkDepth, cfg->MaxFileSizeBytes, skip.size(), cfg->ExcludeSuffixes.size());
  auto walker = dirwalk::NewDirWalker({cfg->PathToInputArtifact}, static_cast<int>(cfg->DirWalkDepth), skip,
                                      cfg->MaxFileSizeBytes, cfg->ExcludeSuffixes, cfg->ShouldDebugFilePaths);
  RETURN_IF_ERROR(walker);
  (*walker)->FollowRootLinks();
  ASSIGN_OR_RETURN(auto files, (*walker)->Walk(ctx));
  FileList list;
  std::string host;
  for (std::string_view f : files) {
    host.assign(f);
    list.push_back(toVolumePath(host));
  }
  // Stored after the whole walk has succeeded; a failed walk returns above and leaves the earlier
  // list in place.
  setFileList(std::move(list));
  return {};
}

Error Artifact::Analyze(const Context& ctx) {
  analyzers::Analyze(ctx, analyzers->GetFileScanners(), {});
  return {};
}

Error Artifact::PostProcess(const Context& ctx) {
  // Duplicates are dropped before the paths are rewritten, so the Windows form plays no part in
  // that step.
  auto kept = deduplicatedPackageFindings();
  findings::PathNormalizer normalize;
  if (GetPlatform() == "windows") {
    normalize = [](const std::string& p) { return windows::ToWindowsPath(p); };
  } else {
    // Host separators are already "/".
    normalize = [](const std::string& p) { return p; };
  }
  storeNormalizedFindings(std::move(kept), normalize);
  return {};
}

Result<std::unique_ptr<std::istream>> Artifact::EncodeFindings() {
  return encodeWithOSComponent(sbomencoder::cyclonedx::NewVolumeCDXSBOMEncoder);
}

Result<std::unique_ptr<File>> Artifact::Open(const std::string& path) {
  auto [full, ok] = toFullPath(path);
  // Refused on the path's text alone, before the file system is touched; links are dealt with by
  // OpenConfined afterwards.
  if (!ok) return Errorf("refusing to open %q: %w", path, ErrPathResolvesOutsideArtifact());
  // Non-blocking, so that a named pipe in the volume cannot stall a scanner.
  ASSIGN_OR_RETURN(auto fd, OpenConfined(root(), relInRoot(full), O_RDONLY | O_NONBLOCK, true, "open", full));
  return newFdFile(std::move(fd), full);
}

// A cap of 0 means no bound of the caller's own, which leaves the run's read cap in force.
Result<std::string> Artifact::ReadFile(const std::string& path) { return ReadFileCapped(path, 0); }

Result<std::string> Artifact::ReadFileCapped(const std::string& path, std::int64_t cap) {
  auto cfg = GetConfig();
  const ReadCap runCap = ReadCapOf(cfg.get());
  // The caller's own bound (identification's) is not the run's read cap:
  // no option raises it, so its warning names none.
  const bool ownBound = cap > 0 && (runCap.Bytes <= 0 || cap < runCap.Bytes);
  auto [full, ok] = toFullPath(path);
  if (!ok) return Errorf("refusing to read %q: %w", path, ErrPathResolvesOutsideArtifact());
  ASSIGN_OR_RETURN(auto fd, OpenConfined(root(), relInRoot(full), O_RDONLY | O_NONBLOCK, true, "stat", full));
  auto info = statFd(fd.get(), BaseName(full), full);
  RETURN_IF_ERROR(info);
  if (ownBound) {
    if (info->Size > cap) {
      logger::Warnf("skipping ReadFile of %q: size %d bytes exceeds the %d-byte bound of files read to identify the "
                    "operating system",
                    path, info->Size, cap);
      // An oversized file is a success with empty text, not an error, so callers cannot tell it
      // from an empty file except by the warning.
      return std::string();
    }
  } else if (ExceedsReadCapStat(path, &*info, runCap)) {
    return std::string();
  }
  // The chosen bound goes along to the read as well, since the size from statFd holds only for the
  // moment it was taken.
  return readAllFd(fd.get(), full, ownBound ? ReadCap{cap, false} : runCap, path);
}

Result<std::vector<DirEntry>> Artifact::ReadDir(const std::string& path) {
  auto [full, ok] = toFullPath(path);
  if (!ok) return Errorf("refusing to read dir %q: %w", path, ErrPathResolvesOutsideArtifact());
  // O_DIRECTORY makes the open fail on anything but a directory; a final link is still resolved
  // inside the volume.
  ASSIGN_OR_RETURN(auto fd, OpenConfined(root(), relInRoot(full), O_RDONLY | O_DIRECTORY, true, "open", full));
  return readDirFd(std::move(fd), full);
}

Result<FileInfo> Artifact::Stat(const std::string& path) {
  auto [full, ok] = toFullPath(path);
  if (!ok) return Errorf("refusing to stat %q: %w", path, ErrPathResolvesOutsideArtifact());
  // Describes a final link itself rather than its target, which is how OpenFile for plug-ins can
  // see ModeSymlink. O_PATH opens no content, so a pipe or device is not disturbed.
  ASSIGN_OR_RETURN(auto fd, OpenConfined(root(), relInRoot(full), O_PATH | O_NOFOLLOW, false, "lstat", full));
  return statFd(fd.get(), BaseName(full), full);
}

}  // namespace kestrix::artifacts::volume
