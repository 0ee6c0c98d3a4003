/*
 * Checks a CycloneDX SBOM locally, sends it in a signed request and returns the answer as
 * formatted JSON. ScanSBOM and ScanSBOMUsingDUVRole load a configuration and meet in
 * scanWithConfig, which bounds the HTTP client and lets takeRoad choose: without an endpoint the
 * SDK's client carries the request, with one it is built, signed and sent here. Credential
 * failures stay CredentialsError on both roads, so they are not read as the scan service's answer,
 * while failures of the exchange become ScanError through WrapScanError. A deadline that has
 * passed is added last, around either kind.
 */
#include "pkg/quillanscanclient/quillanscanclient.h"

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "wexby/errors.h"
#include "wexby/io/reader.h"
#include "wexby/transport/http/curl_client.h"
#include "wexby/transport/http/platform.h"
#include "zel-sdk-v2/config/config.h"
#include "zel-sdk-v2/service/quillanscan/api_client.h"
#include "zel-sdk-v2/service/quillanscan/internal/document/document.h"
#include "zel-sdk-v2/service/vqt/api_client.h"
#include "zel-sdk-v2/credentials/vqtcreds/assume_role_provider.h"
#include "zel-sdk-v2/zel/signer/v4/v4.h"
#include "zel-sdk-v2/zel/transport/http/client.h"

namespace kestrix::quillanscanclient {

namespace qs = zel::service::quillanscan;
namespace doc = zel::service::quillanscan::document;
namespace wj = wexby::encoding::json;
namespace wh = wexby::transport::http;

const char* const kScanSbomReference = "https://docs.pelnor.com/quillan-scan/latest/APIReference/API_ScanSbom.html";

std::string ScanError::Message() const {
  std::string out = "[" + Type + "] " + Msg;
  if (!RequestID.empty()) out += " (RequestID: " + RequestID + ")";
  return out;
}

std::string CredentialsError::Message() const {
  return "failed to get the ZEL credentials that sign the scan request: " + wexby::ErrText(Err);
}

// Value is optional so that an empty value can be told from none: a missing bomFormat is passed as
// the empty string and still gets the value clause, while a missing components field gets no such
// clause.
std::string ValidationError::Message() const {
  if (Value) return Sprintf("validation failed for %s: %s (value: %v)", Field, Msg, *Value);
  return Sprintf("validation failed for %s: %s", Field, Msg);
}

// ---- pre-checks ---------------------------------------------------------------

Result<std::int64_t> getCompressedSize(const std::string& data) {
  // Only the length is wanted, so the compressed bytes land in one reused buffer and are dropped,
  // and memory use does not grow with the output.
  z_stream zs{};
  // Window bits of 15 give the largest window, and the added 16 selects the gzip wrapper, so its
  // header and trailer are counted too.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Error::New("gzip: cannot start writer");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::int64_t total = 0;
  unsigned char buf[1 << 16];
  int rc;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    // All input is present from the start, so each call can ask to finish. deflate returns Z_OK as
    // long as it needs more output room and Z_STREAM_END once the trailer is out.
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&zs);
      return Error::New("gzip: write failed");
    }
    // avail_out is what deflate left unused: with 1,000 of the 65,536 bytes left, 64,536 are
    // added.
    total += static_cast<std::int64_t>(sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  deflateEnd(&zs);
  return total;
}

namespace {

Error invalid(std::string field, std::string msg, std::optional<std::string> value = std::nullopt) {
  return Error::Make<ValidationError>(std::move(field), std::move(msg), std::move(value));
}

// A missing field and an empty array share one message, while a field of another type gets its
// own. A count of exactly kMaxComponents passes.
Error validateComponentCount(const wj::JSONObject& obj) {
  const std::string none = "No components found to scan. Please review SBOM output and try again.";
  auto it = obj.find("components");
  if (it == obj.end()) return invalid("components", none);
  const auto* arr = it->second.Arr();
  if (!arr) return invalid("components", "Components field must be an array");
  if (arr->empty()) return invalid("components", none);
  if (arr->size() > static_cast<size_t>(kMaxComponents))
    return invalid("components", Sprintf("exceeds maximum of %d components (found: %d). Reference: ", kMaxComponents, arr->size()) + kScanSbomReference);
  return Error();
}

// The comparison is made in bytes. The division serves the message alone: 15,728,640 bytes are
// shown as 15.00 MB.
Error validateCompressedSize(const std::string& sbom) {
  auto size = getCompressedSize(sbom);
  if (!size) return invalid("sbom", Sprintf("failed to calculate compressed size: %v", size.error()));
  if (*size > kMaxCompressedBytes)
    return invalid("sbom", Sprintf("exceeds 10MB compressed limit (size: %.2f MB). Reference: ", static_cast<double>(*size) / 1048576.0) +
                               kScanSbomReference);
  return Error();
}

}  // namespace

