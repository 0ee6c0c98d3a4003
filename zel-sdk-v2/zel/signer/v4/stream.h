#pragma once
// Signatures of event-stream messages, each chained from the one before,
// starting from the signature of the request that opened the stream.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "wexby/transport/http/platform.h"
#include "zel-sdk-v2/zel/signer/v4/v4.h"

namespace zel::signer::v4 {

struct StreamSignerOptions {};
using StreamSignerOption = std::function<void(StreamSignerOptions&)>;

// One stream's signer: not guarded, messages are signed in the order sent.
class StreamSigner {
 public:
  StreamSigner(Credentials creds, std::string service, std::string region, std::string seedSignature,
               const std::vector<StreamSignerOption>& opts = {});
  // 32 raw bytes; becomes the seed of the next message.
  kestrix::Result<std::string> GetSignature(const ContextPtr& ctx, const std::string& headers, const std::string& payload, TimePoint signingTime,
                                            const std::vector<StreamSignerOption>& opts = {});

 private:
  StreamSignerOptions options_;
  Credentials credentials_;
  std::string service_, region_;
  std::string prevSignature_;
  std::unique_ptr<SigningKeyDeriver> signingKeyDeriver_;
};

std::unique_ptr<StreamSigner> NewStreamSigner(Credentials creds, std::string service, std::string region, std::string seedSignature,
                                              const std::vector<StreamSignerOption>& opts = {});

// The raw signature of a signed request: from its Authorization header, else
// from its presigned query.
kestrix::Result<std::string> GetSignedRequestSignature(const wexby::transport::http::RawRequest& req);

}  // namespace zel::signer::v4
