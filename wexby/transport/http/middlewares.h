#pragma once
// Transport middlewares every service client places in its stacks.
#include <memory>
#include <string>

#include "wexby/middleware/stack.h"
#include "wexby/transport/http/request.h"

namespace wexby::transport::http {

// "ComputeContentLength" (build step).
std::shared_ptr<middleware::BuildMiddleware> ComputeContentLength();
// "ErrorCloseResponseBody" and "CloseResponseBody", placed before "OperationDeserializer".
Error AddErrorCloseResponseBodyMiddleware(middleware::Stack& stack);
Error AddCloseResponseBodyMiddleware(middleware::Stack& stack);
std::shared_ptr<middleware::DeserializeMiddleware> ErrorCloseResponseBody();
std::shared_ptr<middleware::DeserializeMiddleware> CloseResponseBody();

// "RequestResponseLogger" (deserialize step, at its tail): wire dumps at DEBUG.
struct RequestResponseLogger {
  bool LogRequest = false, LogRequestWithBody = false, LogResponse = false, LogResponseWithBody = false;
  std::shared_ptr<middleware::DeserializeMiddleware> Middleware() const;
};

class UserAgentBuilder {
 public:
  void AddKey(const std::string& key);
  void AddKeyValue(const std::string& key, const std::string& value);
  std::string Build() const { return sb_; }

 private:
  std::string sb_;
};
inline UserAgentBuilder NewUserAgentBuilder() { return {}; }

// Header names whose values never reach a log.
bool IsSecretHeader(const std::string& name);

}  // namespace wexby::transport::http
