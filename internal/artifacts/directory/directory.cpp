/*
 * Scans a directory, a single file or an archive on the host. Init stores the configuration and
 * selects scanners; PreProcess checks the target, unpacks it if it is an archive and records the
 * file list; Analyze runs the scanners; PostProcess removes duplicate findings and EncodeFindings
 * writes the SBOM. For an archive, processArchive fills the hash, type, size and unpackedDir,
 * which later steps use to describe the archive, to map paths back and to bound reads. Exit
 * deletes what was unpacked, so it belongs after the last read of those files.
 */
#include "internal/artifacts/directory/directory.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "internal/artifacts/directory/archive/archive.h"
#include "internal/artifacts/hostfs.h"
#include "internal/common/format.h"
#include "internal/common/hash.h"
#include "internal/dirwalk/dirwalk.h"
#include "internal/findings/findings.h"
#include "internal/logger/logger.h"
#include "internal/sbomencoder/cyclonedx/cyclonedx.h"
#include "internal/strutils/filepath.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::artifacts::directory {

namespace {

using archive::getMimeType;
using archive::isArchive;
using archive::unpackArchive;
using sbomclient::NewKestrixError;
namespace errtype = sbomclient::errtype;

// Hashes in 64 KiB pieces, so memory use does not grow with the file. The context is checked
// before each piece, which lets a cancelled scan stop in the middle of a large archive.
Result<std::string> fileSHA256(const Context& ctx, const std::string& path) {
  ASSIGN_OR_RETURN(auto f, OpenHostFile(path));
  Hasher h(HashAlgorithm::SHA256);
  char buf[65536];
  for (;;) {
    RETURN_IF_ERROR(ctx.Err());
    auto n = f->Read(buf, sizeof buf);
    RETURN_IF_ERROR(n);
    if (*n == 0) break;
    h.Update(std::string_view(buf, *n));
  }
  return Hex(h.Sum());
}

// Archive and compression formats that are recognised but not unpacked.
bool isUnreadArchiveType(const std::string& mime) {
  // These strings must match the ones DetectContentType returns; a format missing here would be
  // walked as a one-file root instead of being refused.
  return mime == "application/x-xz" || mime == "application/x-7z-compressed" ||
         mime == "application/x-rar-compressed" || mime == "application/x-lz4";
}

}  // namespace

const std::vector<std::string>& DefaultScannerGroups() {
  static const std::vector<std::string> groups{"binary", "programming-language-packages", "dockerfile", "custom"};
  return groups;
}

ArtifactDirectory::ArtifactDirectory(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers,
                                     std::shared_ptr<EventBus> eventBus,
                                     std::shared_ptr<systeminfo::SystemInfo> systemInfo)
    : base::HostArtifact(std::move(analyzers), std::move(eventBus), std::move(systemInfo)) {}

// The configuration is stored before anything can fail. Scanner selection is checked ahead of the
// path, so if both are wrong the scanner error is the one reported.
Error ArtifactDirectory::Init(const Context& ctx, std::shared_ptr<config::Config> cfg) {
  setConfig(cfg);
  if (Error err = analyzers->SetupFileScanners(DefaultScannerGroups(), *cfg)) {
    return NewKestrixError(errtype::InvalidClientConfig, err.Message());
  }
  if (cfg->PathToInputArtifact.empty()) {
    return NewKestrixError(errtype::InvalidClientConfig, "expected target directory but have empty string");
  }
  return {};
}

