#pragma once
// The scanning service's client: its constants on the shared client frame
// and its one operation, ScanSbom.
#include <memory>
#include <string>
#include <vector>

#include "zel-sdk-v2/internal/serviceframe/frame.h"
#include "zel-sdk-v2/service/quillanscan/internal/document/document.h"
#include "zel-sdk-v2/service/quillanscan/types/types.h"

namespace zel::service::quillanscan {

namespace frame = zel::internal::serviceframe;
using Options = frame::Options;
using OptionFunc = frame::OptionFunc;
using kestrix::ContextPtr;

inline const std::string ServiceID = "Quillan Scan";
inline const std::string ServiceAPIVersion = "1.13.1";

// The constants this client puts on the frame.
std::shared_ptr<const frame::ServiceConstants> Constants();

struct ScanSbomInput {
  document::DocumentPtr Sbom;
  types::OutputFormat OutputFormat;
};
struct ScanSbomOutput {
  document::DocumentPtr Sbom;
  wexby::middleware::Metadata ResultMetadata;
};

class Client {
 public:
  explicit Client(frame::ClientPtr c) : c_(std::move(c)) {}
  kestrix::Result<ScanSbomOutput> ScanSbom(const ContextPtr& ctx, const ScanSbomInput* input, const std::vector<OptionFunc>& optFns = {}) const;
  const Options& options() const { return c_->options(); }
  const frame::Client& frame() const { return *c_; }

 private:
  frame::ClientPtr c_;
};

std::shared_ptr<Client> New(const Options& options, const std::vector<OptionFunc>& optFns = {});
std::shared_ptr<Client> NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& optFns = {});

// The operation's entries for the frame: serializer, deserializer, validator.
const frame::OperationDescriptor& ScanSbomDescriptor();

}  // namespace zel::service::quillanscan
