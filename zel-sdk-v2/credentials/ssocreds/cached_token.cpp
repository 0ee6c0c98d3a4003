/*
 * Reads and writes the JSON file that caches an SSO token. StandardCachedTokenFilepath derives the
 * path from a key, loadCachedToken turns the file into a CachedToken, and storeCachedToken encodes
 * one and replaces the file. Members that the loader does not recognise are kept in UnknownFields
 * and written back, so a load followed by a store does not drop them. Errors name the step that
 * failed and wrap its cause.
 */
#include "zel-sdk-v2/credentials/ssocreds/cached_token.h"

#include <fstream>
#include <sstream>

#include "internal/common/format.h"
#include "zel-sdk-v2/internal/namedfile/namedfile.h"
#include "internal/common/hash.h"
#include "wexby/time/time.h"
#include "zel-sdk-v2/internal/cachefile/cachefile.h"
#include "zel-sdk-v2/internal/shareddefaults/shareddefaults.h"

namespace zel::credentials::ssocreds {

using kestrix::Error;
using kestrix::Errorf;
using json = nlohmann::json;

namespace {

std::string typeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "<nil>";
    case json::value_t::boolean: return "bool";
    case json::value_t::string: return "string";
    case json::value_t::array: return "[]interface {}";
    case json::value_t::object: return "map[string]interface {}";
    // Integers, unsigned values and floats all end up here.
    default: return "float64";
  }
}

// Null is refused like any other non-string, so a known member must be a string or be left out.
kestrix::Result<std::string> fieldString(const std::string& name, const json& v) {
  if (!v.is_string()) return Errorf("field %q, %w", name, Errorf("expect value to be string, got %s", typeName(v)));
  return v.get<std::string>();
}

std::string formatUTC(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // A four-digit year needs 20 characters and the terminator, as in "2030-01-02T03:04:05Z".
  // Fractions of a second are not written.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}


}  // namespace

kestrix::Result<std::string> StandardCachedTokenFilepath(const std::string& key) {
  std::string home = zel::internal::shareddefaults::UserHomeDir();
  if (home.empty()) return Error::New("unable to get USER's home directory for cached token");
  // Hashing gives a file name of hex digits whatever the key holds, so slashes in a URL cannot add
  // directories.
  return home + "/.zel/sso/cache/" + kestrix::Hex(kestrix::SHA1(key)) + ".json";
}

kestrix::Result<CachedToken> loadCachedToken(const std::string& path) {
  auto text = zel::internal::namedfile::Read(path);
  if (!text.ok()) return Errorf("failed to read cached SSO token file, %w", text.error());
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return Errorf("failed to parse cached SSO token file, %w", Error::New("invalid JSON"));
  // A null document becomes an empty object and fails at the required-field check, not as a parse
  // error.
  if (doc.is_null()) doc = json::object();
  if (!doc.is_object())
    return Errorf("failed to parse cached SSO token file, %w", Errorf("cannot read a JSON %s as the token object", typeName(doc)));
  CachedToken t;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& k = it.key();
    // Names are compared with exact case, so "AccessToken" is stored as an unknown field. This
    // text hides the file contents of the same name for the rest of the loop body.
    std::string* text = k == "accessToken"    ? &t.AccessToken
                        : k == "refreshToken" ? &t.RefreshToken
                        : k == "clientId"     ? &t.ClientID
                        : k == "clientSecret" ? &t.ClientSecret
                                              : nullptr;
    if (text) {
      auto s = fieldString(k, it.value());
      if (!s) return Errorf("failed to parse cached SSO token file, %w", s.error());
      *text = *s;
    } else if (k == "expiresAt") {
      auto s = fieldString(k, it.value());
      if (!s) return Errorf("failed to parse cached SSO token file, %w", s.error());
      // The zero time (year 1, outside the clock's range) counts as no expiry.
      if (s->rfind("0001-01-01T00:00:00", 0) == 0) continue;
      auto when = wexby::time::ParseDateTime(*s);
      // Parsing alone is not enough: a value without a 'T' between date and time is refused even
      // if the parser accepts it.
      if (!when || s->find('T') == std::string::npos)
        return Errorf("failed to parse cached SSO token file, %w",
                      Errorf("field %q, %w", k, Errorf("expected RFC3339 timestamp: %w", when ? Errorf("parsing time %q", *s) : when.error())));
      t.ExpiresAt = std::chrono::time_point_cast<TimePoint::duration>(*when);
    } else {
      t.UnknownFields[k] = it.value();
    }
  }
  // A zero time was skipped in the loop and left ExpiresAt unset, so such a file is refused here
  // as well.
  if (t.AccessToken.empty() || !t.ExpiresAt) return Error::New("cached SSO token must contain accessToken and expiresAt fields");
  return t;
}

std::string encodeCachedToken(const CachedToken& t) {
  // The unknown fields form the base and the known ones are set over them, so a known value wins
  // on a shared name. Empty strings and an unset expiry are left out, not written as "" or null.
  json m = t.UnknownFields.is_object() ? t.UnknownFields : json::object();
  if (!t.AccessToken.empty()) m["accessToken"] = t.AccessToken;
  if (!t.RefreshToken.empty()) m["refreshToken"] = t.RefreshToken;
  if (!t.ClientID.empty()) m["clientId"] = t.ClientID;
  if (!t.ClientSecret.empty()) m["clientSecret"] = t.ClientSecret;
  if (t.ExpiresAt) m["expiresAt"] = formatUTC(*t.ExpiresAt);
  return zel::internal::cachefile::EscapeHTML(m.dump()) + "\n";
}

Error storeCachedToken(const std::string& path, mode_t mode, const CachedToken& t) {
  using zel::internal::cachefile::Stage;
  auto failed = zel::internal::cachefile::ReplaceFile(path, encodeCachedToken(t), mode);
  // No failure record means success, which the caller sees as an empty Error.
  if (!failed) return Error();
  switch (failed->stage) {
    case Stage::Create: return Errorf("failed to create cached SSO token file %w", failed->cause);
    case Stage::Write: return Errorf("failed to serialize cached SSO token, %w", failed->cause);
    case Stage::Close: return Errorf("failed to close cached SSO token file, %w", failed->cause);
    // Leaves the switch for the return below, which also gives the function a result for a stage
    // not listed.
    case Stage::Rename: break;
  }
  return Errorf("failed to replace old cached SSO token file, %w", failed->cause);
}

}  // namespace zel::credentials::ssocreds
