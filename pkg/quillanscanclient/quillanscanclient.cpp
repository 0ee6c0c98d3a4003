#include "pkg/quillanscanclient/quillanscanclient.h"

#include <zlib.h>

#include <chrono>
#include <map>

#include "internal/common/format.h"
#include "wexby/errors.h"
#include "wexby/io/reader.h"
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

std::string ValidationError::Message() const {
  if (Value) return Sprintf("validation failed for %s: %s (value: %v)", Field, Msg, *Value);
  return Sprintf("validation failed for %s: %s", Field, Msg);
}

// ---- pre-checks ---------------------------------------------------------------

Result<std::int64_t> getCompressedSize(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Error::New("gzip: cannot start writer");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::int64_t total = 0;
  unsigned char buf[1 << 16];
  int rc;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&zs);
      return Error::New("gzip: write failed");
    }
    total += static_cast<std::int64_t>(sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  deflateEnd(&zs);
  return total;
}

namespace {

Error invalid(std::string field, std::string msg, std::optional<std::string> value = std::nullopt) {
  return Error::Make<ValidationError>(std::move(field), std::move(msg), std::move(value));
}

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

Error validateCompressedSize(const std::string& sbom) {
  auto size = getCompressedSize(sbom);
  if (!size) return invalid("sbom", Sprintf("failed to calculate compressed size: %v", size.error()));
  if (*size > kMaxCompressedBytes)
    return invalid("sbom", Sprintf("exceeds 10MB compressed limit (size: %.2f MB). Reference: ", static_cast<double>(*size) / 1048576.0) +
                               kScanSbomReference);
  return Error();
}

}  // namespace

