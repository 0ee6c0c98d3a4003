/*
 * Scans a container image: loads it, checks its media types and size limits, unpacks it into the
 * staging directory and runs the file scanners once for each file list. Init comes first, as it
 * sets the configuration, the staging directory and the image that later steps read. PreProcess
 * then fills layerFiles, Analyze moves currentLayer through them, and GetFileList answers for the
 * layer that is current. PostProcess prunes and merges the findings before they are encoded. The
 * mutex guards layerFiles, currentLayer and environmentVars, while Exit raises a flag that the
 * unpack polls and deletes the staging directory.
 */
#include "internal/artifacts/container/container.h"

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/artifacts/container/errors.h"
#include "internal/artifacts/container/reference.h"
#include "internal/artifacts/envvars.h"
#include "internal/artifacts/readcap.h"
#include "internal/common/duration.h"
#include "internal/common/format.h"
#include "internal/exclusions/exclusions.h"
#include "internal/logger/logger.h"
#include "internal/packageurl/packageurl.h"
#include "internal/properties/property.h"
#include "internal/sbomencoder/cyclonedx/cyclonedx.h"
#include "internal/stagingdir/stagingdir.h"
#include "internal/strutils/filepath.h"
#include "internal/systeminfo/systeminfo.h"
#include "internal/termination/termination.h"
#include "internal/windows/windowsutils.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::artifacts::container {

namespace {

using sbomclient::NewKestrixError;
namespace errtype = sbomclient::errtype;

properties::Property prop(std::string_view suffix, std::string value) {
  return properties::Property{properties::Prefixed(suffix), std::move(value)};
}

// A staged file as the scanners open it.
class stagedFile final : public File {
 public:
  // Takes over the staged file, which lives as long as this wrapper.
  explicit stagedFile(std::unique_ptr<stagingdir::File> f) : f_(std::move(f)) {}
  Error Close() override { return f_->Close(); }
  Result<std::size_t> Read(char* buf, std::size_t n) override { return f_->Read(buf, n); }
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override { return f_->ReadAt(buf, n, off); }
  Result<std::int64_t> Seek(std::int64_t off, int whence) override { return f_->Seek(off, whence); }
  Result<FileInfo> Stat() override { return f_->Stat(); }
  // Staged files are written sparsely; readers may skip their holes.
  Result<std::int64_t> NextData(std::int64_t off) override { return f_->NextData(off); }

 private:
  std::unique_ptr<stagingdir::File> f_;
};

}  // namespace

const std::vector<std::string>& DefaultScannerGroups() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<std::string> groups{"os",         "programming-language-packages", "extra-ecosystems",
                                               "dockerfile", "binary",                        "custom"};
  return groups;
}

// Gives a path the form it has inside an image. "C:\temp\a" becomes "/Files/temp/a", since Windows
// layers keep the system drive under Files; "D:\x" becomes "/x", and a path without a drive only
// has its backslashes turned.
std::string normalizePathForContainer(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.size() >= 2 && p[1] == ':') {
    if (p[0] == 'C' || p[0] == 'c') return "/Files" + p.substr(2);
    return p.substr(2);
  }
  return p;
}

// The way back to a Windows path; PostProcess applies it to findings when the platform is windows.
std::string normalizePathForWindows(const std::string& path) {
  return windows::ToWindowsPath(windows::ReplacePrefixFilesWithDriveLetterC(path));
}

ArtifactContainer::ArtifactContainer(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers,
                                     std::shared_ptr<EventBus> eventBus, ImageBackends backends)
    : BaseArtifact(std::move(analyzers), std::move(eventBus), nullptr), backends_(std::move(backends)) {}

std::shared_ptr<ArtifactContainer> NewArtifactContainer(std::shared_ptr<analyzers::AnalyzerRegistry> analyzers,
                                                        std::shared_ptr<EventBus> eventBus) {
  return std::make_shared<ArtifactContainer>(std::move(analyzers), std::move(eventBus));
}

// ---- Init ------------------------------------------------------------------------

