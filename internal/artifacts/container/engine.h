#pragma once
// The local container engine, reached over its API socket: the address
// comes from DOCKER_HOST (unix:///var/run/docker.sock when unset), the API
// version from DOCKER_API_VERSION or the engine's own answer, and the TLS
// material of a TCP address from DOCKER_CERT_PATH when DOCKER_TLS_VERIFY is
// set.
#include <memory>

#include "internal/artifacts/container/loader.h"
#include "internal/artifacts/container/transport.h"

namespace kestrix::artifacts::container {

inline constexpr const char* kDefaultEngineHost = "unix:///var/run/docker.sock";

// Recognised through wrapping: the engine did not answer; it answered that
// it has no such image.
const Error& ErrEngineUnreachable();
const Error& ErrEngineNoSuchImage();

// Fails only for an address this client cannot use; the engine is first
// contacted by ImageSave.
Result<std::unique_ptr<EngineClient>> NewEngineClientFromEnv(HTTPTimeouts timeouts = {});

}  // namespace kestrix::artifacts::container
