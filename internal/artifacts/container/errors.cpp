/*
 * Maps a failure to one typed error, going from the most to the least specific evidence. An error
 * in the chain that is already typed wins; next come the diagnostic codes of a registry answer,
 * then a table of message patterns, and last the caller's default. The table depends on the exact
 * wording of errors raised elsewhere, such as those of ParseHash and ParseConfigFile, so rewording
 * one there can change the type reported here.
 */
#include "internal/artifacts/container/errors.h"

#include <re2/re2.h>

#include <functional>
#include <utility>

#include "internal/artifacts/container/decompress.h"
#include "internal/common/format.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::artifacts::container {

namespace {

namespace errtype = sbomclient::errtype;

struct matcher {
  const char* type;
  std::function<bool(const Error&)> accepts;
};

bool matches(const RE2& re, const std::string& text) { return RE2::PartialMatch(text, re); }

// Rows are tried in order and the first that accepts wins. The patterns are function statics,
// compiled once on the first call, which also lets the captureless lambdas name them.
const std::vector<matcher>& matchers() {
  // Tied only to the end of the message, so it is found behind whatever prefix wrapping has added;
  // the patterns opening with ^ match only when the message itself starts that way.
  static const RE2 contentLength(R"(: Content-Length header \d+ does not match expected size \d+$)");
  static const RE2 manifestDigest(R"(^manifest digest: "[A-Za-z0-9_:]+" does not match requested digest: "sha256:[A-Za-z0-9_:]+")");
  static const RE2 checksum(R"(^error verifying sha256 checksum after reading \d+ bytes; got "[A-Za-z0-9_:]+", want "[A-Za-z0-9_:]+"$)");
  static const RE2 size(R"(^error verifying size; got \d+, want \d+$)");
  static const RE2 unmarshal(R"(^json: cannot unmarshal .+$)");
  static const RE2 invalidChar(R"(^invalid character '.+' .+$)");
  static const RE2 mediaType(R"(^unsupported MediaType: ".+")");
  static const std::vector<matcher> table{
      {errtype::ImageValidationFailure,
       [](const Error& e) {
         std::string t = e.Message();
         return matches(contentLength, t) || matches(manifestDigest, t) || matches(checksum, t) ||
                matches(size, t) || t.starts_with("found non-hex character in hash:");
       }},
      {errtype::InvalidImageFormat,
       [](const Error& e) {
         std::string t = e.Message();
         return t.starts_with("archive/tar: invalid tar header") || e.Is(ErrUnreadableSparse()) ||
                e.Is(ErrGzipChecksum()) || e.Is(ErrGzipHeader()) ||
                t.starts_with("unexpected EOF") || matches(unmarshal, t) || matches(invalidChar, t) ||
                t.starts_with("parsing time");
       }},
      {errtype::ErrUnsupportedMediaType, [](const Error& e) { return matches(mediaType, e.Message()); }},
      {errtype::NoStorageSpaceLeft, [](const Error& e) { return e.Message().ends_with("no space left on device"); }},
      {errtype::ImageManifestInaccessible,
       [](const Error& e) {
         return e.Message().find("MANIFEST_INACCESSIBLE: The requested image is in an inaccessible state") !=
                std::string::npos;
       }},
  };
  return table;
}

const char* registryType(const std::string& code) {
  static const std::pair<const char*, const char*> table[] = {
      {"MANIFEST_UNKNOWN", errtype::ImageDownloadManifestUnknown},
      {"NAME_UNKNOWN", errtype::ImageDownloadNameUnknown},
      {"DENIED", errtype::ImageRegistryAccessDenied},
      {"UNAUTHORIZED", errtype::ImageRegistryAccessUnauthorized},
  };
  for (const auto& [c, t] : table) {
    if (code == c) return t;
  }
  return nullptr;
}

}  // namespace

Error convertToKestrixError(const Error& err, const std::string& defaultType, const std::string& defaultMessage) {
  // Returns the typed error found inside, without the text of the wrappers around it.
  for (Error e = err; !e.ok(); e = e.Unwrap()) {
    if (dynamic_cast<const sbomclient::KestrixError*>(e.get()) != nullptr) return e;
  }
  if (!err.ok()) {
    for (Error e = err; !e.ok(); e = e.Unwrap()) {
      const auto* reg = e.As<RegistryResponseError>();
      if (reg == nullptr) continue;
      for (const auto& d : reg->Diagnostics) {
        if (const char* t = registryType(d.Code)) {
          return sbomclient::NewKestrixError(t, Sprintf("failed to load image from a container registry: %s",
                                                        err.Message()));
        }
      }
      // Only the first registry answer is looked at; if none of its codes is in the table, the
      // message patterns still get their turn.
      break;
    }
    for (const auto& m : matchers()) {
      if (m.accepts(err)) return sbomclient::NewKestrixError(m.type, err.Message());
    }
  }
  // Also reached when err is ok: the caller then gets the default type and message too.
  return sbomclient::NewKestrixError(defaultType, defaultMessage);
}

}  // namespace kestrix::artifacts::container