Error ArtifactContainer::Init(const Context& ctx, std::shared_ptr<config::Config> cfg) {
  // Stored before anything else because initImage and the later steps fetch the configuration
  // through GetConfig.
  setConfig(cfg);
  if (Error err = analyzers->SetupFileScanners(DefaultScannerGroups(), *cfg)) {
    return NewKestrixError(errtype::InvalidClientConfig, err.Message());
  }
  // Has to succeed before the registration below, which asks for the staging root.
  if (Error err = stagingdir::InitStagingDirectory()) {
    return NewKestrixError(errtype::StagingDirInitFailed, err.Message());
  }
  // Removed with the run's other directories on every way out.
  termination::Register(ctx, stagingdir::GetStagingRoot());
  termination::CleanupOnExit();
  imagePath = cfg->PathToInputArtifact;
  RETURN_IF_ERROR(initImage());

  // The environment: a missing configuration only costs the variables.
  if (!imageConfig) {
    logger::Warn("Failed to extract environment variables:",
                 Errorf("failed to get container config: %w", Error::New("no image configuration")).Message());
  } else {
    auto env = ExtractEnvironmentVariables(imageConfig->Config.Env);
    std::lock_guard<std::mutex> lock(mutex);
    environmentVars = std::move(env);
  }

  auto meta = retrieveImageMetadata();
  if (!meta.ok()) {
    return convertToKestrixError(meta.error(), errtype::LoadContainerImageFailed, meta.error().Message());
  }
  props = convertImageMetadataToArtifactProperties(*meta);
  return {};
}

namespace {

// A failed load as the run reports it, user-info of the reference masked.
Error loadFailure(const Error& err, const std::string& reference) {
  std::string source = FinalSourceOf(err);
  std::string text = RedactUserInfo(err.Message());
  // With no single source to blame, the message speaks of all three.
  if (source.empty()) {
    Error e = convertToKestrixError(err, errtype::ImageDownloadFailed,
                                    Sprintf("failed to load image from tarball, local, or remote sources: %v", text));
    // The conversion was given the unmasked error, so the message that comes out of it is masked
    // once more.
    auto* k = e.As<sbomclient::KestrixError>();
    return k == nullptr ? e : NewKestrixError(k->ErrorType, RedactUserInfo(k->ErrorMsg));
  }
  // The source that had the image names its own fault, typed by the
  // mapping, and says which file or engine it was.
  const bool tarball = source == "tarball";
  if (tarball) text = err.Message();  // a file's own name is shown as it is
  // Only the error type is taken from this conversion, hence the empty text; the message is put
  // together below.
  Error typed = convertToKestrixError(err, tarball ? errtype::InvalidImageFormat : errtype::ImageDownloadFailed, "");
  auto* k = typed.As<sbomclient::KestrixError>();
  std::string type = k == nullptr ? errtype::ImageDownloadFailed : k->ErrorType;
  if (tarball) return NewKestrixError(type, Sprintf("failed to load image from tarball %s: %s", reference, text));
  return NewKestrixError(type, Sprintf("failed to load image %s from the local container engine: %s",
                                       RedactUserInfo(reference), text));
}

// An image of one platform is scanned as it is; a --platform it does not
// match is said, not passed over. The registry road has said already what
// is wrong with a malformed value; a local image says it here.
void warnOnOtherPlatform(const config::Config& cfg, const ImageConfigFile& ic, bool isLocal) {
  if (cfg.ContainerImageCPUArch.empty()) return;
  Platform have{ic.OS, ic.Architecture, ic.Variant, ic.OSVersion};
  auto want = ParsePlatform(cfg.ContainerImageCPUArch);
  if (!want.ok() || want->OS.empty() || want->Architecture.empty()) {
    if (!isLocal) return;
    if (!want.ok()) logger::Error("failed to parse platform option: ", want.error().Message());
    std::string built = have.Architecture.empty() ? std::string("the platform it is built for") : have.String();
    logger::Error(Sprintf("Received malformed platform for container image: '%s'; the image %s is scanned as it is "
                          "built, for %s. The '--platform' argument takes OS/CPU architecture, such as linux/arm64.",
                          cfg.ContainerImageCPUArch, RedactUserInfo(cfg.PathToInputArtifact), built));
    return;
  }
  // Without a declared architecture there is nothing to compare the request with.
  if (ic.Architecture.empty()) return;
  // A variant or OS version the configuration does not declare is not held against it.
  Platform asked = *want;
  // A request for linux/arm64/v8 is thus compared as linux/arm64 when the image declares no
  // variant.
  if (have.Variant.empty()) asked.Variant.clear();
  if (have.OSVersion.empty()) asked.OSVersion.clear();
  if (PlatformSatisfies(have, asked)) return;
  // The message shows the platform as it was requested, not the shortened copy used for the
  // comparison.
  logger::Warn(Sprintf("the image %s is built for %s, not for the requested platform %s; scanning %s",
                       RedactUserInfo(cfg.PathToInputArtifact), have.String(), want->String(), have.String()));
}

}  // namespace

