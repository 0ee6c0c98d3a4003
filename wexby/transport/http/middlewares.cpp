/*
 * Provides middlewares that settle the request's length, drain and close response bodies, and log
 * requests and responses, plus a small builder for user agent strings. The two body closers split
 * the work by outcome: one acts when the inner handlers return an error, the other when they
 * succeed. The logger builds the request, dumps it, masks secret headers and then passes the call
 * on, giving back the body that the dump consumed; on the way out it does the same for the
 * response.
 */
#include "wexby/transport/http/middlewares.h"

#include <algorithm>
#include <cctype>

#include "internal/common/format.h"
#include "wexby/middleware/logger.h"
#include "wexby/middleware/stack_values.h"

namespace wexby::transport::http {

using namespace wexby::middleware;

std::shared_ptr<BuildMiddleware> ComputeContentLength() {
  return BuildMiddlewareFunc("ComputeContentLength", [](const ContextPtr& ctx, BuildInput in, BuildHandler& next) {
    auto req = AsRequest(in.Request);
    if (!req) return StepResult<BuildOutput>{{}, {}, Error::New("unknown request type " + TypeName(in.Request))};
    // Zero or more counts as already set, so a length chosen earlier is kept; only a negative one
    // is worked out here.
    if (req->ContentLength >= 0) return next.Handle(ctx, std::move(in));
    auto len = req->StreamLength();
    if (!len) return StepResult<BuildOutput>{{}, {}, kestrix::Errorf("failed getting length of request stream, %w", len.error())};
    // A stream of unknown length is no error: ContentLength stays negative, which DumpRequestOut
    // shows as chunked encoding when there is a body.
    if (len->known) req->ContentLength = len->n;
    return next.Handle(ctx, std::move(in));
  });
}

std::shared_ptr<DeserializeMiddleware> ErrorCloseResponseBody() {
  return DeserializeMiddlewareFunc("ErrorCloseResponseBody", [](const ContextPtr& ctx, DeserializeInput in, DeserializeHandler& next) {
    auto r = next.Handle(ctx, std::move(in));
    // Success is left to CloseResponseBody, which in turn returns early on an error, so a body is
    // not handled by both.
    if (r.err) {
      if (auto resp = AsResponse(r.out.RawResponse); resp && resp->Body) {
        // The operation failed already; draining and closing only free the connection.
        (void)io::Discard(*resp->Body);
        // Not every body stream can be closed, hence the cast; one that is no Closer is only
        // drained.
        if (auto c = std::dynamic_pointer_cast<io::Closer>(resp->Body)) (void)c->Close();
      }
    }
    return r;
  });
}

std::shared_ptr<DeserializeMiddleware> CloseResponseBody() {
  return DeserializeMiddlewareFunc("CloseResponseBody", [](const ContextPtr& ctx, DeserializeInput in, DeserializeHandler& next) {
    auto r = next.Handle(ctx, std::move(in));
    if (r.err) return r;
    if (auto resp = AsResponse(r.out.RawResponse); resp && resp->Body) {
      auto log = GetLogger(ctx);
      // Discard returns an error value, so this branch is the failure case. It is only logged,
      // because the operation has already succeeded and its result still stands.
      if (io::Discard(*resp->Body))
        log->Log(logging::Warn, "failed to discard remaining HTTP response body, this may affect connection reuse");
      if (auto c = std::dynamic_pointer_cast<io::Closer>(resp->Body))
        if (c->Close()) log->Log(logging::Warn, "failed to close HTTP response body, this may affect connection reuse");
    }
    return r;
  });
}

Error AddErrorCloseResponseBodyMiddleware(Stack& stack) {
  // In front of the deserializer means this acts after it on the way out. Placed behind it, the
  // body would be drained before it could be decoded.
  return stack.Deserialize->Insert(ErrorCloseResponseBody(), "OperationDeserializer", RelativePosition::Before);
}
Error AddCloseResponseBodyMiddleware(Stack& stack) {
  return stack.Deserialize->Insert(CloseResponseBody(), "OperationDeserializer", RelativePosition::Before);
}

// Compares in lower case and also matches parts of names, so "X-Csrf-Token" counts as secret
// because it contains "token".
bool IsSecretHeader(const std::string& name) {
  std::string l = name;
  for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l == "authorization" || l == "proxy-authorization" || l == "x-qvx-security-token" || l == "cookie" ||
         l == "set-cookie" || l == "x-qvx-sso-bearer-token" || l.find("token") != std::string::npos ||
         l.find("credential") != std::string::npos || l.find("secret") != std::string::npos;
}

namespace {
// Secret header values are masked in the dump's header lines.
std::string maskDump(const std::string& dump) {
  std::string out;
  // Only the part before the first blank line is masked. The blank line and the body are appended
  // unchanged at the end.
  size_t end = dump.find("\r\n\r\n");
  std::string head = end == std::string::npos ? dump : dump.substr(0, end);
  size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    size_t nl = head.find("\r\n", pos);
    std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // The first line is the request or status line, not a header. A path such as "/token:1" would
    // otherwise be taken for a secret header name and cut.
    if (!first) {
      auto colon = line.find(':');
      if (colon != std::string::npos && IsSecretHeader(line.substr(0, colon))) line = line.substr(0, colon) + ": <redacted>";
    }
    first = false;
    out += line;
    if (nl == std::string::npos) break;
    out += "\r\n";
    pos = nl + 2;
  }
  if (end != std::string::npos) out += dump.substr(end);
  return out;
}

// Bodies of operations that carry or return credentials never reach a log.
bool credentialOperation(const ContextPtr& ctx) {
  // The match is case-sensitive and on any part of the name, so "Assume" also covers "AssumeRole".
  std::string op = GetOperationName(ctx);
  for (const char* p : {"Assume", "GetRoleCredentials", "CreateToken", "CreateOAuth2Token", "GetSessionToken", "GetFederationToken", "RegisterClient",
                        "StartDeviceAuthorization"})
    if (op.find(p) != std::string::npos) return true;
  return false;
}
}  // namespace

