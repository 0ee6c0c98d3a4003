/*
 * Reads an image from a registry over HTTP, fetching as little as possible up front.
 * FetchRemoteImage first pings through a session, which settles the scheme and answers the
 * registry's authentication challenge, then follows indexes down to one image manifest for the
 * wanted platform. The remoteImage it returns shares that session with its layers, and
 * configuration and layer blobs are requested only when asked for. Manifests requested by digest
 * and the configuration blob are compared with their digests here; layers are handed to a
 * verifying reader with the values to check.
 */
#include "internal/artifacts/container/registry.h"

#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/artifacts/container/decompress.h"
#include "internal/artifacts/container/errors.h"
#include "internal/artifacts/container/layerreader.h"
#include "internal/artifacts/container/tarball.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::artifacts::container {

namespace {

using json = nlohmann::json;

// Both limits are 1048576 bytes and are passed to ReadAll, so the size of these answers is not
// left to the server.
constexpr std::size_t kMaxTokenAnswer = 1 << 20;
constexpr std::size_t kMaxErrorBody = 1 << 20;

// Names indexes and single-image manifests together, because a tag does not tell which of the two
// it points at; isIndex and isImageManifest sort the answer out.
const char* const kManifestAccept =
    "application/vnd.oci.image.index.v1+json, application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.oci.image.manifest.v1+json, application/vnd.docker.distribution.manifest.v2+json";

// Each started group of 3 bytes gives 4 characters: 7 bytes need 4 * ((7 + 2) / 3) = 12.
// EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator and is not
// part of the count it returns.
std::string base64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct challenge {
  std::string scheme;  // lower case
  std::map<std::string, std::string> params;
};

// `Bearer realm="https://auth/token",service="registry",scope="..."`
challenge parseChallenge(const std::string& header) {
  challenge c;
  std::size_t i = 0;
  while (i < header.size() && header[i] != ' ') ++i;
  c.scheme = strutils::ToLower(header.substr(0, i));
  // Each round takes one key and its value. A comma inside quotes belongs to the value, so
  // scope="repository:a:pull,push" stays whole.
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
    std::size_t eq = header.find('=', i);
    // Text without an equals sign ends the parsing; the parameters found so far are kept.
    if (eq == std::string::npos) break;
    std::string key = strutils::ToLower(strutils::Trim(header.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      for (++i; i < header.size() && header[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value += header[i];
      }
      ++i;
    } else {
      while (i < header.size() && header[i] != ',') value += header[i++];
      value = std::string(strutils::Trim(value));
    }
    // When a key is repeated, its last value wins.
    c.params[key] = value;
  }
  return c;
}

// A carriage return or line feed in a token would end the header line and start another. The bytes
// are taken as unsigned so that values from 0x80 up are not mistaken for negative ones below 0x20.
bool headerSafe(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Keeps query strings out of the error texts and debug lines that quote a URL.
std::string withoutQuery(const std::string& url) {
  auto q = url.find('?');
  return q == std::string::npos ? url : url.substr(0, q);
}

// The registry's answer as an error: its diagnostics when the body carries
// them; a refusal without any counts as the protocol's code for it.
Error responseError(const std::string& method, const std::string& url, HTTPResponse& resp) {
  auto body = resp.ReadAll(kMaxErrorBody);
  // A body that cannot be read counts as empty, so the status is still reported.
  std::string text = body.ok() ? *body : "";
  std::vector<RegistryDiagnostic> diags;
  std::string parts;
  // With exceptions turned off, a body that is not JSON gives a discarded value and falls through
  // to the plain excerpt below.
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_discarded() && doc.is_object()) {
    if (auto it = doc.find("errors"); it != doc.end() && it->is_array()) {
      for (const auto& e : *it) {
        if (!e.is_object()) continue;
        RegistryDiagnostic d;
        if (auto c = e.find("code"); c != e.end() && c->is_string()) d.Code = c->get<std::string>();
        if (auto m = e.find("message"); m != e.end() && m->is_string()) d.Message = m->get<std::string>();
        // Code "DENIED" with message "no access" gives "DENIED: no access"; a detail follows after
        // a semicolon, and so does the next entry.
        std::string part = d.Code;
        if (!d.Message.empty()) part += ": " + d.Message;
        if (auto det = e.find("detail"); det != e.end() && !det->is_null()) part += "; " + det->dump();
        if (!parts.empty()) parts += "; ";
        parts += part;
        diags.push_back(std::move(d));
      }
    }
  }
  std::string where = method + " " + withoutQuery(url);
  if (!diags.empty()) return Error::Make<RegistryResponseError>(where + ": " + parts, std::move(diags));
  std::string excerpt(strutils::Trim(text.substr(0, 200)));
  std::string msg = Sprintf("%s: unexpected status code %d %s", where, resp.status, resp.reason);
  if (!excerpt.empty()) msg += ": " + excerpt;
  // Gives a bare 401 or 403 the same typed error as one with diagnostics, so callers can test the
  // code in either case.
  if (resp.status == 401) return Error::Make<RegistryResponseError>(msg, std::vector<RegistryDiagnostic>{{"UNAUTHORIZED", ""}});
  if (resp.status == 403) return Error::Make<RegistryResponseError>(msg, std::vector<RegistryDiagnostic>{{"DENIED", ""}});
  return Error::New(msg);
}

// A specific Content-Type wins, cut at the semicolon of its parameters. The generic types listed
// here say nothing about the manifest, so the document's own mediaType is used next, then its
// shape: "manifests" means an index, "config" or "layers" an image.
std::string mediaTypeOf(const HTTPResponse& resp, const json& doc) {
  std::string ct = resp.Header("content-type");
  if (auto semi = ct.find(';'); semi != std::string::npos) ct = ct.substr(0, semi);
  ct = std::string(strutils::Trim(ct));
  if (!ct.empty() && ct != "application/json" && ct != "text/plain" && ct != "application/octet-stream") return ct;
  if (auto it = doc.find("mediaType"); it != doc.end() && it->is_string()) return it->get<std::string>();
  if (doc.contains("manifests")) return kOCIIndexMediaType;
  if (doc.contains("config") || doc.contains("layers")) return kOCIManifestMediaType;
  return ct;
}

// Only the digest is required, since blobs and child manifests are requested by it. A missing
// mediaType or size leaves the field as Descriptor sets it up, but one of the wrong JSON type is
// an error.
Result<Descriptor> parseDescriptor(const json& d) {
  if (!d.is_object()) return Error::New("json: cannot unmarshal a descriptor that is not an object");
  Descriptor out;
  if (auto it = d.find("mediaType"); it != d.end()) {
    if (!it->is_string()) return Error::New("json: cannot unmarshal the descriptor's mediaType, not a string");
    out.MediaType = it->get<std::string>();
  }
  auto size = d.find("size");
  if (size != d.end() && !size->is_number_integer()) {
    return Error::New("json: cannot unmarshal the descriptor's size, not an integer");
  }
  if (size != d.end()) out.Size = size->get<std::int64_t>();
  auto dig = d.find("digest");
  if (dig == d.end() || !dig->is_string()) return Error::New("json: cannot unmarshal a descriptor without a digest");
  ASSIGN_OR_RETURN(auto h, ParseHash(dig->get<std::string>()));
  out.Digest = h;
  return out;
}

// One registry and repository, with the authorization it has earned.
class session : public std::enable_shared_from_this<session> {
 public:
  session(Reference ref, RemoteOptions opts) : ref_(std::move(ref)), opts_(std::move(opts)) {
    // A scheme given in the options is used as it stands, without the plain HTTP fallback.
    std::string scheme = opts_.scheme;
    if (scheme.empty()) {
      std::string host = ref_.Registry;
      // For "[::1]:5000" the bracket closes at 4, so three characters from 1 give "::1"; for other
      // hosts the port is cut off. The result serves only the loopback test, and base_ keeps the
      // port.
      if (host.starts_with("[")) host = host.substr(1, host.find(']') - 1);
      else if (auto c = host.rfind(':'); c != std::string::npos) host = host.substr(0, c);
      // A loopback registry may speak either; HTTPS is asked first.
      plainFallback_ = IsLoopbackHost(host);
      scheme = "https";
    }
    base_ = scheme + "://" + ref_.Registry;
  }

  const Reference& ref() const { return ref_; }

  // The version check; learns how the registry wants to be authenticated.
  // A loopback registry that cannot be reached over HTTPS (with the usual
  // certificate checks) is asked once more over plain HTTP.
  Error ping() {
    HTTPRequest req;
    req.url = base_ + "/v2/";
    auto resp = SendHTTP(req, opts_.timeouts);
    if (!resp.ok() && plainFallback_) {
      HTTPRequest plain;
      plain.url = "http://" + ref_.Registry + "/v2/";
      auto alt = SendHTTP(plain, opts_.timeouts);
      // A registry that answers over plain HTTP is that kind. One that does
      // not answer there either, or answers with another status (an HTTPS
      // server refusing plain HTTP), keeps the HTTPS failure, which names
      // its cause (the certificate); the plain attempt is only added.
      if (!alt.ok()) {
        return Errorf("%w (over plain HTTP: %s)", resp.error(), alt.error().Message());
      }
      if ((*alt)->status == 200 || (*alt)->status == 401) {
        logger::Debug(Sprintf("the registry %s is asked over plain HTTP: %s", ref_.Registry, resp.error().Message()));
        // Moves the whole session to plain HTTP, as get() builds its URLs from base_.
        base_ = "http://" + ref_.Registry;
        req.url = plain.url;
        resp = std::move(alt);
      }
    }
    RETURN_IF_ERROR(resp);
    // Nothing has to be learned for an open registry; if a later path still answers 401, get()
    // takes up the challenge then.
    if ((*resp)->status == 200) return {};
    if ((*resp)->status != 401) return responseError("GET", req.url, **resp);
    return learn((*resp)->Headers("www-authenticate"));
  }

  // GET of a registry path; a bearer token that has run out is renewed once.
  Result<std::unique_ptr<HTTPResponse>> get(const std::string& path, const std::string& accept = "") {
    HTTPRequest req;
    req.url = base_ + path;
    if (!accept.empty()) req.headers.emplace_back("Accept", accept);
    for (int attempt = 0;; ++attempt) {
      {
        // The value is copied under the lock and the lock released before the request, so a slow
        // transfer does not block others using the session.
        std::lock_guard<std::mutex> l(mu_);
        req.authorization = authorization_;
      }
      auto resp = SendHTTP(req, opts_.timeouts);
      RETURN_IF_ERROR(resp);
      if ((*resp)->status == 401 && attempt == 0) {
        auto ch = (*resp)->Headers("www-authenticate");
        if (!ch.empty()) {
          std::string before = req.authorization;
          // learn() locks mu_ itself, and std::mutex is not recursive, so the lock may be taken
          // only after it returns.
          RETURN_IF_ERROR(learn(ch));
          std::lock_guard<std::mutex> l(mu_);
          // A retry is worth making only with something new to send: a bearer token was just
          // obtained, or the header changed. Unchanged basic credentials would be refused again,
          // so that 401 is reported below.
          if (bearer_ || authorization_ != before) continue;
        }
      }
      if ((*resp)->status != 200) return responseError("GET", req.url, **resp);
      return resp;
    }
  }

 private:
  // Takes the challenges of a refusal and answers them.
  Error learn(std::vector<std::string> challenges) {
    challenges_ = std::move(challenges);
    // The credentials are looked up once and kept for later token renewals. A failed lookup leaves
    // authLoaded_ false, so the next refusal tries it again; without a lookup function the session
    // stays anonymous.
    if (opts_.auth && !authLoaded_) {
      ASSIGN_OR_RETURN(auto a, opts_.auth(ref_.Registry));
      auth_ = a;
      authLoaded_ = true;
    }
    return authorize();
  }

  Error authorize() {
    // Two passes over the challenges make bearer win over basic in whatever order the registry
    // lists them.
    for (const auto& h : challenges_) {
      challenge c = parseChallenge(h);
      if (c.scheme == "bearer") {
        bearer_ = true;
        // The token is fetched before the lock is taken, so mu_ is not held during that request.
        ASSIGN_OR_RETURN(auto token, fetchToken(c));
        std::lock_guard<std::mutex> l(mu_);
        authorization_ = "Bearer " + token;
        return {};
      }
    }
    for (const auto& h : challenges_) {
      if (parseChallenge(h).scheme == "basic") {
        logger::Debug(Sprintf("the registry %s asks for basic authentication", ref_.Registry));
        std::lock_guard<std::mutex> l(mu_);
        // Without credentials the header stays as it was and this still succeeds; the next request
        // then brings back the registry's own refusal as the error.
        if (!auth_.Username.empty() || !auth_.Password.empty()) {
          authorization_ = "Basic " + base64(auth_.Username + ":" + auth_.Password);
        } else if (!auth_.RegistryToken.empty()) {
          authorization_ = "Bearer " + auth_.RegistryToken;
        }
        return {};
      }
    }
    return Errorf("the registry %s asks for an authentication scheme this client does not speak", ref_.Registry);
  }

  // Tries the credentials in a fixed order: a ready registry token is used without any request, an
  // identity token is exchanged by POST, and otherwise a GET asks for a token, anonymously when
  // there is neither user name nor password.
  Result<std::string> fetchToken(const challenge& c) {
    if (!auth_.RegistryToken.empty()) {
      if (!headerSafe(auth_.RegistryToken)) return Error::New("the registry token holds control characters");
      return auth_.RegistryToken;
    }
    auto realm = c.params.find("realm");
    if (realm == c.params.end() || realm->second.empty()) {
      return Errorf("the registry %s asks for a bearer token but names no token service", ref_.Registry);
    }
    // Asks for pull rights on this one repository, so the session's token is tied to it.
    std::string scope = "repository:" + ref_.Repository + ":pull";
    std::string service = c.params.count("service") ? c.params.at("service") : "";
    logger::Debug(Sprintf("requesting a pull token for %s from %s", ref_.Repository,
                          RedactUserInfo(withoutQuery(realm->second))));
    HTTPRequest req;
    if (!auth_.IdentityToken.empty()) {
      req.method = "POST";
      req.url = realm->second;
      req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      req.body = "grant_type=refresh_token&service=" + QueryEscape(service) + "&scope=" + QueryEscape(scope) +
                 "&client_id=quillan-kestrix&refresh_token=" + QueryEscape(auth_.IdentityToken);
    } else {
      req.url = realm->second + (realm->second.find('?') == std::string::npos ? "?" : "&") +
                "scope=" + QueryEscape(scope);
      if (!service.empty()) req.url += "&service=" + QueryEscape(service);
      if (!auth_.Username.empty() || !auth_.Password.empty()) {
        req.authorization = "Basic " + base64(auth_.Username + ":" + auth_.Password);
      }
    }
    ASSIGN_OR_RETURN(auto resp, SendHTTP(req, opts_.timeouts));
    if (resp->status != 200) return responseError(req.method, req.url, *resp);
    auto body = resp->ReadAll(kMaxTokenAnswer);
    RETURN_IF_ERROR(body);
    json doc = json::parse(*body, nullptr, false);
    if (doc.is_object()) {
      // Token services use either name; "token" is preferred, and an empty string counts as
      // missing.
      for (const char* key : {"token", "access_token"}) {
        if (auto it = doc.find(key); it != doc.end() && it->is_string() && !it->get<std::string>().empty()) {
          // It goes into a header line as it is.
          if (!headerSafe(it->get<std::string>())) {
            return Errorf("%s %s: the token service's answer holds a token with control characters", req.method,
                          withoutQuery(req.url));
          }
          return it->get<std::string>();
        }
      }
    }
    return Errorf("%s %s: the token service's answer holds no token", req.method, withoutQuery(req.url));
  }

  Reference ref_;
  RemoteOptions opts_;
  // Scheme and registry without a closing slash; paths appended to it begin with one.
  std::string base_;
  bool plainFallback_ = false;
  std::vector<std::string> challenges_;
  AuthConfig auth_;
  // Set by the first bearer challenge and not reset; get() reads it to decide on its retry.
  bool bearer_ = false;
  bool authLoaded_ = false;
  // Guards authorization_, which is read and replaced under it.
  std::mutex mu_;
  std::string authorization_;
};

struct fetchedManifest {
  std::string mediaType;
  std::string raw;
  json doc;
};

Result<fetchedManifest> fetchManifest(session& s, const std::string& identifier) {
  std::string path = "/v2/" + s.ref().Repository + "/manifests/" + identifier;
  ASSIGN_OR_RETURN(auto resp, s.get(path, kManifestAccept));
  auto raw = resp->ReadAll(kMaxManifestSize);
  RETURN_IF_ERROR(raw) << "reading the manifest " << identifier;
  // The hash is taken over the bytes as received, before parsing, because JSON written out again
  // could differ in spacing or key order. A tag gives nothing to compare with.
  if (identifier.starts_with("sha256:")) {
    std::string got = "sha256:" + Sha256Hex(*raw);
    if (got != identifier) return Errorf("manifest digest: %q does not match requested digest: %q", got, identifier);
  }
  fetchedManifest m;
  m.raw = std::move(*raw);
  m.doc = json::parse(m.raw, nullptr, false);
  if (m.doc.is_discarded()) {
    std::size_t i = m.raw.find_first_not_of(" \t\r\n");
    if (i == std::string::npos) return Errorf("unexpected EOF reading the manifest %s", identifier);
    return Errorf("invalid character '%s' looking for beginning of value", std::string(1, m.raw[i]));
  }
  if (!m.doc.is_object()) return Errorf("json: cannot unmarshal %s into a manifest", m.doc.type_name());
  m.mediaType = mediaTypeOf(*resp, m.doc);
  return m;
}

bool isIndex(const std::string& mt) { return mt == kOCIIndexMediaType || mt == kDockerManifestListMediaType; }
bool isImageManifest(const std::string& mt) { return mt == kOCIManifestMediaType || mt == kDockerManifestMediaType; }

// The first entry in index order that satisfies want is taken. For linux/arm64 without a variant,
// an entry linux/arm64/v8 matches.
Result<std::string> selectChild(const json& index, const Platform& want, const std::string& name) {
  auto it = index.find("manifests");
  if (it == index.end() || !it->is_array()) return Error::New("json: cannot unmarshal an index without manifests");
  std::vector<std::string> seen;
  for (const auto& m : *it) {
    // A malformed descriptor ends the search with an error, even if a later entry would have
    // matched.
    ASSIGN_OR_RETURN(auto d, parseDescriptor(m));
    auto p = m.find("platform");
    // Entries without a platform cannot be chosen and are not listed in the final error either.
    if (p == m.end() || !p->is_object()) continue;
    Platform have;
    have.OS = p->value("os", "");
    have.Architecture = p->value("architecture", "");
    have.Variant = p->value("variant", "");
    have.OSVersion = p->value("os.version", "");
    seen.push_back(have.String());
    if (PlatformSatisfies(have, want)) return d.Digest.String();
  }
  std::string list;
  for (const auto& s : seen) list += (list.empty() ? "" : ", ") + s;
  return Errorf("no child with platform %s in index %s (it holds: %s)", want.String(), name, list);
}

Result<std::string> readBlob(session& s, const Descriptor& d, std::int64_t limit) {
  // Refused on the declared size alone, before anything is requested.
  if (d.Size > limit) return Errorf("blob %s is %d bytes, more than the %d bytes read for it", d.Digest.String(), d.Size, limit);
  std::string path = "/v2/" + s.ref().Repository + "/blobs/" + d.Digest.String();
  ASSIGN_OR_RETURN(auto resp, s.get(path));
  auto data = resp->ReadAll(static_cast<std::size_t>(d.Size));
  if (!data.ok()) return SizeError(d.Size + 1, d.Size);
  // Catches a body that ends early, such as 90 bytes of a declared 100, with a clearer error than
  // a digest mismatch would give.
  if (static_cast<std::int64_t>(data->size()) != d.Size) {
    return SizeError(static_cast<std::int64_t>(data->size()), d.Size);
  }
  std::string got = "sha256:" + Sha256Hex(*data);
  if (got != d.Digest.String()) return ChecksumError(d.Size, got, d.Digest.String());
  return data;
}

// Holds a share of the session, so a layer stays usable after its image is gone. Each call of
// Uncompressed() makes its own request.
class remoteLayer final : public Layer {
 public:
  remoteLayer(std::shared_ptr<session> s, Descriptor d, std::optional<Hash> diffID)
      : s_(std::move(s)), d_(std::move(d)), diffID_(std::move(diffID)) {}

  Result<Hash> DiffID() const override {
    if (!diffID_) return Error::New("the image configuration declares no diff ID for this layer");
    return *diffID_;
  }

  Result<std::unique_ptr<LayerReader>> Uncompressed() const override {
    std::string path = "/v2/" + s_->ref().Repository + "/blobs/" + d_.Digest.String();
    ASSIGN_OR_RETURN(auto resp, s_->get(path));
    std::string cl = resp->Header("content-length");
    // An answer without the header is let through; the declared size still goes to the verifying
    // reader.
    if (!cl.empty() && cl != std::to_string(d_.Size)) {
      return Errorf("GET %s: Content-Length header %s does not match expected size %d", path, cl, d_.Size);
    }
    // Shared, so that the lambda below keeps the answer open after this method has returned.
    std::shared_ptr<HTTPResponse> body(std::move(resp));
    // The first bytes tell the compression, whatever the media type says.
    auto head = std::make_shared<std::string>();
    char buf[4];
    // A read may return fewer bytes than asked for, so it is repeated until 4 are there or the
    // body ends; a shorter blob leaves a shorter head.
    while (head->size() < 4) {
      ASSIGN_OR_RETURN(auto r, body->Read(buf, 4 - head->size()));
      if (r == 0) break;
      head->append(buf, r);
    }
    Compression c = DetectCompression(*head);
    ReadFn raw = [body, head](char* out, std::size_t n) -> Result<std::size_t> {
      // The bytes used for detection have left the body, so they are given out again first. A
      // caller asking for 2 bytes at a time gets the 4 held ones in two reads, then the rest from
      // the body.
      if (!head->empty()) {
        std::size_t k = std::min(n, head->size());
        std::memcpy(out, head->data(), k);
        head->erase(0, k);
        return k;
      }
      return body->Read(out, n);
    };
    return NewVerifyingLayerReader(std::move(raw), d_.Size, c, d_.Digest, diffID_);
  }

 private:
  std::shared_ptr<session> s_;
  Descriptor d_;
  std::optional<Hash> diffID_;
};

class remoteImage final : public Image {
 public:
  remoteImage(std::shared_ptr<session> s, Manifest m) : s_(std::move(s)), m_(std::move(m)) {}

  Result<std::vector<std::shared_ptr<Layer>>> Layers() const override {
    ASSIGN_OR_RETURN(auto cfg, ConfigFile());
    std::vector<std::shared_ptr<Layer>> out;
    for (std::size_t i = 0; i < m_.Layers.size(); ++i) {
      std::optional<Hash> diffID;
      // Layers and diff IDs are paired by position. With three layers and two diff IDs the third
      // layer has none, and only its DiffID() fails; a diff ID that does not parse is treated the
      // same way.
      if (i < cfg->RootFS.DiffIDs.size()) {
        if (auto h = ParseHash(cfg->RootFS.DiffIDs[i]); h.ok()) diffID = *h;
      }
      out.push_back(std::make_shared<remoteLayer>(s_, m_.Layers[i], diffID));
    }
    return out;
  }

  Result<std::shared_ptr<const ImageConfigFile>> ConfigFile() const override {
    // Held through the download, so callers arriving together wait for one request instead of each
    // making their own.
    std::lock_guard<std::mutex> l(mu_);
    if (cfg_) return cfg_;
    if (!raw_) {
      ASSIGN_OR_RETURN(auto raw, readBlob(*s_, m_.Config, kMaxMetadataFileSize));
      // Kept before parsing, so a configuration that does not parse is not downloaded again; a
      // failed download stores nothing, and the next call retries it.
      raw_ = std::move(raw);
    }
    ASSIGN_OR_RETURN(auto cfg, ParseConfigFile(*raw_));
    cfg_ = cfg;
    return cfg_;
  }

  Result<std::string> RawConfigFile() const override {
    // ConfigFile() must run before the lock is taken here, since it locks mu_ too. Its error
    // counts only if no bytes arrived: a configuration that was read but does not parse is still
    // returned raw.
    if (auto cfg = ConfigFile(); !cfg.ok() && !raw_) return cfg.error();
    std::lock_guard<std::mutex> l(mu_);
    return *raw_;
  }

  Result<Hash> ConfigName() const override { return m_.Config.Digest; }
  Result<Manifest> GetManifest() const override { return m_; }

 private:
  std::shared_ptr<session> s_;
  Manifest m_;
  // Mutable, because the const methods fill the cache on first use.
  mutable std::mutex mu_;
  mutable std::optional<std::string> raw_;
  mutable std::shared_ptr<const ImageConfigFile> cfg_;
};

Result<Manifest> parseImageManifest(const fetchedManifest& f) {
  Manifest m;
  m.MediaType = f.mediaType;
  if (auto sv = f.doc.find("schemaVersion"); sv != f.doc.end() && sv->is_number_integer()) {
    m.SchemaVersion = sv->get<std::int64_t>();
  }
  auto cfg = f.doc.find("config");
  if (cfg == f.doc.end()) return Error::New("json: cannot unmarshal a manifest without a config descriptor");
  ASSIGN_OR_RETURN(auto c, parseDescriptor(*cfg));
  m.Config = c;
  // Missing or null layers mean an image without layers, while a missing config is an error.
  if (auto ls = f.doc.find("layers"); ls != f.doc.end() && !ls->is_null()) {
    if (!ls->is_array()) return Error::New("json: cannot unmarshal the manifest's layers, not a list");
    for (const auto& l : *ls) {
      ASSIGN_OR_RETURN(auto d, parseDescriptor(l));
      m.Layers.push_back(d);
    }
  }
  return m;
}

}  // namespace

Result<std::shared_ptr<Image>> FetchRemoteImage(const Reference& ref, const RemoteOptions& opts) {
  auto s = std::make_shared<session>(ref, opts);
  // Has to come first: it settles the base URL and the authorization that the manifest requests
  // use.
  RETURN_IF_ERROR(s->ping());
  Platform want = opts.platform.value_or(DefaultPlatform());
  std::string identifier = ref.Identifier();
  // An index may point at further indexes; a few levels are followed.
  for (int depth = 0; depth < 4; ++depth) {
    ASSIGN_OR_RETURN(auto f, fetchManifest(*s, identifier));
    // An image manifest is accepted as it is; the wanted platform only chooses among the entries
    // of an index.
    if (isImageManifest(f.mediaType)) {
      auto m = parseImageManifest(f);
      RETURN_IF_ERROR(m);
      return std::shared_ptr<Image>(std::make_shared<remoteImage>(s, std::move(*m)));
    }
    if (!isIndex(f.mediaType)) return Errorf("unsupported MediaType: %q", f.mediaType);
    auto child = selectChild(f.doc, want, ref.Name());
    RETURN_IF_ERROR(child);
    logger::Debug(Sprintf("platform %s of %s is %s", want.String(), ref.Name(), *child));
    // The child is named by digest, so the next fetch is checked against it even when the user
    // gave a tag.
    identifier = *child;
  }
  return Errorf("the index of %s nests more than 4 levels deep", ref.Name());
}

}  // namespace kestrix::artifacts::container