Error ArtifactDirectory::PreProcess(const Context& ctx) {
  if (Error err = analyzers::InitAnalyzers(*this, *analyzers)) {
    return NewKestrixError(errtype::AnalyzerInitFailed, err.Message());
  }
  auto cfg = GetConfig();
  std::string root = cfg->PathToInputArtifact;
  // Runs before any content is read: a missing path, a pipe or a device ends here, and with the
  // traversal error even if the name looks like an archive's.
  if (Error err = CheckTargetRoot(root, TargetKind::DirectoryOrArchive)) {
    return NewKestrixError(errtype::ArtifactTraversalFailed, Sprintf("failed to traverse directory: %s", err.Message()));
  }
  if (isArchive(root)) {
    if (Error err = processArchive(ctx, root)) return NewKestrixError(errtype::UnpackArchiveFailed, err.Message());
    // From here on the walk sees the unpacked tree, while the configuration still names the
    // archive.
    root = unpackedDir;
  } else if (auto info = kestrix::Stat(root); info.ok() && info->IsRegular()) {
    // A regular file that is no archive is walked as a one-file root (a
    // lock file, an executable). A compressed or archive format we do not
    // unpack is refused: walking it would list nothing of what it holds.
    auto mime = getMimeType(root);
    // A failed detection is not an error here: the file goes on to the walk like any other.
    if (mime.ok() && isUnreadArchiveType(*mime)) {
      // The same refusal is worded by what the user asked for: an unpack error for the archive
      // kind, a traversal error otherwise.
      if (cfg->ResourceType == sbomclient::kArchive) {
        return NewKestrixError(errtype::UnpackArchiveFailed, Sprintf("%s: unsupported mime type: %s", root, *mime));
      }
      return NewKestrixError(errtype::ArtifactTraversalFailed,
                             Sprintf("failed to traverse directory: %s is a regular file of type %s, not a directory "
                                     "or a supported archive",
                                     root, *mime));
    }
    // The file the user names is read through a link: the file list and the
    // reads, which pass links by, get the file itself.
    if (auto l = kestrix::Lstat(root); l.ok() && (l->Mode & ModeSymlink)) {
      // With a null buffer realpath allocates the result, which must be freed. If it fails, root
      // keeps the path of the link.
      if (char* real = ::realpath(root.c_str(), nullptr)) {
        root = real;
        std::free(real);
      }
    }
  }
  logger::Info("walking the artifact");
  // The walk has a single root: the given path, the unpacked tree or the file behind a link.
  auto walker = dirwalk::NewDirWalker({root}, cfg->DirWalkDepth, cfg->SkippedFiles, cfg->MaxFileSizeBytes, {},
                                      cfg->ShouldDebugFilePaths);
  if (!walker.ok()) {
    return NewKestrixError(errtype::ArtifactTraversalFailed,
                           Sprintf("failed to traverse directory: %s", walker.error().Message()));
  }
  (*walker)->FollowRootLinks();
  auto files = (*walker)->Walk(ctx);
  if (!files.ok()) {
    return NewKestrixError(errtype::ArtifactTraversalFailed,
                           Sprintf("failed to traverse directory: %s", files.error().Message()));
  }
  setFileList(std::move(*files));
  return {};
}

// Hash and unpack failures end the scan. A failure to read the type or size is only logged and
// leaves that string empty, as they merely describe the archive in the SBOM.
Error ArtifactDirectory::processArchive(const Context& ctx, const std::string& path) {
  ASSIGN_OR_RETURN(auto sum, fileSHA256(ctx, path));
  {
    std::lock_guard<std::mutex> lock(mutex);
    archiveSha256 = sum;
  }
  if (isArchive(path)) {
    auto mime = getMimeType(path);
    if (mime.ok()) {
      mimeStr = *mime;
    } else {
      logger::Error(mime.error().Message());
    }
  }
  if (isArchive(path)) {
    // Through a link, the size is the archive's own, like its hash.
    auto info = kestrix::Stat(path);
    if (info.ok()) {
      artifactSize = std::to_string(info->Size);
    } else {
      logger::Error(info.error().Message());
    }
  }
  // The configured size limit for files is handed to the unpacker as well as to the walker.
  auto dir = unpackArchive(ctx, path, archive::UnpackOptions{GetConfig()->MaxFileSizeBytes});
  RETURN_IF_ERROR(dir);
  // Set only once unpacking has succeeded. ScanRoots adds this directory from now on, and Exit
  // removes it through toCleanup.
  unpackedDir = *dir;
  toCleanup.push_back(unpackedDir);
  return {};
}