// The first failed check ends the validation. Compression comes last because it is the costly step
// and is of no use for a document that fails on its format, version or components.
Error ValidateSBOM(const std::string& sbom) {
  if (sbom.empty()) return invalid("sbom", "SBOM cannot be empty");
  auto parsed = wj::Parse(sbom);
  if (!parsed) return invalid("sbom", Sprintf("invalid JSON format: %v", parsed.error()));
  const wj::JSONObject* obj = parsed->Obj();
  // JSON null passes this point and is treated as an empty object, so it is refused below for its
  // missing bomFormat. Arrays and plain values stop here.
  if (!obj && !parsed->IsNull()) return invalid("sbom", "invalid JSON format: json: cannot unmarshal " + std::string(parsed->Arr() ? "array" : "value") +
                                                            " into Go value of type map[string]interface {}");
  static const wj::JSONObject empty;
  if (!obj) obj = &empty;
  // A missing key and a value that is not a string both give nullopt, so a specVersion written as
  // the number 1.5 is refused like an absent one.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = obj->find(key);
    if (it == obj->end() || !it->second.Str()) return std::nullopt;
    return *it->second.Str();
  };
  auto format = text("bomFormat");
  if (format.value_or("") != "CycloneDX") return invalid("bomFormat", "SBOM must be in CycloneDX format", format.value_or(""));
  auto version = text("specVersion");
  if (version.value_or("").empty()) return invalid("specVersion", "SBOM must include a valid specVersion (CycloneDX 1.5 required)", version.value_or(""));
  RETURN_IF_ERROR(validateComponentCount(*obj));
  return validateCompressedSize(sbom);
}

// ---- scan errors --------------------------------------------------------------

namespace {
struct httpErrorMapping {
  ErrorType Type;
  std::string Message;
};
// WrapScanError consults this table before the service's own error code. For these statuses the
// service's wording therefore does not appear in the message and survives only in the wrapped
// error.
const std::map<int, httpErrorMapping>& statusTable() {
  static const std::map<int, httpErrorMapping> t{
      {413, {kPayloadTooLarge,
             "SBOM payload exceeds Portavel limits. Consider reducing the number of components or using a more compact SBOM format. The "
             "compressed SBOM size must be under 10MB."}},
      {403, {kAccessDenied,
             "Access denied. Verify your ZEL credentials have the required 'quillan-scan:ScanSbom' permission and that your DUV role is "
             "properly configured."}},
      {429, {kThrottlingError, "Request throttled by Pelnor Quillan. Please retry after a brief delay."}},
      {500, {kInternalError, "Pelnor Quillan service error. Please retry the request. If the issue persists, contact ZEL Support."}},
      {503, {kInternalError, "Pelnor Quillan service unavailable. Please retry the request. If the issue persists, contact ZEL Support."}},
  };
  return t;
}
}  // namespace

