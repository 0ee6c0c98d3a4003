#pragma once
// The terminal handler of every stack: sends the built request and returns
// the raw response; classifies send failures.
#include <functional>
#include <memory>
#include <string>

#include "wexby/auth/identity.h"
#include "wexby/metrics/metrics.h"
#include "wexby/middleware/stack.h"
#include "wexby/transport/http/request.h"

namespace wexby::transport::http {

class RequestSendError : public kestrix::ErrorBase {
 public:
  explicit RequestSendError(Error err) : Err(std::move(err)) {}
  std::string Message() const override { return "request send failed, " + ErrText(Err); }
  Error Unwrap() const override { return Err; }
  bool ConnectionError() const { return true; }
  Error Err;
};

class ClientHandler : public middleware::Handler {
 public:
  explicit ClientHandler(ClientDoPtr client) : client_(std::move(client)) {}
  middleware::HandleResult Handle(const ContextPtr& ctx, std::any input) override;
  metrics::MeterPtr Meter;

 private:
  ClientDoPtr client_;
};

using ClientHandlerOption = std::function<void(ClientHandler&)>;
std::shared_ptr<ClientHandler> NewClientHandlerWithOptions(ClientDoPtr client, const std::vector<ClientHandlerOption>& opts);
std::shared_ptr<ClientHandler> NewClientHandler(ClientDoPtr client);

// Instruments a send for HTTP metrics; with the no-op meter both come back unchanged.
struct Instrumented {
  ContextPtr ctx;
  ClientDoPtr client;
};
kestrix::Result<Instrumented> withMetrics(const ContextPtr& ctx, ClientDoPtr client, const metrics::MeterPtr& meter);

class Signer {
 public:
  virtual ~Signer() = default;
  virtual Error SignRequest(const ContextPtr& ctx, Request& req, const auth::IdentityPtr& identity, const Properties& props) = 0;
};
using SignerPtr = std::shared_ptr<Signer>;

class AuthScheme {
 public:
  virtual ~AuthScheme() = default;
  virtual auth::IdentityResolverPtr IdentityResolver(const auth::IdentityResolverOptions& opts) const = 0;
  virtual std::string SchemeID() const = 0;
  virtual SignerPtr GetSigner() const = 0;
};
using AuthSchemePtr = std::shared_ptr<AuthScheme>;

class NopSigner : public Signer {
 public:
  Error SignRequest(const ContextPtr&, Request&, const auth::IdentityPtr&, const Properties&) override { return Error(); }
};

// A scheme made of an id and a signer; its resolver comes from the options by id.
class BasicAuthScheme : public AuthScheme {
 public:
  BasicAuthScheme(std::string id, SignerPtr signer) : id_(std::move(id)), signer_(std::move(signer)) {}
  auth::IdentityResolverPtr IdentityResolver(const auth::IdentityResolverOptions& opts) const override {
    return opts.GetIdentityResolver(id_);
  }
  std::string SchemeID() const override { return id_; }
  SignerPtr GetSigner() const override { return signer_; }

 private:
  std::string id_;
  SignerPtr signer_;
};

AuthSchemePtr NewAnonymousScheme();

}  // namespace wexby::transport::http
