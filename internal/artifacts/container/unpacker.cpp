/*
 * Walks an image's layers from the top down and offers each tar entry to a list of stagers, of
 * which the first to accept deals with it. Because upper layers are read first, a path already on
 * record means a lower layer's copy is hidden, and it is refused. Regular files are written at
 * once, while links are recorded and made after the last layer, when their targets are in place.
 * The default stager's record of paths lives across layers and is not cleared, so a second
 * unpack() on the same object would refuse the paths of the first.
 */
#include "internal/artifacts/container/unpacker.h"

#include <algorithm>

#include "internal/artifacts/container/errors.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/stagingdir/stagingdir.h"
#include "internal/strutils/filepath.h"
#include "internal/windows/registry/registy.h"
#include "internal/windows/windowsutils.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::artifacts::container {

namespace {

// canStage cuts this prefix off with substr(4), so its length and that number must change
// together.
constexpr const char* kWhiteoutPrefix = ".wh.";
// This name begins with kWhiteoutPrefix too, so canStage must test for it before the prefix.
constexpr const char* kOpaqueMarker = ".wh..wh..opq";
// Both directories are compared with the archive's own spelling: no leading "/" and
// case-sensitive.
constexpr const char* kBaseHiveDir = "Files/Windows/System32/config";
constexpr const char* kDeltaHiveDir = "Hives";

// The last element of an entry name, ignoring a trailing "/".
std::string lastElement(std::string name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // "usr/lib/" has become "usr/lib" here and yields "lib"; a lone "/" is not shortened and yields
  // "".
  auto slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The directory part of a raw entry name, as the archive holds it.
std::string rawDir(const std::string& name) {
  // A trailing "/" counts: "Hives/SAM_DELTA/" gives "Hives/SAM_DELTA", not "Hives", so a directory
  // entry written that way is not taken for a hive.
  auto slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Tar's type flags for a regular file, a hard link, a symbolic link and a directory; devices and
// FIFOs are refused.
bool isStageableType(char t) { return t == '0' || t == '1' || t == '2' || t == '5'; }

// The content of the current entry as a source for the staging writes.
stagingdir::ReadFn entrySource(TarReader& content) {
  // The reader is captured by reference, so the function is good only while content lives and
  // still stands on this entry.
  return [&content](char* buf, std::size_t n) { return content.Read(buf, n); };
}

Error writeRegular(const std::string& path, const TarHeader& h, TarReader& content) {
  // Owner read and write are added so that the staged copy can be opened whatever the image says:
  // 0444 becomes 0644. The special bits pass through here, 04755 staying 04755.
  auto mode = static_cast<FileMode>(h.Mode & 07777) | 0600;
  if (!h.Sparse) return stagingdir::WriteToStagingDirectory(path, entrySource(content), h.Size, mode);
  // Its holes stay holes, however large the file says it is.
  return stagingdir::WriteToStagingDirectory(path, entrySource(content), h.Size, mode,
                                             [&content] { return content.SkipHole(); });
}

}  // namespace

// One shared instance, which processLayer returns and layerFailure recognises with Is().
const Error& ErrUnpackCancelled() {
  static const Error e = Error::New("image unpacking was cancelled");
  return e;
}

// The width is that of the count, not of the highest index: 12 diff IDs give 2, and 10 also give 2
// although their indexes end at 9.
int countLayerDigits(const ImageConfigFile& cfg) {
  std::size_t n = cfg.RootFS.DiffIDs.size();
  if (n == 0) return 1;
  return static_cast<int>(std::to_string(n).size());
}

// ---- default stager ----------------------------------------------------------

defaultFileStager::defaultFileStager(std::int64_t maxFileSize, std::vector<std::string> skip)
    : maxFileSize(maxFileSize), filesToSkip(std::move(skip)) {
  // Cleaned once so that isFileExcluded can compare plain strings: "/usr/lib/" becomes "/usr/lib".
  for (auto& s : filesToSkip) s = strutils::Clean(s);
}

// Records paths as it answers, even for entries it refuses, so it must be asked once per entry: a
// second call for the same path says no.
std::pair<bool, std::string> defaultFileStager::canStage(int, const TarHeader& h) {
  std::string base = lastElement(h.Name);
  // The "/" goes in front before cleaning, which stops ".." at the root: "../../escape" becomes
  // "/escape".
  std::string path = strutils::Clean("/" + h.Name);
  if (base == kOpaqueMarker) {
    // The marker hides what lower layers hold, not its neighbours in this layer, so the directory
    // is closed later, in finalizeLayer().
    opaqueWhiteoutDirs.push_back(strutils::Dir(path));
    return {false, path};
  }
  if (h.Typeflag != '5' && base.starts_with(kWhiteoutPrefix)) {
    // "a/.wh.foo" is recorded as "/a/foo", the path it hides.
    path = strutils::Join(strutils::Dir(path), base.substr(4));
    return {validateAndMarkFileAsProcessed(h, path, true), path};
  }
  return {validateAndMarkFileAsProcessed(h, path, false), path};
}

bool defaultFileStager::validateAndMarkFileAsProcessed(const TarHeader& h, const std::string& path, bool whiteout) {
  if (visitedFiles.count(path) != 0 || inWhitedOutDir(path)) return false;
  // True closes the path and what lies beneath it to later entries; false, for a directory, lets
  // lower layers still add to it. The mark comes before the exclusion test, so an upper file that
  // is too large still hides the older copy below.
  visitedFiles[path] = whiteout || h.Typeflag != '5';
  return !whiteout && !isFileExcluded(h, path);
}

// Asks the parents, not the path itself: for "/a/foo/deep" it looks up "/a/foo", "/a" and "/". The
// root is included, so an opaque marker there hides the layers below entirely.
bool defaultFileStager::inWhitedOutDir(const std::string& path) const {
  std::string p = path;
  while (p != "/" && !p.empty()) {
    p = strutils::Dir(p);
    auto it = visitedFiles.find(p);
    if (it != visitedFiles.end() && it->second) return true;
  }
  return false;
}

bool defaultFileStager::isFileExcluded(const TarHeader& h, const std::string& path) const {
  if (!isStageableType(h.Typeflag)) return true;
  // A limit of 0 means none, and a file of exactly maxFileSize bytes passes.
  if (maxFileSize != 0 && h.Size > maxFileSize) {
    logger::Warn(Sprintf("Skipping large file '%v' - size: %v bytes (max: %v bytes)", h.Name, h.Size, maxFileSize));
    return true;
  }
  // Whole path elements: /usr/lib skips /usr/lib/x but not /usr/lib64.
  for (const auto& skip : filesToSkip) {
    // "/" needs its own case, since the character after it in "/etc" is 'e' and not a slash. The
    // length test keeps path[skip.size()] within the string.
    if (skip == "/" || path == skip || (path.size() > skip.size() && path.starts_with(skip) && path[skip.size()] == '/')) {
      return true;
    }
  }
  return false;
}

Error defaultFileStager::stage(const std::string& path, const TarHeader& h, TarReader& content) {
  switch (h.Typeflag) {
    case '0':
      if (Error e = writeRegular(path, h, content)) {
        logger::Error(Sprintf("failed to stage regular file %s: %v", path, e.Message()));
        return e;
      }
      return {};
    // The target may lie in a lower layer that has not been read yet, so the link is noted for
    // stageLinks().
    case '1':
    case '2':
      fileLinks[path] = linkInfo{h.Linkname, h.Typeflag};
      return {};
    // A directory creates nothing here but counts as staged, so its path is listed.
    default:
      return {};
  }
}

void defaultFileStager::finalizeLayer() {
  // May turn a directory's false into true: its own layer is done, and the layers below must not
  // add to it.
  for (const auto& d : opaqueWhiteoutDirs) visitedFiles[d] = true;
  opaqueWhiteoutDirs.clear();
}

// Needs the finished lists. Each is rebuilt in its old order, and paths without a recorded link
// pass through unchanged.
void defaultFileStager::stageLinks(std::vector<filesInLayer>& lists) {
  for (auto& layer : lists) {
    FileList kept;
    for (std::string_view view : layer.fileList) {
      std::string p(view);
      auto it = fileLinks.find(p);
      if (it != fileLinks.end()) {
        const linkInfo& l = it->second;
        // A hard link names its target from the archive's root.
        Error e = l.linkType == '1' ? stagingdir::CreateHardLink(p, strutils::Clean("/" + l.targetPath))
                                    : stagingdir::CreateSymbolicLink(p, l.targetPath);
        if (e) {
          logger::Debug(e.Message());
          continue;
        }
        // A symbolic link is reached through its target, as a walk of the
        // same tree does: listing it too would scan that target twice.
        if (l.linkType == '2') continue;
      }
      kept.push_back(p);
    }
    layer.fileList = std::move(kept);
  }
}

// ---- registry hive stager ------------------------------------------------------

std::pair<bool, std::string> registryFileStager::canStage(int layerIndex, const TarHeader& h) {
  std::string dir = rawDir(h.Name);
  std::string upper = windows::ToUpper(lastElement(h.Name));
  // In a layer above the base, a hive at this place falls through to the default stager as an
  // ordinary file.
  if (layerIndex == 0 && dir == kBaseHiveDir && windows::HiveFileNames().count(upper) != 0) {
    return {true, strutils::Join(windows::registry::StagedHiveDir(), upper + "_BASE")};
  }
  if (dir == kDeltaHiveDir && windows::DeltaHiveFileNames().count(upper) != 0) {
    std::string idx = std::to_string(layerIndex);
    // Padding makes the names sort in layer order: with 12 layers index 3 gives "03_", which sorts
    // before "10_". The comparison also keeps the unsigned subtraction from wrapping.
    if (static_cast<int>(idx.size()) < layerCountDigits) idx.insert(0, layerCountDigits - idx.size(), '0');
    return {true, strutils::Join(windows::registry::StagedHiveDir(), idx + "_" + upper)};
  }
  return {false, ""};
}

Error registryFileStager::stage(const std::string& path, const TarHeader& h, TarReader& content) {
  return writeRegular(path, h, content);
}

// ---- unpacker ----------------------------------------------------------------------

ImageUnpacker::ImageUnpacker(std::shared_ptr<Image> img, std::shared_ptr<const ImageConfigFile> cfg,
                             std::int64_t maxFileSize, std::vector<std::string> filesToSkip,
                             std::function<bool()> cancelled)
    : image(std::move(img)), imageConfig(std::move(cfg)), cancelled_(std::move(cancelled)) {
  std::string os = imageConfig ? imageConfig->OS : "";
  std::transform(os.begin(), os.end(), os.begin(), [](unsigned char c) { return std::tolower(c); });
  // Goes in ahead of the default stager, because the first to accept an entry keeps it. A null
  // config leaves os empty, so it is not dereferenced here.
  if (os == "windows") fileStagers.push_back(std::make_unique<registryFileStager>(countLayerDigits(*imageConfig)));
  auto def = std::make_unique<defaultFileStager>(maxFileSize, std::move(filesToSkip));
  // fileStagers owns the object; this pointer is kept because stageLinks() is not part of the base
  // interface.
  defaultStager = def.get();
  fileStagers.push_back(std::move(def));
}

Result<std::pair<std::string, std::int64_t>> ImageUnpacker::getLayerInfoFromMetadata(
    const std::vector<std::shared_ptr<Layer>>& layers, std::size_t index) {
  std::size_t diffIDs = imageConfig ? imageConfig->RootFS.DiffIDs.size() : 0;
  // The lists are matched by position, so their lengths must agree. With index below
  // layers.size(), as unpack() ensures, a null config counts as zero diff IDs and fails here,
  // before the dereference below.
  if (layers.size() != diffIDs) {
    return Errorf("the number of layers (%d) and diff ids in config file (%d) don't match", layers.size(), diffIDs);
  }
  ASSIGN_OR_RETURN(auto m, image->GetManifest(), _ << "failed to get layer size");
  if (layers.size() != m.Layers.size()) {
    return Errorf("the number of layers (%d) and layers in manifest file (%d) don't match", layers.size(),
                  m.Layers.size());
  }
  return std::make_pair(imageConfig->RootFS.DiffIDs[index], m.Layers[index].Size);
}

Result<std::pair<std::string, std::int64_t>> ImageUnpacker::getLayerInfo(
    const std::vector<std::shared_ptr<Layer>>& layers, std::size_t index) {
  auto r = getLayerInfoFromMetadata(layers, index);
  // Whatever went wrong, a failed manifest fetch included, is reported as an unsupported format.
  if (!r.ok()) return sbomclient::NewKestrixError(sbomclient::errtype::UnsupportedImageFormat, r.error().Message());
  return r;
}

Result<std::vector<std::string>> ImageUnpacker::processLayer(const Layer& layer, int index) {
  entry_.clear();
  ASSIGN_OR_RETURN(auto stream, layer.Uncompressed());
  LayerReader& rd = *stream;
  TarReader tr([&rd](char* buf, std::size_t n) { return rd.Read(buf, n); });
  std::vector<std::string> staged;
  for (;;) {
    // Asked between entries, so a file being written is finished first.
    if (cancelled_ && cancelled_()) return ErrUnpackCancelled();
    // Cleared before Next(), so that a failure there is not blamed on the previous entry.
    entry_.clear();
    ASSIGN_OR_RETURN(auto next, tr.Next());
    if (!next) break;
    const TarHeader& h = *next;
    entry_ = h.Name;
    for (auto& stager : fileStagers) {
      auto [yes, path] = stager->canStage(index, h);
      if (!yes) continue;
      if (Error e = stager->stage(path, h, tr)) {
        // Such a file is dropped from the list and the walk goes on; the break leaves the stager
        // loop, not the entry loop.
        if (e.Message().ends_with("file name too long")) break;
        return e;
      }
      staged.push_back(path);
      break;
    }
  }
  entry_.clear();
  for (auto& stager : fileStagers) stager->finalizeLayer();
  // The whole blob is read, so that its digests can be checked.
  RETURN_IF_ERROR(rd.Verify());
  return staged;
}

// Cancellation passes through unchanged so that callers can still recognise it. k counts from the
// top: of two layers, the base is [2/2].
Error ImageUnpacker::layerFailure(const Error& cause, const std::string& diffID, std::size_t k, std::size_t n) const {
  if (cause.Is(ErrUnpackCancelled())) return cause;
  Error typed = convertToKestrixError(cause, sbomclient::errtype::ArtifactTraversalFailed, cause.Message());
  const auto* ke = typed.As<sbomclient::KestrixError>();
  if (ke == nullptr) return typed;
  std::string where = Sprintf("layer %s [%d/%d]", diffID, k, n);
  if (!source.empty()) where += " of " + source;
  if (!entry_.empty()) where += Sprintf(" at entry %q", entry_);
  return sbomclient::NewKestrixError(ke->ErrorType, Sprintf("failed to unpack %s: %s", where, ke->ErrorMsg));
}

Result<std::vector<filesInLayer>> ImageUnpacker::unpack() {
  ASSIGN_OR_RETURN(auto layers, image->Layers());
  const std::size_t n = layers.size();
  std::vector<filesInLayer> out;
  // Tests before it decrements, so two layers are visited as 1, 0 and an empty image skips the
  // loop; an unsigned i >= 0 would never end.
  for (std::size_t i = n; i-- > 0;) {
    auto info = getLayerInfo(layers, i);
    RETURN_IF_ERROR(info);
    logger::Info(Sprintf("Processing layer: %s (%d byte) [%d/%d]", info->first, info->second, n - i, n));
    auto files = processLayer(*layers[i], static_cast<int>(i));
    if (!files.ok()) return layerFailure(files.error(), info->first, n - i, n);
    out.push_back({info->first, FileList(*files)});
  }
  logger::Info("container image layer retrieval completed");
  defaultStager->stageLinks(out);
  return out;
}

}  // namespace kestrix::artifacts::container