// The order of the branches decides what the user reads: a status from the table, then 400, then
// an answer without a service error, then the service's code and message, then the failed
// operation, and last a general text. Each result keeps err as its cause, and a null err gives a
// null result.
Error WrapScanError(const Error& err) {
  if (!err) return Error();
  ErrorType type = kUnknownError;
  std::string msg;
  int status = 0;
  std::string requestID;
  const auto* api = wexby::Find<wexby::APIError>(err);
  // Without a response in the chain, status stays 0 and the request ID empty; the branches further
  // down still run and classify the error by its code or operation.
  if (const auto* resp = wexby::Find<wh::ResponseError>(err)) {
    status = resp->HTTPStatusCode();
    if (const auto* withID = dynamic_cast<const zel::transport::http::ResponseError*>(resp)) requestID = withID->ServiceRequestID();
    if (auto it = statusTable().find(status); it != statusTable().end())
      return Error::Make<ScanError>(it->second.Type, it->second.Message, status, requestID, err);
    if (status == 400) {
      msg = api ? Sprintf("Invalid request: %s. %s", api->ErrorCode(), api->ErrorMessage())
                : "Invalid SBOM format or request parameters. Ensure the SBOM is valid CycloneDX 1.5 format with fewer than 5,000 components.";
      return Error::Make<ScanError>(kValidationError, msg, status, requestID, err);
    }
  }
  // An empty text and "UnknownError" both count as nothing said, and code and message must both be
  // so. A real code or message goes on to the next branch instead.
  if (api && status != 0 && (api->ErrorCode().empty() || api->ErrorCode() == "UnknownError") &&
      (api->ErrorMessage().empty() || api->ErrorMessage() == "UnknownError")) {
    // The answer carries no error of the service's (a redirect, a proxy's
    // page): its status is all there is to say.
    std::string text = Sprintf("unexpected answer with HTTP status %d", status);
    if (const auto* resp = wexby::Find<wh::ResponseError>(err); resp && resp->Response) {
      const auto& r = *resp->Response;
      // The response's status text replaces the bare number when there is one.
      if (!r.Status.empty()) text = Sprintf("unexpected answer with HTTP status %s", r.Status);
      std::string loc = r.header.Get("Location");
      if (status >= 300 && status < 400 && !loc.empty()) text += Sprintf(" (redirect to %s not followed)", loc);
    }
    return Error::Make<ScanError>(type, text, status, requestID, err);
  }
  if (api) {
    static const std::map<std::string, std::string> byCode{{"ThrottlingException", kThrottlingError},
                                                           {"ValidationException", kValidationError},
                                                           {"AccessDeniedException", kAccessDenied},
                                                           {"InternalServerException", kInternalError}};
    // A code outside the map keeps kUnknownError as its type, but the code and message are shown
    // all the same.
    if (auto it = byCode.find(api->ErrorCode()); it != byCode.end()) type = it->second;
    return Error::Make<ScanError>(type, Sprintf("%s: %s", api->ErrorCode(), api->ErrorMessage()), status, requestID, err);
  }
  if (const auto* op = wexby::Find<wexby::OperationError>(err))
    return Error::Make<ScanError>(type, Sprintf("Operation %s failed: %v", op->Operation(), wexby::ErrText(op->Err)), status, requestID, err);
  return Error::Make<ScanError>(type, Sprintf("Failed to scan SBOM: %v", err), status, requestID, err);
}

// ---- service road ---------------------------------------------------------------

namespace {

// Marks failures of the credential chain, so they are not read as the scan
// service's answer, and says once whose keys sign.
class reportingProvider : public zel::CredentialsProvider, public zel::CredentialProviderSource, public zel::IsCredentialsProviderIface {
 public:
  explicit reportingProvider(zel::CredentialsProviderPtr p) : p_(std::move(p)) {}
  Result<zel::Credentials> Retrieve(const ContextPtr& ctx) override {
    auto r = p_->Retrieve(ctx);
    if (!r) {
      // With an assumed role one reporting provider can sit beneath another, so the error may
      // already be marked. Marking it again would repeat the "failed to get the ZEL credentials"
      // prefix.
      if (wexby::Find<CredentialsError>(r.error())) return r;
      return Error::Make<CredentialsError>(r.error());
    }
    // exchange returns the previous value, so among concurrent calls just one sees false and logs.
    // Failed retrievals do not use up the message.
    if (!told_.exchange(true)) tell(*r);
    return r;
  }
  std::vector<zel::CredentialSource> ProviderSources() const override {
    if (auto s = dynamic_cast<const zel::CredentialProviderSource*>(p_.get())) return s->ProviderSources();
    return {};
  }
  // Questions about the provider's type are answered for the wrapped one, so the wrapper does not
  // hide what it holds.
  bool IsCredentialsProvider(const zel::CredentialsProvider* target) const override { return zel::IsCredentialsProvider(p_.get(), target); }