Error ArtifactContainer::initImage() {
  auto cfg = GetConfig();
  imageLoader loader(*cfg, backends_);
  auto loaded = loader.loadImage();
  // Closed before the result is looked at, so a failed load closes the loader too.
  loader.close();
  if (!loaded.ok()) return loadFailure(loaded.error(), cfg->PathToInputArtifact);
  auto cf = loaded->image->ConfigFile();
  if (!cf.ok()) return convertToKestrixError(cf.error(), errtype::LoadContainerImageFailed, cf.error().Message());
  // The members are set only once the configuration could be read; a failure above leaves them as
  // they were.
  imageHandle = loaded->image;
  isLocalImage = loaded->isLocal;
  imageSource = loaded->source;
  imageConfig = *cf;
  warnOnOtherPlatform(*cfg, *imageConfig, isLocalImage);
  dockerVersion = readDockerVersion(*imageHandle);
  // This check and the size limits need only the manifest, so an image they reject ends Init
  // before WalkArtifact unpacks a layer.
  RETURN_IF_ERROR(validateImageLayout());
  return enforcePullSizeLimits();
}

// Turns exceptions into errors at this point because Init, unlike PreProcess and Analyze, does not
// run its work through HandlePanic. Both manifest checks in initImage go through here.
Result<Manifest> ArtifactContainer::getImageManifest() {
  try {
    return imageHandle->GetManifest();
  } catch (const std::exception& e) {
    return Errorf("a crash occurred while reading the image manifest: %v", e.what());
  } catch (...) {
    return Error::New("a crash occurred while reading the image manifest: unknown exception");
  }
}

Error ArtifactContainer::validateImageLayout() {
  auto m = getImageManifest();
  if (!m.ok()) {
    return convertToKestrixError(m.error(), errtype::ManifestRetrievalFailed,
                                 Sprintf("failed to get image manifest: %v", m.error().Message()));
  }
  if (!isAcceptedConfigMediaType(m->Config.MediaType)) {
    return NewKestrixError(errtype::ErrUnsupportedMediaType,
                           Sprintf("unsupported configuration media type: %s", m->Config.MediaType));
  }
  // The first layer of an unaccepted type ends the check and is the one named in the error.
  for (const auto& l : m->Layers) {
    if (!isAcceptedLayerMediaType(l.MediaType)) {
      return NewKestrixError(errtype::ErrUnsupportedMediaType, Sprintf("unsupported layer media type: %s", l.MediaType));
    }
  }
  return {};
}

Error ArtifactContainer::enforcePullSizeLimits() {
  auto cfg = GetConfig();
  pullSizeLimits limits{cfg->ImageMaxPullSizeBytes, cfg->LayerMaxPullSizeBytes};
  // A limit of zero or less is not set; when neither is set, the manifest is not asked for again.
  if (limits.image <= 0 && limits.layer <= 0) return {};
  auto m = getImageManifest();
  if (!m.ok()) {
    return convertToKestrixError(m.error(), errtype::ManifestRetrievalFailed,
                                 Sprintf("failed to get image manifest: %v", m.error().Message()));
  }
  return limits.enforce(&*m);
}

