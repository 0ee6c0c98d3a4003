#pragma once
// The sign-in service's client on the shared client frame; its one
// operation, CreateOAuth2Token, trades a refresh token for new credentials.
#include <memory>
#include <string>
#include <vector>

#include "zel-sdk-v2/internal/serviceframe/frame.h"
#include "zel-sdk-v2/service/signin/types/types.h"

namespace zel::service::signin {

namespace frame = zel::internal::serviceframe;
using Options = frame::Options;
using OptionFunc = frame::OptionFunc;
using kestrix::ContextPtr;

inline const std::string ServiceID = "Signin";
inline const std::string ServiceAPIVersion = "1.1.5";

std::shared_ptr<const frame::ServiceConstants> Constants();

struct CreateOAuth2TokenInput {
  std::optional<types::CreateOAuth2TokenRequestBody> TokenInput;
};
struct CreateOAuth2TokenOutput {
  std::optional<types::CreateOAuth2TokenResponseBody> TokenOutput;
  wexby::middleware::Metadata ResultMetadata;
};

// What the login-session provider needs of the client.
class TokenAPIClient {
 public:
  virtual ~TokenAPIClient() = default;
  virtual kestrix::Result<CreateOAuth2TokenOutput> CreateOAuth2Token(const ContextPtr& ctx, const CreateOAuth2TokenInput* input,
                                                                     const std::vector<OptionFunc>& optFns = {}) const = 0;
};

class Client : public TokenAPIClient {
 public:
  explicit Client(frame::ClientPtr c) : c_(std::move(c)) {}
  kestrix::Result<CreateOAuth2TokenOutput> CreateOAuth2Token(const ContextPtr& ctx, const CreateOAuth2TokenInput* input,
                                                             const std::vector<OptionFunc>& optFns = {}) const override;
  const Options& options() const { return c_->options(); }
  const frame::Client& frame() const { return *c_; }

 private:
  frame::ClientPtr c_;
};

std::shared_ptr<Client> New(const Options& options, const std::vector<OptionFunc>& optFns = {});
std::shared_ptr<Client> NewFromConfig(const zel::Config& cfg, const std::vector<OptionFunc>& optFns = {});
// Appends stack changes to the client's API options.
OptionFunc WithAPIOptions(std::vector<wexby::middleware::StackOption> fns);

const frame::OperationDescriptor& CreateOAuth2TokenDescriptor();

// The fixed domains of the partitions the sign-in hosts are named in.
inline const std::string WebDomain = "zel.com";
inline const std::string ChinaDomain = "zel.cn";
inline const std::string GovDomain = "zel-gov.com";

}  // namespace zel::service::signin
