/*
 * Fetches credentials through a provider and keeps the last result, so the provider is asked just
 * when no usable, unexpired keys are stored. Retrieve tries the stored copy first and otherwise
 * starts or joins a shared refresh, which stores its result before the waiters get it. The stored
 * Expires is already moved by the expiry window, so Expired needs no knowledge of the window.
 * Parsers and text forms for small setting types live here too.
 */
#include "zel-sdk-v2/zel/credentials.h"

#include <tuple>
#include <typeinfo>

#include "internal/common/format.h"
#include "zel-sdk-v2/internal/rand/rand.h"
#include "zel-sdk-v2/internal/sdk/sdk.h"
#include "zel-sdk-v2/zel/config.h"

namespace zel {

// An Expires equal to the current time already counts as expired; without CanExpire the field is
// ignored.
bool Credentials::Expired() const { return CanExpire && !(Expires > internal::sdk::Now()); }

kestrix::Result<Credentials> AnonymousCredentials::Retrieve(const kestrix::ContextPtr&) {
  return kestrix::Error::New("the AnonymousCredentials is not a valid credential provider, and cannot be used to sign ZEL requests with");
}

std::shared_ptr<CredentialsCache> NewCredentialsCache(CredentialsProviderPtr p, const std::vector<std::function<void(CredentialsCacheOptions&)>>& opts) {
  CredentialsCacheOptions o;
  for (const auto& f : opts) f(o);
  // The constructor does not clamp, so it happens here. A negative window would move Expires
  // later, past the real end of the keys.
  if (o.ExpiryWindow.count() < 0) o.ExpiryWindow = std::chrono::nanoseconds(0);
  if (o.ExpiryWindowJitterFrac < 0) o.ExpiryWindowJitterFrac = 0;
  if (o.ExpiryWindowJitterFrac > 1) o.ExpiryWindowJitterFrac = 1;
  return std::make_shared<CredentialsCache>(std::move(p), o);
}

// Credentials lacking either key count as no hit. Expired ones are still returned, since refresh
// hands them to a failure handler, so callers test Expired themselves.
std::shared_ptr<const Credentials> CredentialsCache::hit() const {
  auto c = creds_.load();
  return c && c->HasKeys() ? c : nullptr;
}

kestrix::Result<Credentials> CredentialsCache::Retrieve(const kestrix::ContextPtr& ctx) {
  if (auto c = hit(); c && !c->Expired()) return *c;
  // The constant key puts all callers of this cache in one flight. The deadline applied is that of
  // the caller whose function runs; those who join share its outcome.
  auto ch = sf_.DoChan("", [this, ctx]() -> std::pair<std::any, kestrix::Error> {
    // Another caller's cancellation does not end a shared refresh, but the
    // caller's deadline bounds it: no credential request outlives the run.
    kestrix::ContextPtr rctx = kestrix::Context::WithoutCancel(ctx, true);
    kestrix::CancelFunc stop = [] {};
    if (auto d = ctx->Deadline()) std::tie(rctx, stop) = kestrix::Context::WithDeadline(rctx, *d);
    auto r = refresh(rctx);
    stop();
    if (!r) return {std::any(), r.error()};
    return {std::any(*r), kestrix::Error()};
  });
  auto res = ch->Receive(ctx);
  // No result means ctx ended before the refresh did. The refresh goes on and can still fill the
  // cache.
  if (!res) return kestrix::Error::Make<RequestCanceledError>(ctx->Err());
  if (res->Err) return res->Err;
  return std::any_cast<Credentials>(res->Val);
}

kestrix::Result<Credentials> CredentialsCache::refresh(const kestrix::ContextPtr& ctx) {
  // Looks again, because another refresh may have finished between the check in Retrieve and the
  // start of this one.
  auto prev = hit();
  if (prev && !prev->Expired()) return *prev;
  auto r = provider_->Retrieve(ctx);
  Credentials creds;
  if (!r) {
    Credentials old = prev ? *prev : Credentials{};
    // Starts out as the failure, so a provider without the handler strategy fails, while one with
    // it may supply credentials instead, such as the old ones.
    kestrix::Result<Credentials> handled = r.error();
    if (auto h = dynamic_cast<HandleFailRefreshCredentialsCacheStrategy*>(provider_.get())) handled = h->HandleFailToRefresh(ctx, old, r.error());
    if (!handled) return kestrix::Errorf("failed to refresh cached credentials, %w", handled.error());
    creds = *handled;
  } else {
    creds = *r;
  }
  if (creds.CanExpire && options_.ExpiryWindow.count() > 0) {
    auto rnd = internal::rand::CryptoRandFloat64()();
    if (!rnd) return kestrix::Errorf("failed to get random provider, %w", rnd.error());
    std::chrono::nanoseconds jitter(0);
    if (options_.ExpiryWindowJitterFrac != 0)
      jitter = std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(options_.ExpiryWindow.count()) * (options_.ExpiryWindowJitterFrac * *rnd)));
    // Not positive as long as the random value lies between 0 and 1. With a 300 s window, a
    // fraction of 0.5 and a random 0.5, jitter is 75 s and Expires moves 225 s earlier.
    auto by = jitter - options_.ExpiryWindow;
    if (auto a = dynamic_cast<AdjustExpiresByCredentialsCacheStrategy*>(provider_.get())) {
      auto adj = a->AdjustExpiresBy(creds, by);
      if (!adj) return kestrix::Errorf("failed to adjust credentials expires, %w", adj.error());
      creds = *adj;
    } else {
      creds.Expires += std::chrono::duration_cast<TimePoint::duration>(by);
    }
  }
  // Stored even without keys; hit rejects such an entry, so the next Retrieve asks the provider
  // again.
  creds_.store(std::make_shared<const Credentials>(creds));
  return creds;
}

std::vector<CredentialSource> CredentialsCache::ProviderSources() const {
  if (auto s = dynamic_cast<const CredentialProviderSource*>(provider_.get())) return s->ProviderSources();
  return {};
}

bool CredentialsCache::IsCredentialsProvider(const CredentialsProvider* target) const {
  return zel::IsCredentialsProvider(provider_.get(), target);
}

bool IsCredentialsProvider(const CredentialsProvider* provider, const CredentialsProvider* target) {
  if (!provider || !target) return !provider && !target;
  if (auto w = dynamic_cast<const IsCredentialsProviderIface*>(provider)) return w->IsCredentialsProvider(target);
  // Compares exact dynamic types, so a subclass of the target's class does not match.
  return typeid(*provider) == typeid(*target);
}

std::string ToString(Ternary t) {
  switch (static_cast<int>(t)) {
    case 0: return "unknown";
    case 1: return "false";
    case 2: return "true";
    default: return kestrix::Sprintf("unknown value, %d", static_cast<int>(t));
  }
}

kestrix::Result<RetryMode> ParseRetryMode(const std::string& s) {
  if (s == "standard" || s == "adaptive") return RetryMode(s);
  return kestrix::Error::New("unknown RetryMode, " + s);
}

bool DefaultsMode::SetFromString(const std::string& s) {
  if (s.empty()) {
    value = "legacy";
    return true;
  }
  std::string l = s;
  for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* m : {"auto", "cross-region", "in-region", "legacy", "mobile", "standard"})
    if (l == m) {
      value = m;
      return true;
    }
  value = s;
  return false;
}

}  // namespace zel
