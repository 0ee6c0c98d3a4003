#pragma once
// Proof-of-possession tokens (DPoP, ES256) over a request's method and URL,
// signed with the login session's P-256 key.
#include <string>

#include "internal/common/result.h"

namespace zel::credentials::logincreds {

// The proof for a POST to url, signed with the PEM key; iat in seconds.
kestrix::Result<std::string> mkdpop(const std::string& pemKey, const std::string& url, long long iat);

}  // namespace zel::credentials::logincreds
