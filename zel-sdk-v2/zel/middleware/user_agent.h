/*
 * Defines a build-step middleware that gathers User-Agent tokens and writes them when a request
 * passes through. Callers get the stack's instance from GetOrAddRequestUserAgent and add their
 * tokens to it before requests run. Tokens stay in the object, so they apply to later requests
 * handled by it as well.
 */
#pragma once
// The SDK's "User-Agent": SDK and format tokens, platform tokens, the
// client's own tokens and the sorted feature codes.
#include <memory>
#include <set>
#include <string>

#include "internal/common/result.h"
#include "wexby/middleware/stack.h"
#include "wexby/transport/http/middlewares.h"

namespace zel::middleware {

using kestrix::ContextPtr;

// The value chooses the text before the slash through Prefix. A new enumerator without a case
// there is sent as "md".
enum class SDKAgentKeyType { API = 1, OperatingSystem = 2, Language = 3, ExecutionEnvironment = 4, Feature = 5, Config = 6, Framework = 7,
                             AdditionalMetadata = 8, ApplicationIdentifier = 9, FeatureMetadata2 = 10 };
std::string Prefix(SDKAgentKeyType t);

using UserAgentFeature = std::string;
inline const UserAgentFeature UserAgentFeatureRetryModeStandard = "E";
inline const UserAgentFeature UserAgentFeatureRetryModeAdaptive = "F";

// No lock guards ua_ or features_, so finish adding tokens before several threads share the
// instance.
class RequestUserAgent : public wexby::middleware::BuildMiddleware {
 public:
  RequestUserAgent();
  std::string ID() const override { return "UserAgent"; }
  wexby::middleware::StepResult<wexby::middleware::BuildOutput> Handle(const ContextPtr& ctx, wexby::middleware::BuildInput in,
                                                                       wexby::middleware::BuildHandler& next) override;
  void AddUserAgentKey(const std::string& key);
  void AddUserAgentKeyValue(const std::string& key, const std::string& value);
  void AddSDKAgentKey(SDKAgentKeyType t, const std::string& key);
  void AddSDKAgentKeyValue(SDKAgentKeyType t, const std::string& key, const std::string& value);
  // Stored as given, without sanitizing, so pass a code that is already a valid token.
  void AddUserAgentFeature(const UserAgentFeature& f) { features_.insert(f); }
  void AddCredentialsSource(int source);

 private:
  wexby::transport::http::UserAgentBuilder ua_;
  // The set drops duplicates and keeps the codes in byte order, which makes the header independent
  // of the order of calls.
  std::set<std::string> features_;
};

std::shared_ptr<RequestUserAgent> NewRequestUserAgent();
kestrix::Result<std::shared_ptr<RequestUserAgent>> GetOrAddRequestUserAgent(wexby::middleware::Stack& stack);
std::string SanitizeUserAgentToken(const std::string& s);

}  // namespace zel::middleware
