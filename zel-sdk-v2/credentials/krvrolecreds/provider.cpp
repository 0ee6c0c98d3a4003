/*
 * Gets role credentials from the KRV IMDS in two requests: one lists the role names, the next
 * fetches the JSON document of the first role. Retrieve caps the expiry it reports at one hour
 * from now. HandleFailToRefresh and AdjustExpiresBy then work on credentials already obtained, the
 * first to keep them usable when a refresh fails, the second to shift their expiry. Every time
 * comparison uses sdk::Now, so the methods share one clock.
 */
#include "zel-sdk-v2/credentials/krvrolecreds/provider.h"

#include <nlohmann/json.hpp>

#include "internal/common/format.h"
#include "internal/strutils/ascii.h"
#include "wexby/errors.h"
#include "wexby/middleware/logger.h"
#include "wexby/time/time.h"
#include "zel-sdk-v2/internal/rand/rand.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"

namespace zel::credentials::krvrolecreds {

namespace imds = zel::feature::krv::imds;
namespace su = kestrix::strutils;
using kestrix::Errorf;

namespace {

constexpr const char* kRolePath = "/duv/security-credentials/";
// A line of exactly 65536 bytes passes; one byte more is refused.
constexpr std::size_t kMaxLine = 64 * 1024;

class imdsAdapter : public GetMetadataAPIClient {
 public:
  explicit imdsAdapter(imds::ClientPtr c) : c_(std::move(c)) {}
  kestrix::Result<imds::GetMetadataOutput> GetMetadata(const ContextPtr& ctx, const imds::GetMetadataInput& in) override {
    return c_->GetMetadata(ctx, in);
  }

 private:
  imds::ClientPtr c_;
};

// A null body counts as empty text. Otherwise the stream is closed whether or not the read
// succeeded.
kestrix::Result<std::string> readAll(const imds::ReadCloserPtr& body) {
  if (!body) return std::string();
  auto b = wexby::io::ReadAll(*body);
  // The read's outcome is the answer; a failed close adds nothing to it.
  (void)body->Close();
  return b;
}

// Prefers the exact key and falls back to a match that ignores case. obj must be an object, and
// the result points into it.
const nlohmann::json* member(const nlohmann::json& obj, const std::string& name) {
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (su::EqualFold(it.key(), name)) return &*it;
  return nullptr;
}

}  // namespace

std::shared_ptr<GetMetadataAPIClient> FromIMDSClient(imds::ClientPtr c) { return std::make_shared<imdsAdapter>(std::move(c)); }

kestrix::Result<zel::Credentials> Provider::Retrieve(const ContextPtr& ctx) {
  auto list = options_.Client->GetMetadata(ctx, {kRolePath});
  if (!list.ok()) return Errorf("no KRV IMDS role found, %w", list.error());
  auto body = readAll(list->Content);
  if (!body.ok()) return Errorf("failed to read KRV IMDS role, %w", body.error());
  std::vector<std::string> roles;
  std::size_t start = 0;
  const std::string& text = *body;
  // Splits the list at line feeds. For "a\r\nb" the first pass finds the feed at 2, strips the
  // carriage return to store "a" and moves start to 3; the second finds no feed, stores "b" and
  // stops. A final line feed adds no extra entry.
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) return Errorf("failed to read KRV IMDS role, %w", Error::New("bufio.Scanner: token too long"));
    roles.push_back(line);
    // Needed to end the loop: npos + 1 wraps to 0, and the scan would start over from the
    // beginning.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (roles.empty()) return Error::New("unexpected empty KRV IMDS role list");
  // Only the first role is used. The reference points into roles, which must not change from here
  // on.
  const std::string& role = roles.front();

