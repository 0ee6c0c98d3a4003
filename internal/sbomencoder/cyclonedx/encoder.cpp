#include <sstream>

#include "internal/logger/logger.h"
#include "internal/sbomencoder/cyclonedx/model/writer.h"
#include "internal/sbomencoder/cyclonedx/providers.h"
#include "internal/sbomencoder/cyclonedx/utils/pathclean.h"

#ifndef KX_VERSION
#define KX_VERSION "1.16.0"
#endif

namespace kestrix::sbomencoder::cyclonedx {
namespace {

constexpr const char* kToolName = "quillan-kestrix";
constexpr const char* kToolAuthor = "Pelnor";
// About what a package with a source path takes; the text grows past it when
// needed, and untouched room costs no memory.
constexpr std::size_t kBytesPerFinding = 512;

ConfigPtr OrDefault(ConfigPtr cfg) { return cfg ? std::move(cfg) : std::make_shared<const config::Config>(); }

std::string TrimmedVersion() { return std::string(utils::TrimSpace(KX_VERSION)); }

template <class Provider>
Result<EncoderPtr> Make(ConfigPtr cfg, std::unique_ptr<Provider> p) {
  auto hash = GetAppSHA256();
  if (!hash.ok()) return hash.error();
  return EncoderPtr(std::make_unique<cdxSBOMEncoder>(std::move(p), OrDefault(std::move(cfg)), std::move(hash).value()));
}

template <class Provider>
std::unique_ptr<Provider> OSProvider(const systeminfo::SystemInfo& sys, PropertyList props, PropertyList osProps) {
  auto p = std::make_unique<Provider>();
  p->osID = sys.GetOSID();
  p->osName = sys.GetOSName();
  p->osVersion = sys.GetOSVersion();
  p->properties = std::move(props);
  p->osProperties = std::move(osProps);
  return p;
}

}  // namespace

cdxSBOMEncoder::cdxSBOMEncoder(std::unique_ptr<sbomComponentsProvider> provider, ConfigPtr cfg, std::string hash)
    : componentsProvider(std::move(provider)),
      config(OrDefault(std::move(cfg))),
      serialNumber(CreateSerialNumber()),
      timestamp(GetTimeStamp()),
      version(TrimmedVersion()),
      appHash(std::move(hash)) {}

std::vector<Component> cdxSBOMEncoder::toolComponents() const {
  std::vector<Component> tools;
  Component own;
  own.Name = kToolName;
  own.Author = kToolAuthor;
  own.Version = version;
  if (config->ShouldRunAsApp) {
    own.Type = "application";
    own.Hashes.push_back({"SHA-256", appHash});
  } else {
    own.Type = "library";
  }
  sbomclient::ResourceType rt = config->ResourceType;
  if (rt >= sbomclient::kLocalhost && rt <= sbomclient::kArchive) {
    own.Properties = PropertyList{{properties::Prefixed("resource_type"), sbomclient::ResourceTypeText(rt)}};
  }
  tools.push_back(std::move(own));
  if (const auto& ti = config->ToolInfo) {
    Component extra;
    extra.Type = ti->Type;
    extra.Name = ti->Name;
    extra.Version = ti->Version;
    extra.Author = ti->Author;
    if (ti->Hashes && !ti->Hashes->empty()) extra.Hashes = *ti->Hashes;
    tools.push_back(std::move(extra));
  }
  return tools;
}

Result<std::unique_ptr<std::istream>> cdxSBOMEncoder::FindingsToSBOM(const std::vector<FindingPtr>& findings) {
  model::BOM bom;
  bom.SerialNumber = serialNumber;
  model::Metadata md;
  md.Tools.Components = toolComponents();
  md.Timestamp = timestamp;
  auto subject = componentsProvider->provideMetadataComponent();
  if (!subject.ok()) return subject.error();
  if (subject.value()) {
    md.Component = std::move(*subject.value());
    md.Component->BOMRef = counter.GenerateNewBOMRef();
  }
  bom.Metadata = std::move(md);

  // Each finding's component is written as soon as it is made; the list of
  // them is never held beside the text.
  std::vector<Component> leading = componentsProvider->provideComponents();
  for (auto& c : leading) c.BOMRef = counter.GenerateNewBOMRef();
  std::string out;
  out.reserve(2048 + kBytesPerFinding * findings.size());
  model::DocumentWriter doc(out, bom);
  for (const auto& c : leading) doc.Add(c);
  for (const auto& f : findings) {
    if (f) doc.Add(f->EncodeToCycloneDXComponent(counter, *config));
  }
  doc.Finish();
  logger::Infof("encoded %d components", counter.Count());
  return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(std::move(out)));
}

Result<EncoderPtr> NewBinaryCDXSBOMEncoder(ConfigPtr cfg, std::string artifactName) {
  auto p = std::make_unique<binaryComponentsProvider>();
  p->artifactName = std::move(artifactName);
  return Make(std::move(cfg), std::move(p));
}

Result<EncoderPtr> NewContainerCDXSBOMEncoder(ConfigPtr cfg, const systeminfo::SystemInfo& sys,
                                              PropertyList artifactProps, PropertyList osProps) {
  cfg = OrDefault(std::move(cfg));
  auto p = std::make_unique<containerComponentsProvider>();
  p->artifactName = cfg->PathToInputArtifact;
  p->properties = std::move(artifactProps);
  p->osProperties = std::move(osProps);
  p->osID = sys.GetOSID();
  p->osName = sys.GetOSName();
  p->osVersion = sys.GetOSVersion();
  return Make(std::move(cfg), std::move(p));
}

Result<EncoderPtr> NewDirectoryCDXSBOMEncoder(ConfigPtr cfg, std::string artifactHash, std::string artifactSize,
                                              std::string mimeType, PropertyList artifactProps) {
  cfg = OrDefault(std::move(cfg));
  auto p = std::make_unique<directoryComponentsProvider>();
  p->artifactPath = cfg->PathToInputArtifact;
  p->artifactHash = std::move(artifactHash);
  p->artifactSize = std::move(artifactSize);
  p->mimeType = std::move(mimeType);
  p->properties = std::move(artifactProps);
  return Make(std::move(cfg), std::move(p));
}

Result<EncoderPtr> NewLocalhostCDXSBOMEncoder(ConfigPtr cfg, const systeminfo::SystemInfo& sys,
                                              PropertyList artifactProps, PropertyList osProps) {
  return Make(std::move(cfg),
              OSProvider<localhostComponentsProvider>(sys, std::move(artifactProps), std::move(osProps)));
}

Result<EncoderPtr> NewVolumeCDXSBOMEncoder(ConfigPtr cfg, const systeminfo::SystemInfo& sys,
                                           PropertyList artifactProps, PropertyList osProps) {
  return Make(std::move(cfg), OSProvider<volumeComponentsProvider>(sys, std::move(artifactProps), std::move(osProps)));
}

}  // namespace kestrix::sbomencoder::cyclonedx