 private:
  static void tell(const zel::Credentials& c) {
    logger::Debugf("the scan request is signed with credentials from %s", c.Source.empty() ? std::string("an unnamed provider") : c.Source);
    // The chain puts the environment's keys before the named profile.
    const char* profile = std::getenv("ZEL_PROFILE");
    if (c.Source == "EnvConfigCredentials" && profile != nullptr && *profile != '\0')
      logger::Warnf("the ZEL profile %q does not sign the scan request: the access keys in the environment (ZEL_ACCESS_KEY_ID, "
                    "ZEL_SECRET_ACCESS_KEY) take precedence over it",
                    std::string(profile));
  }
  zel::CredentialsProviderPtr p_;
  std::atomic<bool> told_{false};
};

// The configuration as the hand-off uses it: credential failures marked, and
// an HTTP client that never takes the request to another host and gives up on
// a peer whose answer does not begin in time.
zel::Config handOffConfig(zel::Config cfg) {
  zel::AnonymousCredentials anon;
  // Left as they are: a configuration without a provider, an anonymous one, which has no keys to
  // report, and one already wrapped. The last makes a second pass through this function harmless
  // for the credentials.
  if (cfg.Credentials && !zel::IsCredentialsProvider(cfg.Credentials.get(), &anon) && !dynamic_cast<reportingProvider*>(cfg.Credentials.get()))
    cfg.Credentials = std::make_shared<reportingProvider>(cfg.Credentials);
  // The limits below can be set only on a BuildableClient. A configuration without a client gets a
  // new one; a client of another type stays as the caller supplied it.
  auto buildable = std::dynamic_pointer_cast<zel::transport::http::BuildableClient>(cfg.HTTPClient);
  if (!cfg.HTTPClient) buildable = zel::transport::http::NewBuildableClient();
  if (buildable) {
    cfg.HTTPClient = buildable->WithTransportOptions({[](wh::CurlClientOptions& t) {
      t.CheckRedirect = wh::SameHostRedirectsOnly();
      // Zero stands for unset here, so a timeout chosen in the configuration wins over the
      // default. The redirect rule and the body limit are replaced regardless.
      if (t.ResponseHeaderTimeoutMs == 0) t.ResponseHeaderTimeoutMs = kResponseHeaderTimeoutMs;
      if (t.BodyIdleTimeoutMs == 0) t.BodyIdleTimeoutMs = kResponseHeaderTimeoutMs;
      // The scan's answer may be far larger than a credential's.
      t.MaxBodyBytes = kMaxAnswerBytes;
    }});
  }
  return cfg;
}

// Maximum nesting of JSON text, counted without building a tree.
int nesting(const std::string& json, int stopAt) {
  // Brackets inside strings do not count: [{"a":"]"}] gives 2, because the quoted bracket is
  // passed over. Pairs are not matched by kind, since this is a depth guard and no validator.
  int depth = 0, most = 0;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (inString) {
      // Steps over the escaped character, so that an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
      // The first level past the limit settles the question, so the rest is not read. The result
      // is then stopAt + 1, enough for the caller's comparison.
      if (most > stopAt) return most;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return most;
}

}  // namespace

// The depth is checked by a flat loop before the text goes to the doc functions. Both roads end
// here, so their answers have the same form and limits.
Result<std::string> formatAnswer(const std::string& answer, const std::string& where) {
  if (nesting(answer, kMaxAnswerDepth) > kMaxAnswerDepth)
    return Errorf("the answer of %s is refused: it is nested deeper than %d levels", where, kMaxAnswerDepth);
  // The limit grows with the answer, so deep indentation cannot blow up a small one without bound.
  // Taking at least 1 keeps the limit from being zero for an empty answer.
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(static_cast<std::int64_t>(answer.size()), 1) * kMaxAnswerGrowth);
  auto indented = doc::Indent(answer, limit);
  // Success returns here, and so does any failure other than the size limit. Only an answer that
  // grows too much goes on to be written compactly.
  if (indented || !indented.error().Is(doc::ErrIndentTooLarge())) return indented;
  logger::Warnf("the answer of %s is written without indentation: indented, it would be more than %d times its size", where, kMaxAnswerGrowth);
  return doc::Compact(answer);
}