// Needs the scanners chosen in Init; it reports success itself in every case.
Error ArtifactDirectory::Analyze(const Context& ctx) {
  analyzers::Analyze(ctx, analyzers->GetFileScanners(), {});
  return {};
}

Error ArtifactDirectory::PostProcess(const Context& ctx) {
  auto kept = deduplicatedPackageFindings();
  auto cfg = GetConfig();
  if (cfg && isArchive(cfg->PathToInputArtifact)) {
    // Works through the shared finding pointers, so the findings in kept are changed in place
    // before they are stored.
    rewriteArchiveSourcePaths(kept, cfg->PathToInputArtifact, unpackedDir);
  }
  setPackageFindings(std::move(kept));
  return {};
}

void rewriteArchiveSourcePaths(const std::vector<PackageFindingPtr>& findings, const std::string& archivePath,
                               const std::string& unpackedDir) {
  // An empty string is found at position 0 of any text, so without this return every source path
  // would be moved under the archive.
  if (unpackedDir.empty()) return;
  for (const auto& f : findings) {
    // This is a local copy; the changes reach the finding only through ReplaceProperties below.
    auto props = f->GetProperties();
    for (auto& p : props) {
      if (p.Name != properties::SourcePathName()) continue;
      auto first = p.Value.find(unpackedDir);
      if (first == std::string::npos) continue;
      auto start = first + unpackedDir.size();
      auto next = p.Value.find(unpackedDir, start);
      // Keeps what follows the directory, up to a second occurrence if there is one. With
      // "/tmp/app.zip" as unpackedDir, "/tmp/app.zip/lib/x.jar" has start 12 and inner
      // "/lib/x.jar", which joined to "/data/app.zip" gives "/data/app.zip/lib/x.jar".
      std::string inner = p.Value.substr(start, next == std::string::npos ? std::string::npos : next - start);
      p.Value = strutils::Join(archivePath, inner);
    }
    f->ReplaceProperties(std::move(props));
  }
}

Result<std::unique_ptr<std::istream>> ArtifactDirectory::EncodeFindings() {
  auto cfg = GetConfig();
  // For a plain directory the hash, size and type are still empty strings, since only
  // processArchive sets them.
  ASSIGN_OR_RETURN(auto encoder, sbomencoder::cyclonedx::NewDirectoryCDXSBOMEncoder(cfg, archiveSha256, artifactSize, mimeStr, props));
  return encoder->FindingsToSBOM(findingsToEncode());
}

void ArtifactDirectory::Exit() {
  logger::Info("cleaning up file system artifacts");
  for (const auto& p : toCleanup) {
    std::error_code ec;
    // The error_code form does not throw, so one failed removal is logged and the rest still go
    // ahead. A path that is already gone is not an error.
    std::filesystem::remove_all(p, ec);
    if (ec) logger::Error(Sprintf("%s: %s", p, ec.message()));
  }
}

// Open and ReadFile are bounded by these roots. Before Init there is no configuration and the list
// is empty; for an unpacked archive it holds the archive path first, then the unpacked directory.
std::vector<std::string> ArtifactDirectory::ScanRoots() const {
  auto cfg = GetConfig();
  if (!cfg) return {};
  std::vector<std::string> roots{cfg->PathToInputArtifact};
  if (!unpackedDir.empty()) roots.push_back(unpackedDir);
  return roots;
}

Result<std::unique_ptr<File>> ArtifactDirectory::Open(const std::string& path) {
  return OpenHostFileInRoots(path, ScanRoots());
}

Result<std::string> ArtifactDirectory::ReadFile(const std::string& path) {
  // The value GetConfig() returns lives until the end of this full expression, so the raw pointer
  // holds for the call.
  return ReadHostFileInRoots(path, ScanRoots(), GetConfig().get());
}

}  // namespace kestrix::artifacts::directory
