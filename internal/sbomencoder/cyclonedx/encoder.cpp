#include <optional>
#include <streambuf>

#include "internal/common/result.h"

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

// The document is made as it is read: each finding's component is written
// when its turn comes, into one text that is reused for every piece, so
// neither the list of components nor the whole text is held at once.
class documentBuf final : public std::streambuf {
 public:
  documentBuf(model::BOM head, std::vector<Component> leading, std::vector<FindingPtr> findings,
              std::shared_ptr<BOMRefCounter> counter, ConfigPtr config)
      : head_(std::move(head)),
        leading_(std::move(leading)),
        findings_(std::move(findings)),
        counter_(std::move(counter)),
        config_(std::move(config)) {}

  Error writeTo(const DocumentSink& sink) {
    do {
      if (gptr() != egptr()) {
        RETURN_IF_ERROR(sink(std::string_view(gptr(), static_cast<std::size_t>(egptr() - gptr()))));
        setg(eback(), egptr(), egptr());
      }
    } while (refill(kPieceSize, false));
    return {};
  }

  std::string takeRest() {
    std::string rest;
    if (gptr() != egptr()) rest.assign(gptr(), static_cast<std::size_t>(egptr() - gptr()));
    setg(nullptr, nullptr, nullptr);
    if (done_) return rest;
    // One text for all: as much room as the findings are likely to take.
    text_.clear();
    text_.reserve(2048 + rest.size() + kBytesPerFinding * (findings_.size() - next_));
    text_ += rest;
    refill(std::string::npos, true);
    setg(nullptr, nullptr, nullptr);
    return std::move(text_);
  }

 protected:
  int_type underflow() override {
    if (gptr() == egptr() && !refill(kPieceSize, false)) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

 private:
  // About this much text is made per piece; the buffer keeps its room.
  static constexpr std::size_t kPieceSize = 128 << 10;

  // Makes the next piece of at least limit bytes (less at the end) after
  // what the text holds, or after nothing unless keep; false at the end.
  bool refill(std::size_t limit, bool keep) {
    if (done_) return false;
    if (!keep) {
      text_.clear();
      // A piece ends past its size by at most a component: room enough once.
      text_.reserve(limit + limit / 2);
    }
    if (!writer_) {
      writer_.emplace(text_, head_);
      for (const auto& c : leading_) writer_->Add(c);
    }
    while (next_ < findings_.size() && text_.size() < limit) {
      const FindingPtr& f = findings_[next_++];
      if (!f) continue;
      f->EncodeToCycloneDXComponentInto(scratch_, *counter_, *config_);
      writer_->Add(scratch_);
    }
    if (next_ == findings_.size()) {
      writer_->Finish();
      writer_.reset();
      done_ = true;
      logger::Infof("encoded %d components", counter_->Count());
    }
    setg(text_.data(), text_.data(), text_.data() + text_.size());
    return true;
  }

  model::BOM head_;
  std::vector<Component> leading_;
  std::vector<FindingPtr> findings_;
  std::shared_ptr<BOMRefCounter> counter_;
  ConfigPtr config_;
  std::string text_;
  std::optional<model::DocumentWriter> writer_;
  Component scratch_;  // each finding's component in turn
  std::size_t next_ = 0;
  bool done_ = false;
};

class documentStream final : public std::istream, public PiecewiseDocument {
 public:
  documentStream(model::BOM head, std::vector<Component> leading, std::vector<FindingPtr> findings,
                 std::shared_ptr<BOMRefCounter> counter, ConfigPtr config)
      : std::istream(nullptr),
        buf_(std::move(head), std::move(leading), std::move(findings), std::move(counter), std::move(config)) {
    rdbuf(&buf_);
    // A failure while encoding reaches the reader as it is, not as a bad stream.
    exceptions(std::ios::badbit);
  }
  Error WriteTo(const DocumentSink& sink) override { return buf_.writeTo(sink); }
  std::string TakeRest() override { return buf_.takeRest(); }

 private:
  documentBuf buf_;
};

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
  return document(findings);
}

Result<std::unique_ptr<std::istream>> cdxSBOMEncoder::FindingsToSBOM(std::vector<FindingPtr>&& findings) {
  return document(std::move(findings));
}

Result<std::unique_ptr<std::istream>> cdxSBOMEncoder::document(std::vector<FindingPtr> findings) {
  model::BOM bom;
  bom.SerialNumber = serialNumber;
  model::Metadata md;
  md.Tools.Components = toolComponents();
  md.Timestamp = timestamp;
  auto subject = componentsProvider->provideMetadataComponent();
  if (!subject.ok()) return subject.error();
  if (subject.value()) {
    md.Component = std::move(*subject.value());
    md.Component->BOMRef = counter->GenerateNewBOMRef();
  }
  bom.Metadata = std::move(md);

  std::vector<Component> leading = componentsProvider->provideComponents();
  for (auto& c : leading) c.BOMRef = counter->GenerateNewBOMRef();
  return std::unique_ptr<std::istream>(
      std::make_unique<documentStream>(std::move(bom), std::move(leading), std::move(findings), counter, config));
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