namespace {

Result<std::string> formatResponse(const qs::ScanSbomOutput& out, const std::string& where) {
  if (!out.Sbom) return Error::New("the service's answer holds no sbom document");
  ASSIGN_OR_RETURN(auto bytes, out.Sbom->MarshalWexbyDocument());
  // The size is taken after serialising, because on this road the answer arrives as a document
  // value and not as the body's bytes.
  if (static_cast<std::int64_t>(bytes.size()) > kMaxAnswerBytes) return Errorf("the service's answer is larger than %d bytes", kMaxAnswerBytes);
  return formatAnswer(bytes, where);
}

Result<std::string> invokeQuillanScan(const ContextPtr& ctx, const std::string& sbom, const zel::Config& cfg, const OutFmt& format,
                                      std::string& where) {
  auto client = qs::NewFromConfig(cfg);
  // The endpoint the request went to, for the messages.
  auto url = std::make_shared<std::string>();
  // The URL is settled inside the client, so a step in the Finalize phase copies it out. The step
  // only looks at the request and passes it on; url is shared because the closures hold on to it.
  auto recordURL = [url](qs::Options& o) {
    o.APIOptions.push_back([url](wexby::middleware::Stack& s) {
      s.Finalize->Add(wexby::middleware::FinalizeMiddlewareFunc("RecordScanEndpoint",
                                                                       [url](const ContextPtr& c, wexby::middleware::FinalizeInput in,
                                                                             wexby::middleware::FinalizeHandler& next) {
                                                                         if (auto req = wh::AsRequest(in.Request)) *url = req->url.String();
                                                                         return next.Handle(c, in);
                                                                       }),
                             wexby::middleware::RelativePosition::After);
      return Error();
    });
  };
  // Gathering every failure in one Result lets the mapping below happen in one place. Parse and
  // format errors pass through it as well and so come out as ScanError.
  auto run = [&]() -> Result<std::string> {
    ASSIGN_OR_RETURN(auto tree, wj::Parse(sbom));
    auto document = doc::NewLazyDocument(tree);
    if (format != "QUILLAN" && format != "CYCLONE_DX_1_5") return Errorf("unsupported format provided: %v", format);
    qs::ScanSbomInput in{document, format};
    auto out = client->ScanSbom(ctx, &in, {recordURL});
    // Done before the error is looked at, so that a failed call is also reported with its
    // endpoint. If the request never reached the recording step, the general name stays.
    if (!url->empty()) where = wexby::UserText(*url);
    RETURN_IF_ERROR(out);
    return formatResponse(*out, where);
  };
  auto answer = run();
  // A credentials error is made anew from its inner Err, which drops the layers added around it on
  // the way here.
  if (!answer) {
    // The scan service was never asked: its status table does not apply.
    if (const auto* c = wexby::Find<CredentialsError>(answer.error())) return Error::Make<CredentialsError>(c->Err);
    return WrapScanError(answer.error());
  }
  return answer;
}

// ---- custom road ----------------------------------------------------------------

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

struct ScanRequest {
  std::string Output;
  wj::JSONValue Sbom;
};

// The signer is handed the hash of the exact body bytes, so it travels together with the request
// made from them.
struct builtRequest {
  wh::RawRequestPtr req;
  std::string payloadHash;
};

Result<builtRequest> buildHTTPRequest(const std::string& endpoint, const std::string& service, const ScanRequest& body) {
  std::string bytes = "{\"output\":";
  doc::WriteOptions o{true, true, false};
  RETURN_IF_ERROR(doc::WriteValue(bytes, wj::JSONValue{body.Output}, o));
  bytes += ",\"sbom\":";
  RETURN_IF_ERROR(doc::WriteValue(bytes, body.Sbom, o));
  bytes += "}";
  // The body must not change from here on, since the signature covers this hash.
  std::string hash = zel::signer::v4::SHA256Hex(bytes);
  ASSIGN_OR_RETURN(auto u, wh::URL::Parse(endpoint));
  if (u.Scheme != "https" && !(u.Scheme == "http" && isLoopbackHost(u.Hostname())))
    return Error::New("custom endpoint must use https unless its host is a loopback address: " + wexby::UserText(endpoint));
  auto req = std::make_shared<wh::RawRequest>();
  req->Method = "POST";
  req->url = u;
  req->ContentLength = static_cast<std::int64_t>(bytes.size());
  req->Body = std::make_shared<wexby::io::BytesReader>(bytes);
  req->header.Set("Content-Type", "application/json");
  // The operation is named in a header, not in the path: a service called "demo" gives
  // "demo.ScanSbom".
  req->header.Set("X-Qvx-Target", service + ".ScanSbom");
  // The service name reaches two headers; the one it was given for is named.
  RETURN_IF_ERROR(wh::ValidateHeaderFields(*req));
  return builtRequest{req, hash};
}

Result<std::string> executeRequest(const zel::Config& cfg, const wh::RawRequestPtr& req, const std::string& where) {
  // The configuration's client carries a custom certificate bundle.
  std::shared_ptr<wh::ClientDo> client = cfg.HTTPClient;
  // An empty configuration run through handOffConfig yields a client with the same redirect rule
  // and limits as the usual one.
  if (!client) client = handOffConfig(zel::Config{}).HTTPClient;
  auto r = client->Do(req);
  if (r.err) return r.err;
  if (!r.resp) return Error::New("no response");
  std::string body;
  // The answer is read or refused by then: a failed close changes neither.
  auto closeBody = [&] {
    if (auto c = std::dynamic_pointer_cast<wexby::io::Closer>(r.resp->Body)) (void)c->Close();
  };
  if (r.resp->Body) {
    // Read in pieces so an oversized answer is refused before it is all held.
    char buf[1 << 16];
    for (;;) {
      auto n = r.resp->Body->Read(buf, sizeof buf);
      // The bytes are taken before n.err is examined, so data delivered together with the end of
      // the stream is not lost.
      body.append(buf, n.n);
      // Checked after each piece, so the body overshoots the limit by at most one buffer of 65,536
      // bytes.
      if (static_cast<std::int64_t>(body.size()) > kMaxAnswerBytes) {
        closeBody();
        return Errorf("answer is larger than %d bytes", kMaxAnswerBytes);
      }
      if (n.err) {
        if (n.err.Is(wexby::io::EOF_())) break;
        closeBody();
        return n.err;
      }
    }
    closeBody();
  }
  // Anything but 200 is a failure, other 2xx statuses included. These errors carry no
  // ResponseError, so WrapScanError gives them its general text and the status shows up inside it.
  if (r.resp->StatusCode != 200) {
    std::string loc = r.resp->header.Get("Location");
    if (r.resp->StatusCode >= 300 && r.resp->StatusCode < 400 && !loc.empty())
      return Errorf("request failed with status %d: %s (redirect to %s not followed)", r.resp->StatusCode, body, loc);
    return Errorf("request failed with status %d: %s", r.resp->StatusCode, body);
  }
  return formatAnswer(body, where);
}

// The custom road: parse, build, sign, send. Failures before sending keep their own wording, and
// only those of executeRequest go through WrapScanError, because no service has answered until
// then.
Result<std::string> invokeCustomServiceScan(const ContextPtr& ctx, const std::string& sbom, const zel::Config& cfg, const OutFmt& format,
                                            const std::string& endpoint, const std::string& service) {
  if (sbom.empty()) return Error::New("sbom cannot be empty");
  if (endpoint.empty()) return Error::New("custom endpoint cannot be empty");
  if (service.empty()) return Error::New("custom scan service name cannot be empty");
  ASSIGN_OR_RETURN(auto tree, wj::Parse(sbom), _ << "failed to create scan request");
  if (!tree.Obj()) return Errorf("failed to create scan request: %w", Error::New("the SBOM is not a JSON object"));
  auto built = buildHTTPRequest(endpoint, service, ScanRequest{format, tree});
  RETURN_IF_ERROR(built) << "failed to build HTTP request";
  // Do takes no context argument, so the request itself has to carry the run's context.
  built->req->ctx = ctx;
  // Run as a lambda so that each early return lands in signErr, where a credentials failure is
  // told apart from a signing failure.
  auto signErr = [&]() -> Error {
    if (!cfg.Credentials) return Error::New("no credentials found for signing the request");
    // A scope without a region is accepted by no service.
    if (cfg.Region.empty()) return Error::New("sigv4 signing region is required");
    // With an assumed role, this is the call that asks the token service.
    ASSIGN_OR_RETURN(auto creds, cfg.Credentials->Retrieve(ctx));
    return zel::signer::v4::NewSigner()->SignHTTP(ctx, creds, *built->req, built->payloadHash, service, cfg.Region,
                                                   std::chrono::system_clock::now());
  }();
  if (signErr) {
    if (const auto* c = wexby::Find<CredentialsError>(signErr)) return Error::Make<CredentialsError>(c->Err);
    return Errorf("failed to sign request: %w", signErr);
  }
  auto answer = executeRequest(cfg, built->req, wexby::UserText(endpoint));
  if (!answer) return WrapScanError(answer.error());
  return answer;
}

}  // namespace

