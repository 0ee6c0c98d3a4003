/*
 * Splits fetching credentials from keeping them: a provider fetches, and the cache is itself a
 * provider that wraps another one. The four small interfaces are optional extras, looked for with
 * dynamic_cast, so a provider takes part by inheriting one and needs no registration. The cached
 * record is const and replaced whole, so a reader gets either the old one or the new one.
 */
#pragma once
// Credentials, their providers and the cache every client of one
// configuration shares (one refresh at a time, waiters share its result).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "wexby/internal/sync/singleflight/atomic_cell.h"
#include "wexby/internal/sync/singleflight/singleflight.h"

namespace zel {

using TimePoint = std::chrono::system_clock::time_point;
using CredentialSource = int;

struct Credentials {
  std::string AccessKeyID, SecretAccessKey, SessionToken, Source;
  bool CanExpire = false;
  TimePoint Expires;
  std::string AccountID;
  bool Expired() const;
  bool HasKeys() const { return !AccessKeyID.empty() && !SecretAccessKey.empty(); }
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual kestrix::Result<Credentials> Retrieve(const kestrix::ContextPtr& ctx) = 0;
};
using CredentialsProviderPtr = std::shared_ptr<CredentialsProvider>;

class HandleFailRefreshCredentialsCacheStrategy {
 public:
  virtual ~HandleFailRefreshCredentialsCacheStrategy() = default;
  // prev is blank when the cache holds no usable keys, and may be expired. Returning credentials
  // makes the refresh succeed, and they then go through the expiry window like fresh ones.
  virtual kestrix::Result<Credentials> HandleFailToRefresh(const kestrix::ContextPtr& ctx, const Credentials& prev, const kestrix::Error& err) = 0;
};
class AdjustExpiresByCredentialsCacheStrategy {
 public:
  virtual ~AdjustExpiresByCredentialsCacheStrategy() = default;
  // d is the jitter minus the window, so normally negative. The returned record replaces c
  // entirely, so fields other than Expires must be carried over.
  virtual kestrix::Result<Credentials> AdjustExpiresBy(const Credentials& c, std::chrono::nanoseconds d) = 0;
};
class CredentialProviderSource {
 public:
  virtual ~CredentialProviderSource() = default;
  virtual std::vector<CredentialSource> ProviderSources() const = 0;
};
class IsCredentialsProviderIface {
 public:
  virtual ~IsCredentialsProviderIface() = default;
  virtual bool IsCredentialsProvider(const CredentialsProvider* target) const = 0;
};

class AnonymousCredentials : public CredentialsProvider {
 public:
  kestrix::Result<Credentials> Retrieve(const kestrix::ContextPtr&) override;
};

// Keys given once, for tests and fixed configurations.
class StaticCredentialsProvider : public CredentialsProvider {
 public:
  explicit StaticCredentialsProvider(Credentials c) : c_(std::move(c)) {}
  // Succeeds even with empty keys; nothing is checked here.
  kestrix::Result<Credentials> Retrieve(const kestrix::ContextPtr&) override { return c_; }

 private:
  Credentials c_;
};

struct CredentialsCacheOptions {
  std::chrono::nanoseconds ExpiryWindow{0};
  // Share of the window that a random draw between 0 and 1 may give back: 0.5 with a 5 minute
  // window makes keys expire 2.5 to 5 minutes early.
  double ExpiryWindowJitterFrac = 0;
};

class CredentialsCache : public CredentialsProvider, public CredentialProviderSource, public IsCredentialsProviderIface {
 public:
  // Takes the options as given; their limits are applied in NewCredentialsCache, so build through
  // that.
  CredentialsCache(CredentialsProviderPtr p, CredentialsCacheOptions o) : provider_(std::move(p)), options_(o) {}
  kestrix::Result<Credentials> Retrieve(const kestrix::ContextPtr& ctx) override;
  // Drops the stored keys, so the next Retrieve has to refresh. A refresh already running still
  // stores its result afterwards.
  void Invalidate() { creds_.store(nullptr); }
  std::vector<CredentialSource> ProviderSources() const override;
  bool IsCredentialsProvider(const CredentialsProvider* target) const override;
  const CredentialsProviderPtr& Provider() const { return provider_; }

 private:
  kestrix::Result<Credentials> refresh(const kestrix::ContextPtr& ctx);
  std::shared_ptr<const Credentials> hit() const;

  CredentialsProviderPtr provider_;
  CredentialsCacheOptions options_;
  wexby::singleflight::AtomicCell<Credentials> creds_;
  wexby::singleflight::Group sf_;
};

std::shared_ptr<CredentialsCache> NewCredentialsCache(CredentialsProviderPtr p, const std::vector<std::function<void(CredentialsCacheOptions&)>>& opts = {});

// Whether provider (or the one a wrapper holds) is of target's kind.
bool IsCredentialsProvider(const CredentialsProvider* provider, const CredentialsProvider* target);

}  // namespace zel