std::shared_ptr<DeserializeMiddleware> RequestResponseLogger::Middleware() const {
  // The lambda holds a copy of the flags, so the middleware can outlive this object and does not
  // see later changes to it.
  RequestResponseLogger self = *this;
  return DeserializeMiddlewareFunc("RequestResponseLogger", [self](const ContextPtr& ctx, DeserializeInput in, DeserializeHandler& next) {
    auto log = GetLogger(ctx);
    // Applies to both directions: for these operations the headers are still logged, even if a
    // flag asks for bodies.
    bool bodies = !credentialOperation(ctx);
    if (self.LogRequest || self.LogRequestWithBody) {
      auto req = AsRequest(in.Request);
      if (!req) return StepResult<DeserializeOutput>{{}, {}, Error::New("unknown transport type " + TypeName(in.Request))};
      auto built = req->Build(ctx);
      bool withBody = self.LogRequestWithBody && bodies;
      auto dump = DumpRequestOut(*built, withBody);
      // A failed dump ends the call before anything is sent.
      if (!dump) return StepResult<DeserializeOutput>{{}, {}, dump.error()};
      log->Log(logging::Debug, "Request\n%v", maskDump(*dump));
      // The dump read built's body to its end and left an in-memory copy there. The request passed
      // on must take over that copy, or it would be sent with a drained stream.
      if (withBody && built->Body) {
        auto replaced = req->SetStream(built->Body);
        if (!replaced) return StepResult<DeserializeOutput>{{}, {}, replaced.error()};
        in.Request = *replaced;
      }
    }
    auto r = next.Handle(ctx, std::move(in));
    if (r.err || !(self.LogResponse || self.LogResponseWithBody)) return r;
    auto resp = AsResponse(r.out.RawResponse);
    if (!resp) {
      r.err = Error::New("unknown transport type " + TypeName(r.out.RawResponse));
      return r;
    }
    // DumpResponse refills the body of the response it is given, so handlers further out can still
    // read it.
    auto dump = DumpResponse(*resp, self.LogResponseWithBody && bodies);
    if (!dump) {
      r.err = kestrix::Errorf("failed to dump response %w", dump.error());
      return r;
    }
    log->Log(logging::Debug, "Response\n%v", maskDump(*dump));
    return r;
  });
}

void UserAgentBuilder::AddKey(const std::string& key) {
  // Separates entries with one space: AddKey("a") and then AddKeyValue("b", "1") give "a b/1".
  // Nothing is escaped, so callers must pass text that is valid as it stands.
  if (!sb_.empty()) sb_ += ' ';
  sb_ += key;
}
void UserAgentBuilder::AddKeyValue(const std::string& key, const std::string& value) { AddKey(key + "/" + value); }

}  // namespace wexby::transport::http