// Takes the version from the raw JSON. A configuration that cannot be read, does not parse, is no
// object or holds a value that is not a string gives an empty result, and the image_docker_version
// property is then left out.
std::string readDockerVersion(const Image& image) {
  auto raw = image.RawConfigFile();
  if (!raw.ok()) return "";
  // With exceptions turned off, malformed JSON gives a discarded value, which the is_object test
  // below rejects.
  auto doc = nlohmann::json::parse(*raw, nullptr, false);
  if (!doc.is_object()) return "";
  auto it = doc.find("docker_version");
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

Result<imageMetadata> ArtifactContainer::retrieveImageMetadata() const {
  // The image ID is the digest of the configuration, not that of the manifest.
  ASSIGN_OR_RETURN(auto digest, imageHandle->ConfigName());
  imageMetadata m;
  m.imageID = digest.String();
  m.cpuArch = imageConfig->Architecture;
  m.author = imageConfig->Author;
  m.dockerVersion = dockerVersion;
  m.layerDiffIDs = imageConfig->RootFS.DiffIDs;
  // Diff IDs are listed from the bottom layer up, so the first one is the base.
  if (!m.layerDiffIDs.empty()) m.baseLayer = m.layerDiffIDs.front();
  return m;
}

// Empty values give no property. The layer_diff_id key repeats, once per layer in layer order, and
// the base layer appears again under a key of its own.
std::vector<properties::Property> convertImageMetadataToArtifactProperties(const imageMetadata& m) {
  std::vector<properties::Property> out;
  if (!m.imageID.empty()) out.push_back(prop("image_id", m.imageID));
  if (!m.cpuArch.empty()) out.push_back(prop("image_arch", m.cpuArch));
  if (!m.author.empty()) out.push_back(prop("image_author", m.author));
  if (!m.dockerVersion.empty()) out.push_back(prop("image_docker_version", m.dockerVersion));
  for (const auto& id : m.layerDiffIDs) out.push_back(prop("layer_diff_id", id));
  if (!m.baseLayer.empty()) out.push_back(prop("image:base_layer", m.baseLayer));
  return out;
}

// ---- PreProcess ---------------------------------------------------------------------

Error ArtifactContainer::PreProcess(const Context& ctx) {
  // preProcess holds the actual work so that it can be wrapped as one step; the second callback is
  // the ending for a crash, which takes the staging directory with it.
  return termination::HandlePanic([&] { return preProcess(ctx); }, [] { termination::DeleteStagingDirAndExit(); });
}

Error ArtifactContainer::preProcess(const Context& ctx) {
  logger::Info("inventorying the image; this may take some time depending on your image size");
  // Unpacking comes first because the steps after it look into the staged files: the system
  // information through Stat, the entrypoint parser through Lstat. The analyzers come last, when
  // the object handed to them is filled.
  RETURN_IF_ERROR(WalkArtifact(ctx, getFilesToSkip()));
  initSystemInfo();
  InitEntrypointParser();
  logger::Info("initializing analyzers");
  if (Error err = analyzers::InitAnalyzers(*this, *analyzers)) {
    return NewKestrixError(errtype::AnalyzerInitFailed, err.Message());
  }
  return {};
}

std::vector<std::string> ArtifactContainer::getFilesToSkip() const {
  auto cfg = GetConfig();
  std::vector<std::string> user;
  // The user's entries are brought into the form of image paths, so "C:\temp\a" is looked for as
  // "/Files/temp/a".
  for (const auto& s : cfg->SkippedFiles) user.push_back(normalizePathForContainer(s));
  return exclusions::GetFilesToSkip(user, cfg->DisableDefaultFileExclusions, imageConfig ? imageConfig->OS : "",
                                    normalizePathForContainer);
}

Error ArtifactContainer::WalkArtifact(const Context& ctx, const std::vector<std::string>& skip) {
  auto cfg = GetConfig();
  // The predicate turns true once Exit has been called or the context is done, which lets a long
  // unpack stop early.
  ImageUnpacker unpacker(imageHandle, imageConfig, cfg->MaxFileSizeBytes, skip,
                         [this, &ctx] { return exited_.load() || ctx.Done(); });
  // A layer that fails is named with the image it belongs to.
  if (imageSource == "tarball") {
    unpacker.source = "image tarball " + cfg->PathToInputArtifact;
  } else if (imageSource == "local") {
    unpacker.source = "image " + RedactUserInfo(cfg->PathToInputArtifact) + " of the local container engine";
  } else if (!cfg->PathToInputArtifact.empty()) {
    unpacker.source = "image " + RedactUserInfo(cfg->PathToInputArtifact);
  }
  auto start = std::chrono::steady_clock::now();
  auto lists = unpacker.unpack();
  auto took = RoundDuration(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
  logger::Info(Sprintf("image unpack completed in %s", FormatDuration(took)));
  // An unpack that failed under a finished context reports the context's own error, so a cancelled
  // run does not look like a broken image.
  if (!lists.ok() && ctx.Done()) return ctx.Err();
  if (!lists.ok()) {
    return convertToKestrixError(lists.error(), errtype::ArtifactTraversalFailed, lists.error().Message());
  }
  std::vector<filesInLayer> result;
  if (cfg->ShouldInventoryLayers) {
    result = std::move(*lists);
  } else {
    // Without an inventory by layer, the lists are joined in their order under the one name
    // kSquashedLayer, and analyze then makes a single pass. Lists of {a} and {b, c} become {a, b,
    // c}.
    filesInLayer squashed{kSquashedLayer, {}};
    for (auto& l : *lists) {
      for (std::string_view f : l.fileList) squashed.fileList.push_back(f);
    }
    result.push_back(std::move(squashed));
  }
  // The lists are built before the lock is taken, so readers wait only for the move.
  std::lock_guard<std::mutex> lock(mutex);
  layerFiles = std::move(result);
  return {};
}

void ArtifactContainer::initSystemInfo() {
  auto cfg = GetConfig();
  SystemInfo = systeminfo::InitSystemInfoForContainerImage(*systeminfo::ViewOf(*this), cfg->EnableScratchHeuristics);
  if (SystemInfo->GetOSName() != "scratch") return;
  auto signals = systeminfo::matchedScratchSignals([this](const std::string& p) { return Stat(p); });
  // A single match adds nothing. From two on, each matched key becomes an OS property with the
  // value "true".
  if (signals.size() < 2) return;
  for (const auto& key : signals) AppendOSProperty(properties::Property{key, "true"});
}

// Collects the directories that the command's absolute paths point to: "/usr/bin/app" gives
// "/usr/bin", while a directory gives itself. Words such as "-c" or a bare program name are passed
// over, and a path that cannot be looked up costs only a warning. Lstat does not follow a final
// link, so a link counts as a file and gives its parent.
std::vector<std::string> ArtifactContainer::parseEntrypointAbsolutePaths(const std::vector<std::string>& elements) const {
  std::vector<std::string> out;
  for (const auto& e : elements) {
    if (!e.starts_with("/")) continue;
    auto st = stagingdir::Lstat(e);
    if (!st.ok()) {
      logger::Warn(Sprintf("failed to read %v in image ENTRYPOINT/CMD err: %v", e, st.error().Message()));
      continue;
    }
    out.push_back(st->IsDir() ? e : strutils::Dir(e));
  }
  return out;
}

std::vector<properties::Property> convertImageEntrypointMetadataToArtifactProperties(
    const std::string& workdir, const std::vector<std::string>& entrypoint, const std::vector<std::string>& cmd) {
  std::vector<properties::Property> out;
  if (!workdir.empty()) out.push_back(prop("image:workdir", workdir));
  auto add = [&out](const char* kind, const std::vector<std::string>& dirs) {
    int i = 0;
    for (const auto& d : dirs) {
      if (d.empty()) continue;
      // The number advances only for directories that are kept: "", "/a", "/b" give
      // image:entrypoint:0 for "/a" and image:entrypoint:1 for "/b". Each kind counts from 0.
      out.push_back(prop(Sprintf("image:%s:%d", kind, i++), d));
    }
  };
  add("entrypoint", entrypoint);
  add("cmd", cmd);
  return out;
}

void ArtifactContainer::InitEntrypointParser() {
  if (!imageConfig) return;
  auto ep = parseEntrypointAbsolutePaths(imageConfig->Config.Entrypoint);
  auto cmd = parseEntrypointAbsolutePaths(imageConfig->Config.Cmd);
  for (auto& p : convertImageEntrypointMetadataToArtifactProperties(imageConfig->Config.WorkingDir, ep, cmd)) {
    AppendArtifactProperties(p);
  }
}

// ---- Analyze, PostProcess, EncodeFindings, Exit -------------------------------------

Error ArtifactContainer::Analyze(const Context& ctx) {
  return termination::HandlePanic(
      [&] {
        // analyze returns nothing, so the step ends with an empty error even when the context
        // stopped it between two layers.
        analyze(ctx);
        return Error();
      },
      [] { termination::DeleteStagingDirAndExit(); });
}

void ArtifactContainer::analyze(const Context& ctx) {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The IDs are copied so that the mutex is free during the scan; GetFileList locks the same
    // mutex and would block for good if it were still held here.
    for (const auto& l : layerFiles) ids.push_back(l.layerDiffID);
  }
  for (const auto& id : ids) {
    if (ctx.Done()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Must be set before the scanners start, since GetFileList picks its list by it. As this is
      // one field for the whole object, layers are scanned one after another and not side by side.
      currentLayer = id;
    }
    // The layer_diff_id property handed over here is what PostProcess later uses to tell the
    // layers' findings apart.
    analyzers::Analyze(ctx, analyzers->GetFileScanners(), {prop("layer_diff_id", id)});
  }
}

// Until analyze sets a layer, the squashed list is the one asked for; an ID that matches no list
// gives an empty one. The reference points into layerFiles and outlives the lock, so layerFiles
// must not be replaced while a caller still reads the list. WalkArtifact, which replaces it, runs
// before the scan.
const FileList& ArtifactContainer::GetFileList() const {
  static const FileList kEmpty;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string want = currentLayer.empty() ? std::string(kSquashedLayer) : currentLayer;
  for (const auto& l : layerFiles) {
    if (l.layerDiffID == want) return l.fileList;
  }
  return kEmpty;
}

std::vector<EnvVars> ArtifactContainer::GetEnvVars() const {
  std::lock_guard<std::mutex> lock(mutex);
  // The copy is made while the lock is held.
  return environmentVars;
}

// Keeps the layer findings whose package URL also turns up in the squashed image. If one layer
// brings foo 1 and a later one replaces it with foo 2, the squashed image holds only foo 2, and
// the finding for foo 1 is dropped.
std::vector<PackageFindingPtr> PruneUninstalledPackages(const std::vector<PackageFindingPtr>& all) {
  const std::string key = properties::Prefixed("layer_diff_id");
  std::vector<PackageFindingPtr> layered, squashed;
  for (const auto& f : all) {
    std::string layer;
    for (const auto& p : f->GetProperties()) {
      // If the key occurs more than once, the last value counts.
      if (p.Name == key) layer = p.Value;
    }
    if (layer == kSquashedLayer) {
      squashed.push_back(f);
    } else if (layer.find("sha256:") != std::string::npos) {
      layered.push_back(f);
    } else {
      // Such a finding joins neither group: it is gone after pruning and stays only when the whole
      // input is returned below.
      logger::Warn("received component without layer ID property: ",
                   Sprintf("%s@%s (%s)", f->GetName(), f->GetVersion(), packageurl::String(f->GetPURL())));
    }
  }
  // Pruning needs both groups. A run with only the squashed list has no layer findings, and
  // without this return it would lose everything.
  if (layered.empty() || squashed.empty()) return all;
  std::set<std::string> installed;
  // Squashed findings serve only as the record of what is installed; the result is made of layer
  // findings, which say where a package came from.
  for (const auto& f : squashed) installed.insert(packageurl::String(f->GetPURL()));
  std::vector<PackageFindingPtr> kept;
  for (const auto& f : layered) {
    if (installed.count(packageurl::String(f->GetPURL())) != 0) kept.push_back(f);
  }
  return kept;
}

Error ArtifactContainer::PostProcess(const Context&) {
  // Runs before deduplication, because it compares layer findings with squashed ones of the same
  // package URL, and merging those first could remove one side of the comparison.
  setPackageFindings(PruneUninstalledPackages(GetPackageFindings()));
  // Layers were scanned one after another: a package found in two keeps
  // the first layer's finding, as before the findings were ordered.
  std::map<std::string, std::size_t, std::less<>> layerIndex;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The size before the insertion is the rank, so layers get 0, 1, 2 in order. A repeated ID
    // keeps its first rank and uses up no number.
    for (const auto& l : layerFiles) layerIndex.emplace(l.layerDiffID, layerIndex.size());
  }
  const std::string layerKey = properties::Prefixed("layer_diff_id");
  auto kept = deduplicatedPackageFindings([&](const findings::PackageFinding& f) {
    // A finding without a known layer ranks behind the rest: with three layers they hold 0 to 2
    // and it gets 3.
    std::size_t rank = layerIndex.size();
    f.WithPropertyValue(layerKey, [&](std::string_view id) {
      if (auto it = layerIndex.find(id); it != layerIndex.end()) rank = it->second;
    });
    return rank;
  });
  findings::PathNormalizer normalize;
  if (GetPlatform() == "windows") {
    normalize = normalizePathForWindows;
  } else {
    normalize = [](const std::string& p) { return p; };
  }
  storeNormalizedFindings(std::move(kept), normalize);
  return {};
}