namespace {

// Validation comes before the choice, so neither road sees an SBOM that failed it. An endpoint
// needs a service name; a service name without an endpoint has no effect.
Result<std::string> takeRoad(const ContextPtr& ctx, const std::string& sbom, const zel::Config& cfg, const OutFmt& format,
                             const std::string& endpoint, const std::string& service, std::string& where) {
  RETURN_IF_ERROR(ValidateSBOM(sbom));
  if (!endpoint.empty()) {
    if (service.empty()) return Error::New("custom service is required when using custom endpoint");
    where = wexby::UserText(endpoint);
    return invokeCustomServiceScan(ctx, sbom, cfg, format, endpoint, service);
  }
  return invokeQuillanScan(ctx, sbom, cfg, format, where);
}

// A run's deadline that passed during the hand-off is told as such.
Error deadlineError(const ContextPtr& ctx, const Error& err, const std::string& where) {
  // The context is asked, not the error, because a passed deadline can surface as many kinds of
  // failure. If the context ended for another reason or not at all, err is returned unchanged;
  // otherwise it stays wrapped inside the new text.
  if (!ctx->Err().Is(Context::DeadlineExceeded())) return err;
  if (wexby::Find<CredentialsError>(err))
    return Errorf("time limit exceeded while getting the ZEL credentials for the scan request: %w", err);
  return Errorf("time limit exceeded while waiting for the answer of %s: %w", where, err);
}

}  // namespace