  auto creds = options_.Client->GetMetadata(ctx, {imds::appendURIPath(kRolePath, role)});
  if (!creds.ok()) return Errorf("failed to get %s KRV IMDS role credentials, %w", role, creds.error());
  auto doc = readAll(creds->Content);
  if (!doc.ok()) return Errorf("failed to decode %s KRV IMDS role credentials, %w", role, doc.error());
  nlohmann::json j = nlohmann::json::parse(*doc, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return Errorf("failed to decode %s KRV IMDS role credentials, %w", role, Error::New("invalid JSON document"));
  // fields and names are linked by index, and the code below reads the fields by number (0 is
  // Expiration, 4 is Code), so a change of order has to be made in all these places. Missing or
  // null members leave an empty string.
  std::string fields[6];
  const char* names[6] = {"Expiration", "AccessKeyID", "SecretAccessKey", "Token", "Code", "Message"};
  for (int i = 0; i < 6; ++i) {
    const auto* m = member(j, names[i]);
    if (!m || m->is_null()) continue;
    if (!m->is_string()) return Errorf("failed to decode %s KRV IMDS role credentials, %w", role, Errorf("json: %s is not a string", names[i]));
    fields[i] = m->get<std::string>();
  }
  // Stays at the clock's epoch if the document has no Expiration.
  zel::TimePoint expires{};
  if (!fields[0].empty()) {
    auto t = wexby::time::ParseDateTime(fields[0]);
    if (!t.ok()) return Errorf("failed to decode %s KRV IMDS role credentials, %w", role, t.error());
    expires = zel::TimePoint(std::chrono::duration_cast<zel::TimePoint::duration>(t->time_since_epoch()));
  }
  // An error can arrive inside a well-formed document, so the Code decides, in any letter case. A
  // missing Code is an empty string and fails too.
  if (!su::EqualFold(fields[4], "Success"))
    return Errorf("failed to get %s KRV IMDS role credentials, %w", role, Error::Make<wexby::GenericAPIError>(fields[4], fields[5]));
  zel::Credentials c;
  c.AccessKeyID = fields[1];
  c.SecretAccessKey = fields[2];
  c.SessionToken = fields[3];
  c.Source = "KRVRoleProvider";
  c.CanExpire = true;
  c.Expires = expires;
  // Limits how long the credentials count as valid: an expiry six hours away becomes one hour from
  // now, while one 20 minutes away is kept.
  auto cap = zel::internal::sdk::Now() + std::chrono::hours(1);
  if (c.Expires > cap) c.Expires = cap;
  return c;
}

std::vector<zel::CredentialSource> Provider::ProviderSources() const {
  return options_.CredentialSources ? *options_.CredentialSources : std::vector<zel::CredentialSource>{20};
}

// Called with the last credentials and the refresh error. Credentials that cannot expire give the
// error back; those with more than five minutes left are returned unchanged; the rest get a new,
// later expiry.
kestrix::Result<zel::Credentials> Provider::HandleFailToRefresh(const ContextPtr& ctx, const zel::Credentials& prev, const Error& err) {
  if (!prev.CanExpire) return err;
  auto now = zel::internal::sdk::Now();
  if (prev.Expires > now + std::chrono::minutes(5)) return prev;
  auto r = zel::internal::rand::CryptoRandFloat64()();
  if (!r.ok()) return Errorf("failed to get random float, %w", r.error());
  // Adds a random share of ten minutes to a base of five, so a draw of 0.5 gives ten minutes. The
  // random part keeps many processes from retrying at the same moment.
  auto ext = std::chrono::minutes(5) + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::minutes(10) * *r);
  zel::Credentials c = prev;
  // Counted from now and not from the old expiry, so credentials that have already expired become
  // usable again.
  c.Expires = now + ext;
  wexby::middleware::GetLogger(ctx)->Log(
      wexby::logging::Warn,
      "Attempting credential expiration extension due to a credential service availability issue. A refresh of these credentials will be attempted again in %v minutes.",
      static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::minutes>(ext).count()));
  return c;
}

kestrix::Result<zel::Credentials> Provider::AdjustExpiresBy(const zel::Credentials& in, std::chrono::nanoseconds d) {
  zel::Credentials c = in;
  // Shifts the expiry only if at least 15 minutes remain. With d at minus ten minutes, 20 minutes
  // left becomes 10, but 14 minutes left stays 14.
  if (c.CanExpire && !(c.Expires < zel::internal::sdk::Now() + std::chrono::minutes(15))) c.Expires += d;
  return c;
}

std::shared_ptr<Provider> New(const std::vector<OptionFunc>& opts) {
  Options o;
  for (const auto& f : opts) f(o);
  // Runs after the options so that the default client is created only when none was supplied.
  // Retrieve uses Client without a null check and depends on this.
  if (!o.Client) o.Client = FromIMDSClient(imds::New({}));
  return std::make_shared<Provider>(std::move(o));
}

}  // namespace zel::credentials::krvrolecreds