Result<std::unique_ptr<std::istream>> ArtifactContainer::EncodeFindings() {
  return encodeWithOSComponent(sbomencoder::cyclonedx::NewContainerCDXSBOMEncoder);
}

void ArtifactContainer::Exit() {
  logger::Info("cleaning up any file system artifacts");
  // Raised before the deletion so that an unpack still under way can see the request to stop
  // before its directory goes. A failed deletion is only logged, as Exit has no result to carry
  // it.
  exited_ = true;
  if (Error e = stagingdir::DeleteStagingDirectory()) logger::Error(e.Message());
}

// ---- file access -----------------------------------------------------------------------

Result<std::unique_ptr<File>> ArtifactContainer::Open(const std::string& path) {
  ASSIGN_OR_RETURN(auto f, stagingdir::Open(path));
  // Ownership of the staged file passes to the wrapper, and from there to the caller.
  return std::unique_ptr<File>(std::make_unique<stagedFile>(std::move(f)));
}

Result<std::string> ArtifactContainer::ReadFile(const std::string& path) {
  auto cfg = GetConfig();
  // A symbolic link is read through, resolved inside the staged tree (the
  // staged links never leave it), as the other target kinds do.
  std::string target = path;
  // A failed Lstat is not reported here; the path goes on unchanged to the steps below.
  if (auto st = stagingdir::Lstat(path); st.ok() && (st->Mode & ModeSymlink) != 0) {
    auto resolved = stagingdir::EvalSymlinks(path);
    if (!resolved.ok()) return Errorf("failed to read the whole file: %s, %w", path, resolved.error());
    target = *resolved;
  }
  // The check is given the path as asked for, but its file information comes from target, so for a
  // link it describes the file that would be read and not the link. A skipped file gives an empty
  // string and no error, which callers cannot tell from an empty file.
  if (ShouldSkipReadFile(path, cfg.get(), [&target](const std::string&) { return stagingdir::Lstat(target); })) {
    return std::string();
  }
  auto r = stagingdir::ReadFromStagingDirectory(target);
  // The error names the path the caller asked for, even when a link led elsewhere.
  if (!r.ok()) return Errorf("failed to read the whole file: %s, %w", path, r.error());
  return r;
}

// Describes a link itself, not what it points to; callers that want the target have to go through
// EvalSymlinks first.
Result<FileInfo> ArtifactContainer::Stat(const std::string& path) { return stagingdir::Lstat(path); }

Result<std::vector<DirEntry>> ArtifactContainer::ReadDir(const std::string& path) { return stagingdir::ReadDir(path); }

Result<std::string> ArtifactContainer::EvalSymlinks(const std::string& path) { return stagingdir::EvalSymlinks(path); }

}  // namespace kestrix::artifacts::container