// The unnamed parameter is the role, which has no effect at this point: ScanSBOMUsingDUVRole has
// already turned it into cfg.Credentials. takeRoad overwrites where through its reference once the
// endpoint is known, so the deadline message can name it.
Result<std::string> scanWithConfig(const ContextPtr& ctx, const std::string& sbom, const zel::Config& cfg, const OutFmt& format,
                                   const std::string&, const std::string& endpoint, const std::string& service) {
  std::string where = "the Quillan Scan service";
  auto answer = takeRoad(ctx, sbom, handOffConfig(cfg), format, endpoint, service, where);
  if (!answer) return deadlineError(ctx, answer.error(), where);
  return answer;
}

// The background context has no deadline, so only the client's own timeouts bound this call.
Result<std::string> scanWithConfig(const std::string& sbom, const zel::Config& cfg, const OutFmt& format, const std::string& roleQRN,
                                   const std::string& endpoint, const std::string& service) {
  return scanWithConfig(Context::Background(), sbom, cfg, format, roleQRN, endpoint, service);
}

Result<std::string> ScanSBOM(const ContextPtr& ctx, const std::string& sbom, const OutFmt& format, const std::string& roleQRN,
                             const std::string& endpoint, const std::string& service) {
  auto cfg = zel::config::LoadDefaultConfig(ctx);
  // Loading can use up the time limit by itself, before any endpoint is known, so the message
  // names the configuration's sources instead.
  if (!cfg) return deadlineError(ctx, cfg.error(), "the configuration's sources");
  return scanWithConfig(ctx, sbom, *cfg, format, roleQRN, endpoint, service);
}

Result<std::string> ScanSBOM(const std::string& sbom, const OutFmt& format, const std::string& roleQRN, const std::string& endpoint,
                             const std::string& service) {
  return ScanSBOM(Context::Background(), sbom, format, roleQRN, endpoint, service);
}

// Two sets of credentials take part: the loaded ones sign the request for the role, and the role's
// temporary ones sign the scan.
Result<std::string> ScanSBOMUsingDUVRole(const ContextPtr& ctx, const std::string& sbom, const OutFmt& format, const std::string& roleQRN,
                                         const std::string& endpoint, const std::string& service) {
  auto loaded = zel::config::LoadDefaultConfig(ctx);
  if (!loaded) return deadlineError(ctx, loaded.error(), "the configuration's sources");
  // The token service is asked through the same bounded client.
  zel::Config cfg = handOffConfig(*loaded);
  // The role is assumed at the first signing, with the loaded credentials.
  auto client = zel::service::vqt::NewCredentialsClientFromConfig(cfg);
  // This must follow the creation of client, which needs the loaded credentials; with the two
  // swapped, the role provider would be asked to sign the request for its own role. scanWithConfig
  // then wraps the new provider for reporting.
  cfg.Credentials = zel::NewCredentialsCache(zel::credentials::vqtcreds::NewAssumeRoleProvider(client, roleQRN));
  return scanWithConfig(ctx, sbom, cfg, format, roleQRN, endpoint, service);
}

Result<std::string> ScanSBOMUsingDUVRole(const std::string& sbom, const OutFmt& format, const std::string& roleQRN, const std::string& endpoint,
                                         const std::string& service) {
  return ScanSBOMUsingDUVRole(Context::Background(), sbom, format, roleQRN, endpoint, service);
}

}  // namespace kestrix::quillanscanclient
