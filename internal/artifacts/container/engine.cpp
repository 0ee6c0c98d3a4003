#include "internal/artifacts/container/engine.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::artifacts::container {

namespace {

// The newest API version this client speaks; older engines are met at theirs.
constexpr const char* kMaxAPIVersion = "1.43";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// "1.41" < "1.43", compared part by part.
bool versionLess(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) {
    std::vector<long> out;
    std::size_t i = 0;
    while (i <= v.size()) {
      auto dot = v.find('.', i);
      out.push_back(std::atol(v.substr(i, dot - i).c_str()));
      if (dot == std::string::npos) break;
      i = dot + 1;
    }
    return out;
  };
  return parts(a) < parts(b);
}

class engineClient final : public EngineClient {
 public:
  engineClient(std::string host, std::string base, std::string socket, std::string version, HTTPTimeouts t)
      : host_(std::move(host)), base_(std::move(base)), socket_(std::move(socket)), version_(std::move(version)),
        timeouts_(t) {}

  Result<ReadFn> ImageSave(const std::vector<std::string>& refs) override {
    if (version_.empty()) {
      RETURN_IF_ERROR(negotiate());
    }
    std::string query;
    for (const auto& r : refs) query += (query.empty() ? "?" : "&") + std::string("names=") + QueryEscape(r);
    HTTPRequest req = request("/v" + version_ + "/images/get" + query);
    auto resp = SendHTTP(req, timeouts_);
    if (!resp.ok()) return unreachable(resp.error());
    if ((*resp)->status != 200) return daemonError(**resp);
    std::shared_ptr<HTTPResponse> body(std::move(*resp));
    return ReadFn([body](char* buf, std::size_t n) { return body->Read(buf, n); });
  }

  Error Close() override { return {}; }

 private:
  HTTPRequest request(const std::string& path) const {
    HTTPRequest req;
    req.url = base_ + path;
    req.unixSocket = socket_;
    if (!env("DOCKER_TLS_VERIFY").empty() && socket_.empty()) {
      std::string dir = env("DOCKER_CERT_PATH");
      if (dir.empty()) dir = env("HOME") + "/.docker";
      req.caFile = dir + "/ca.pem";
      req.certFile = dir + "/cert.pem";
      req.keyFile = dir + "/key.pem";
    }
    return req;
  }

  // The engine's API version, capped at the newest this client speaks.
  Error negotiate() {
    auto resp = SendHTTP(request("/_ping"), timeouts_);
    if (!resp.ok()) return unreachable(resp.error());
    std::string v = (*resp)->Header("api-version");
    version_ = v.empty() || versionLess(kMaxAPIVersion, v) ? kMaxAPIVersion : v;
    logger::Debug(Sprintf("the container engine at %s speaks API version %s", host_, version_));
    return {};
  }

  Error unreachable(const Error& cause) const {
    return Error::Wrap(
        Sprintf("Cannot connect to the Docker daemon at %s. Is the docker daemon running?: %s", host_, cause.Message()),
        ErrEngineUnreachable());
  }

  Error daemonError(HTTPResponse& resp) const {
    auto body = resp.ReadAll(1 << 20);
    std::string msg = body.ok() ? std::string(strutils::Trim(*body)) : "";
    auto doc = nlohmann::json::parse(msg, nullptr, false);
    if (doc.is_object() && doc.contains("message") && doc["message"].is_string()) {
      msg = doc["message"].get<std::string>();
    }
    if (msg.empty()) msg = Sprintf("status %d %s", resp.status, resp.reason);
    std::string text = Sprintf("Error response from daemon: %s", msg);
    // Older engines answer a missing image with status 500 and these words.
    if (resp.status == 404 || msg.find("No such image") != std::string::npos ||
        msg.find("reference does not exist") != std::string::npos) {
      return Error::Wrap(text, ErrEngineNoSuchImage());
    }
    return Error::New(text);
  }

  std::string host_, base_, socket_, version_;
  HTTPTimeouts timeouts_;
};

}  // namespace

const Error& ErrEngineUnreachable() {
  static const Error e = Error::New("the container engine cannot be reached");
  return e;
}

const Error& ErrEngineNoSuchImage() {
  static const Error e = Error::New("the container engine has no such image");
  return e;
}

Result<std::unique_ptr<EngineClient>> NewEngineClientFromEnv(HTTPTimeouts timeouts) {
  std::string host = env("DOCKER_HOST");
  if (host.empty()) host = kDefaultEngineHost;
  std::string version = env("DOCKER_API_VERSION");
  std::string base, socket;
  if (host.starts_with("unix://")) {
    socket = host.substr(7);
    if (socket.empty()) return Errorf("unable to parse docker host %q", host);
    base = "http://localhost";
  } else if (host.starts_with("tcp://")) {
    std::string addr = host.substr(6);
    if (auto slash = addr.find('/'); slash != std::string::npos) addr = addr.substr(0, slash);
    if (addr.empty()) return Errorf("unable to parse docker host %q", host);
    base = (env("DOCKER_TLS_VERIFY").empty() ? "http://" : "https://") + addr;
  } else {
    return Errorf("unable to parse docker host %q: only unix:// and tcp:// addresses are supported", host);
  }
  return std::unique_ptr<EngineClient>(std::make_unique<engineClient>(host, base, socket, version, timeouts));
}

}  // namespace kestrix::artifacts::container