Error ValidateSBOM(const std::string& sbom) {
  if (sbom.empty()) return invalid("sbom", "SBOM cannot be empty");
  auto parsed = wj::Parse(sbom);
  if (!parsed) return invalid("sbom", Sprintf("invalid JSON format: %v", parsed.error()));
  const wj::JSONObject* obj = parsed->Obj();
  if (!obj && !parsed->IsNull()) return invalid("sbom", "invalid JSON format: json: cannot unmarshal " + std::string(parsed->Arr() ? "array" : "value") +
                                                            " into Go value of type map[string]interface {}");
  static const wj::JSONObject empty;
  if (!obj) obj = &empty;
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

Error WrapScanError(const Error& err) {
  if (!err) return Error();
  ErrorType type = kUnknownError;
  std::string msg;
  int status = 0;
  std::string requestID;
  const auto* api = wexby::Find<wexby::APIError>(err);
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
  if (api) {
    static const std::map<std::string, std::string> byCode{{"ThrottlingException", kThrottlingError},
                                                           {"ValidationException", kValidationError},
                                                           {"AccessDeniedException", kAccessDenied},
                                                           {"InternalServerException", kInternalError}};
    if (auto it = byCode.find(api->ErrorCode()); it != byCode.end()) type = it->second;
    return Error::Make<ScanError>(type, Sprintf("%s: %s", api->ErrorCode(), api->ErrorMessage()), status, requestID, err);
  }
  if (const auto* op = wexby::Find<wexby::OperationError>(err))
    return Error::Make<ScanError>(type, Sprintf("Operation %s failed: %v", op->Operation(), wexby::ErrText(op->Err)), status, requestID, err);
  return Error::Make<ScanError>(type, Sprintf("Failed to scan SBOM: %v", err), status, requestID, err);
}

// ---- service road ---------------------------------------------------------------

namespace {

Result<std::string> formatResponse(const qs::ScanSbomOutput& out) {
  if (!out.Sbom) return Error::New("the service's answer holds no sbom document");
  ASSIGN_OR_RETURN(auto bytes, out.Sbom->MarshalWexbyDocument());
  if (static_cast<std::int64_t>(bytes.size()) > kMaxAnswerBytes) return Errorf("the service's answer is larger than %d bytes", kMaxAnswerBytes);
  return doc::Indent(bytes);
}

Result<std::string> invokeQuillanScan(const std::string& sbom, const zel::Config& cfg, const OutFmt& format) {
  auto client = qs::NewFromConfig(cfg);
  auto run = [&]() -> Result<std::string> {
    ASSIGN_OR_RETURN(auto tree, wj::Parse(sbom));
    auto document = doc::NewLazyDocument(tree);
    if (format != "QUILLAN" && format != "CYCLONE_DX_1_5") return Errorf("unsupported format provided: %v", format);
    qs::ScanSbomInput in{document, format};
    ASSIGN_OR_RETURN(auto out, client->ScanSbom(Context::Background(), &in));
    return formatResponse(out);
  };
  auto answer = run();
  if (!answer) return WrapScanError(answer.error());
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
  std::string hash = zel::signer::v4::SHA256Hex(bytes);
  auto u = wh::URL::Parse(endpoint);
  if (!u) return u.error();
  if (u->Scheme != "https" && !(u->Scheme == "http" && isLoopbackHost(u->Hostname())))
    return Error::New("custom endpoint must use https unless its host is a loopback address: " + endpoint);
  auto req = std::make_shared<wh::RawRequest>();
  req->Method = "POST";
  req->url = *u;
  req->ContentLength = static_cast<std::int64_t>(bytes.size());
  req->Body = std::make_shared<wexby::io::BytesReader>(bytes);
  req->header.Set("Content-Type", "application/json");
  req->header.Set("X-Qvx-Target", service + ".ScanSbom");
  return builtRequest{req, hash};
}

Result<std::string> executeRequest(const wh::RawRequestPtr& req) {
  auto client = zel::transport::http::NewBuildableClient();
  auto r = client->Do(req);
  if (r.err) return r.err;
  if (!r.resp) return Error::New("no response");
  std::string body;
  auto closeBody = [&] {
    if (auto c = std::dynamic_pointer_cast<wexby::io::Closer>(r.resp->Body)) c->Close();
  };
  if (r.resp->Body) {
    // Read in pieces so an oversized answer is refused before it is all held.
    char buf[1 << 16];
    for (;;) {
      auto n = r.resp->Body->Read(buf, sizeof buf);
      body.append(buf, n.n);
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
  if (r.resp->StatusCode != 200) return Errorf("request failed with status %d: %s", r.resp->StatusCode, body);
  return doc::Indent(body);
}

Result<std::string> invokeCustomServiceScan(const std::string& sbom, const zel::Config& cfg, const OutFmt& format, const std::string& endpoint,
                                            const std::string& service) {
  if (sbom.empty()) return Error::New("sbom cannot be empty");
  if (endpoint.empty()) return Error::New("custom endpoint cannot be empty");
  if (service.empty()) return Error::New("custom scan service name cannot be empty");
  auto tree = wj::Parse(sbom);
  if (!tree) return Errorf("failed to create scan request: %w", tree.error());
  if (!tree->Obj()) return Errorf("failed to create scan request: %w", Error::New("the SBOM is not a JSON object"));
  auto built = buildHTTPRequest(endpoint, service, ScanRequest{format, *tree});
  if (!built) return Errorf("failed to build HTTP request: %w", built.error());
  auto signErr = [&]() -> Error {
    if (!cfg.Credentials) return Error::New("no credentials found for signing the request");
    auto creds = cfg.Credentials->Retrieve(Context::Background());
    if (!creds) return creds.error();
    return zel::signer::v4::NewSigner()->SignHTTP(Context::Background(), *creds, *built->req, built->payloadHash, service, cfg.Region,
                                                   std::chrono::system_clock::now());
  }();
  if (signErr) return Errorf("failed to sign request: %w", signErr);
  auto answer = executeRequest(built->req);
  if (!answer) return WrapScanError(answer.error());
  return answer;
}

}  // namespace

Result<std::string> scanWithConfig(const std::string& sbom, const zel::Config& cfg, const OutFmt& format, const std::string&,
                                   const std::string& endpoint, const std::string& service) {
  RETURN_IF_ERROR(ValidateSBOM(sbom));
  if (!endpoint.empty()) {
    if (service.empty()) return Error::New("custom service is required when using custom endpoint");
    return invokeCustomServiceScan(sbom, cfg, format, endpoint, service);
  }
  return invokeQuillanScan(sbom, cfg, format);
}

Result<std::string> ScanSBOM(const std::string& sbom, const OutFmt& format, const std::string& roleQRN, const std::string& endpoint,
                             const std::string& service) {
  ASSIGN_OR_RETURN(auto cfg, zel::config::LoadDefaultConfig(Context::Background()));
  return scanWithConfig(sbom, cfg, format, roleQRN, endpoint, service);
}

Result<std::string> ScanSBOMUsingDUVRole(const std::string& sbom, const OutFmt& format, const std::string& roleQRN, const std::string& endpoint,
                                         const std::string& service) {
  ASSIGN_OR_RETURN(auto cfg, zel::config::LoadDefaultConfig(Context::Background()));
  // The role is assumed at the first signing, with the loaded credentials.
  auto client = zel::service::vqt::NewCredentialsClientFromConfig(cfg);
  cfg.Credentials = zel::NewCredentialsCache(zel::credentials::vqtcreds::NewAssumeRoleProvider(client, roleQRN));
  return scanWithConfig(sbom, cfg, format, roleQRN, endpoint, service);
}

}  // namespace kestrix::quillanscanclient
