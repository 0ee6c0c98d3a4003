#pragma once
// The single-sign-on token cache file under ~/.zel/sso/cache: reading,
// and replacing it whole after a refresh.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/common/result.h"

namespace zel::credentials::ssocreds {

using TimePoint = std::chrono::system_clock::time_point;

struct CachedToken {
  std::string AccessToken;
  std::optional<TimePoint> ExpiresAt;
  std::string RefreshToken, ClientID, ClientSecret;
  // Members this program does not use, written back as they came.
  nlohmann::json UnknownFields = nlohmann::json::object();
};

// <home>/.zel/sso/cache/<sha1 of key>.json
kestrix::Result<std::string> StandardCachedTokenFilepath(const std::string& key);

kestrix::Result<CachedToken> loadCachedToken(const std::string& path);
// The file's text: members in name order, one line feed at the end.
std::string encodeCachedToken(const CachedToken& t);
kestrix::Error storeCachedToken(const std::string& path, mode_t mode, const CachedToken& t);

}  // namespace zel::credentials::ssocreds
