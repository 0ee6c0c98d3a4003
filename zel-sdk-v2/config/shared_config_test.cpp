/*
 * Checks how profile text turns into records, errors and log lines. Single-key tests parse one
 * in-memory section, while the others write files into a temporary home and load through its
 * context, which covers section naming, merging and source chains as well. Many expected messages
 * are compared in full, so rewording an error in the loader breaks these tests. Files have to be
 * written before the load that should see them.
 */
#include "zel-sdk-v2/config/shared_config.h"

#include <gtest/gtest.h>

#include "zel-sdk-v2/testkit/config_home.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace zel::config {
namespace {

using zel::testkit::ConfigHome;

// Reads the home's default files on each call, so a test may rewrite a file and load again to see
// the new content.
kestrix::Result<SharedConfig> load(ConfigHome& home, const std::string& profile) {
  return LoadSharedConfigProfile(home.Context(), profile);
}

// Parses body as a lone section and skips file handling, merging and chain resolution. The record
// is returned even when a key was rejected, and without err the rejection goes unnoticed.
SharedConfig readSection(const std::string& body, Error* err = nullptr) {
  ini::Sections ss = ini::ParseText("[p]\n" + body, "f");
  SharedConfig c;
  Error e = c.setFromIniSection("p", ss.GetSection("p").first);
  if (err) *err = e;
  return c;
}

TEST(ProfileKeys, Values) {
  // Integers follow C-style prefixes: a leading 0 means octal, so 010 is 8, and 0x10 is 16. The
  // value 100 below is the largest one accepted.
  EXPECT_EQ(readSection("max_attempts = 010\n").RetryMaxAttempts, 8);
  EXPECT_EQ(readSection("max_attempts = 0x10\n").RetryMaxAttempts, 16);
  EXPECT_EQ(readSection("max_attempts = 100\n").RetryMaxAttempts, 100);
  // The outer optional is filled and may be dereferenced; it is the found flag inside that reports
  // zero as unset.
  EXPECT_FALSE(readSection("max_attempts = 0\n").GetRetryMaxAttempts(nullptr)->found);
  EXPECT_EQ(*readSection("duration_seconds = 900\n").RoleDurationSeconds, std::chrono::seconds(900));
  // A bad duration becomes a present zero, whereas a bad max_attempts is an error. A number that
  // is too large is still rejected, as the next test shows.
  EXPECT_EQ(*readSection("duration_seconds = soon\n").RoleDurationSeconds, std::chrono::nanoseconds(0));
  EXPECT_EQ(*readSection("request_min_compression_size_bytes = 10485760\n").RequestMinCompressSizeBytes, 10485760);
  EXPECT_EQ(readSection("use_fips_endpoint = True\n").UseFIPSEndpoint, zel::FIPSEndpointState::Enabled);
  // For this kind of flag, "true" in either case enables and other text disables: "on" gives
  // Disabled, not Unset, and "yes" below gives false.
  EXPECT_EQ(readSection("use_fips_endpoint = on\n").UseFIPSEndpoint, zel::FIPSEndpointState::Disabled);
  EXPECT_EQ(*readSection("k7_use_qrn_region = yes\n").K7UseQRNRegion, false);
  EXPECT_EQ(readSection("request_checksum_calculation = WHEN_REQUIRED\n").RequestChecksumCalculation,
            zel::RequestChecksumCalculation::WhenRequired);
  // An empty defaults_mode falls back to legacy, unlike an empty account_id_endpoint_mode, which
  // is refused. Matching ignores case and stores the lower-case form.
  EXPECT_EQ(readSection("defaults_mode =\n").DefaultsMode.value, "legacy");
  EXPECT_EQ(readSection("defaults_mode = Standard\n").DefaultsMode.value, "standard");
  EXPECT_EQ(readSection("krv_metadata_service_endpoint_mode = ipv6\n").KRVIMDSEndpointMode, imdscfg::EndpointModeState::IPv6);
  // Items are split at commas and trimmed, blank ones are dropped, and the written order is kept
  // because it expresses preference.
  EXPECT_EQ(readSection("auth_scheme_preference =  sigv4a , , sigv4\n").AuthSchemePreference, (std::vector<std::string>{"sigv4a", "sigv4"}));
  EXPECT_EQ(readSection("endpoint_discovery_enabled = maybe\n").EnableEndpointDiscovery, zel::EndpointDiscoveryEnableState::Unset);
}

// Pins the limits and the exact wording. 2147483648 is one more than a 32-bit int can hold, so it
// must be refused before any narrowing could turn it into a negative number. Likewise 10485761 is
// one above its maximum. Case rules vary by key: "True" is refused for disable_request_compression
// though use_fips_endpoint takes it, and "Standard" is refused for retry_mode though defaults_mode
// takes it.
TEST(ProfileKeys, Rejected) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"max_attempts = ten", "failed to load max_attempts from shared config, invalid value max_attempts=ten, expect integer"},
      {"max_attempts = -3", "failed to load max_attempts from shared config, invalid value max_attempts=-3, expect an integer of 0 or more"},
      {"max_attempts = 99999999999", "failed to load max_attempts from shared config, invalid value max_attempts=99999999999, expect an integer of at most 100"},
      {"max_attempts = 2147483648", "failed to load max_attempts from shared config, invalid value max_attempts=2147483648, expect an integer of at most 100"},
      {"duration_seconds = 99999999999",
       "failed to load duration_seconds from shared config, invalid value duration_seconds=99999999999, expect an integer of at most 2147483647"},
      {"request_min_compression_size_bytes = 10485761",
       "failed to load request_min_compression_size_bytes from shared config, invalid range for min request compression size bytes 10485761, must be within 0 and 10485760 inclusively"},
      {"request_min_compression_size_bytes = -1",
       "failed to load request_min_compression_size_bytes from shared config, invalid range for min request compression size bytes -1, must be within 0 and 10485760 inclusively"},
      {"request_min_compression_size_bytes = big",
       "failed to load request_min_compression_size_bytes from shared config, invalid value for min request compression size bytes big, need int64"},
      {"disable_request_compression = True",
       "failed to load disable_request_compression from shared config, invalid value for shared config profile field, disable_request_compression=True, need true or false"},
      {"account_id_endpoint_mode =",
       "failed to load account_id_endpoint_mode from shared config, invalid value for shared config profile field, account_id_endpoint_mode=, must be preferred/required/disabled"},
      {"response_checksum_validation = Never",
       "failed to load response_checksum_validation from shared config, invalid value for shared config profile field, response_checksum_validation=Never, must be when_supported/when_required"},
      {"defaults_mode = fast", "failed to load defaults_mode from shared config, invalid value: fast"},
      {"retry_mode = Standard", "failed to load retry_mode from shared config, unknown RetryMode, Standard"},
      {"krv_metadata_service_endpoint_mode = dual",
       "failed to load krv_metadata_service_endpoint_mode from shared config, unknown KRV IMDS endpoint mode, must be either IPv6 or IPv4"},
  };
  for (const auto& c : cases) {
    Error e;
    readSection(std::string(c.line) + "\n", &e);
    // The input line is added to a failure, since the loop would otherwise not show which case
    // broke.
    EXPECT_EQ(e.Message(), c.want) << c.line;
  }
}

TEST(ProfileKeys, ServicesAndSSO) {
  ConfigHome home;
  // The quotes keep the spaces in the session name, yet it must still find the section my-sso. The
  // indented line nests endpoint_url under sso_oidc, while plain has a simple value with nothing
  // nested.
  home.WriteConfig(
      "[profile dev]\nservices = local\nsso_session = \" my-sso \"\n"
      "[services local]\nsso_oidc =\n  endpoint_url = http://oidc\nplain = x\n"
      "[sso-session my-sso]\nsso_region = r1\n"
      "[profile legacy]\nsso_region = r\nsso_role_name = n\n"
      "[profile mismatch]\nsso_session = full\nsso_region = other\n[sso-session full]\nsso_region = r1\nsso_start_url = https://s\n");
  auto dev = load(home, "dev");
  ASSERT_TRUE(dev.ok()) << dev.error().Message();
  EXPECT_EQ(dev->GetServiceBaseEndpoint(nullptr, "SSO OIDC").value, "http://oidc");
  EXPECT_EQ(dev->GetServiceBaseEndpoint(nullptr, "sso oidc").value, "http://oidc");
  // A service key with no nested settings counts as having no endpoint; it does not make the load
  // fail.
  EXPECT_FALSE(dev->GetServiceBaseEndpoint(nullptr, "plain").found);
  ASSERT_TRUE(dev->SSOSession.has_value());
  EXPECT_EQ(dev->SSOSession->Name, " my-sso ");
  // With a session, only the missing start URL is reported, although account and role are absent
  // too. The legacy profile below has no session, and there a missing sso_account_id is reported
  // as well.
  EXPECT_EQ(dev->validateSSOConfiguration().Message(), "profile \"dev\" is configured to use SSO but is missing required configuration: sso_start_url");
  auto legacy = load(home, "legacy");
  ASSERT_THAT(legacy, IsOk());
  EXPECT_EQ(legacy->validateSSOConfiguration().Message(),
            "profile \"legacy\" is configured to use SSO but is missing required configuration: sso_start_url, sso_account_id");
  auto mismatch = load(home, "mismatch");
  ASSERT_THAT(mismatch, IsOk());
  // The profile says "other" and its session says "r1". The profile may leave the region out, but
  // if it gives one it must agree.
  EXPECT_EQ(mismatch->validateSSOConfiguration().Message(), "sso_region in profile \"mismatch\" must match sso_region in sso-session ");
}

TEST(Profiles, SectionNames) {
  ConfigHome home;
  home.WriteConfig("[dev]\nregion = bare\n[profile dev]\nregion = prefixed\n[only]\nregion = x\n[Default]\nregion = D\n[Profile odd]\nregion = o\n");
  home.WriteCredentials("[profile creds]\nregion = c\n[creds2]\nregion = c2\n[Profile odd2]\nregion = o2\n");
  // Both [dev] and [profile dev] exist, and the prefixed section wins over the bare one.
  EXPECT_EQ(load(home, "dev")->Region, "prefixed");
  EXPECT_THAT(load(home, "only"), ::kestrix::testutil::HasMessage("failed to get shared config profile, only"));
  // [Default] is accepted without a prefix, but it keeps its spelling: only "Default" finds it,
  // not "default".
  EXPECT_THAT(load(home, "default"), ::kestrix::testutil::HasMessage("failed to get shared config profile, default"));
  EXPECT_EQ(load(home, "Default")->Region, "D");
  // The prefix is case-sensitive, so [Profile odd] is not a profile of the config file.
  EXPECT_THAT(load(home, "odd"), ::kestrix::testutil::HasMessage("failed to get shared config profile, odd"));
  // In the credentials file the prefix makes a section unusable. "Profile odd2" doesn't match the
  // lower-case prefix, so there it is an ordinary name, looked up whole.
  EXPECT_THAT(load(home, "creds"), ::kestrix::testutil::HasMessage("failed to get shared config profile, creds"));
  EXPECT_EQ(load(home, "creds2")->Region, "c2");
  EXPECT_EQ(load(home, "Profile odd2")->Region, "o2");
}

TEST(Profiles, MergedKeys) {
  ConfigHome home;
  home.WriteConfig("[profile dev]\nregion = a\nendpoint_url = http://cfg\nzel_access_key_id = CFGKEY\nzel_secret_access_key = cs\nzel_session_token = CFGTOKEN\n");
  home.WriteCredentials("[dev]\nregion = b\nendpoint_url = http://creds\nservices = s\nzel_access_key_id = CREDKEY\nzel_secret_access_key = ks\n");
  auto r = load(home, "dev");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Region, "b");
  // endpoint_url and services count only in the config file; the credentials file sets both here
  // and neither value gets through.
  EXPECT_EQ(r->BaseEndpoint, "http://cfg");
  EXPECT_EQ(r->ServicesSectionName, "");
  EXPECT_EQ(r->Credentials.AccessKeyID, "CREDKEY");
  // Merging goes key by key: the credentials file replaces the key pair but has no token, so the
  // config file's token remains beside the new pair.
  EXPECT_EQ(r->Credentials.SessionToken, "CFGTOKEN");

  // A complete pair in the credentials file clears the config file's partial-key error.
  ConfigHome fixed;
  // Half a key pair is an error on its own, so this load passes only if that error is dropped once
  // the other file supplies both halves.
  fixed.WriteConfig("[profile dev]\nzel_access_key_id = A\n");
  fixed.WriteCredentials("[dev]\nzel_access_key_id = B\nzel_secret_access_key = s\n");
  EXPECT_THAT(load(fixed, "dev"), IsOk());
}

TEST(Profiles, Chains) {
  ConfigHome home;
  home.WriteConfig(
      "[profile self]\nrole_qrn = r-self\nsource_profile = self\nzel_access_key_id = K\nzel_secret_access_key = S\n"
      "[profile mid]\nrole_qrn = r-mid\nsource_profile = keyed\n"
      "[profile keyed]\nzel_access_key_id = K2\nzel_secret_access_key = S2\nrole_qrn = r-keyed\nsource_profile = nowhere\n"
      "[profile login]\nrole_qrn = r-login\nsource_profile = onlylogin\n[profile onlylogin]\nlogin_session = x\n");
  // A profile may name itself as source. Its keys then move to Source, whose role is cleared, and
  // that is what stops the profile from being followed forever.
  auto self = load(home, "self");
  ASSERT_TRUE(self.ok()) << self.error().Message();
  ASSERT_NE(self->Source, nullptr);
  EXPECT_EQ(self->Source->Credentials.AccessKeyID, "K");
  EXPECT_EQ(self->Source->RoleQRN, "");
  EXPECT_EQ(self->Credentials.AccessKeyID, "");

  // The source has static keys, which end the chain: its own role and its link to the undefined
  // profile "nowhere" are not followed, or this load would fail.
  auto mid = load(home, "mid");
  ASSERT_TRUE(mid.ok()) << mid.error().Message();
  EXPECT_EQ(mid->Source->Credentials.AccessKeyID, "K2");

  auto login = load(home, "login");
  ASSERT_FALSE(login.ok());
  // A login_session alone doesn't make a profile usable as a source. The message pairs the role of
  // "login" with the name of its source, and there is no underlying cause to print.
  EXPECT_EQ(login.error().Message(), "failed to load assume role r-login, of profile onlylogin, <nil>");
}

// A chain of n role profiles, p0 through p(n-1), the last one with keys.
std::string roleChain(int n) {
  // The loop writes the n - 1 linking profiles and the return adds the last. For n = 3, p0 points
  // to p1 and p1 to p2, which holds the keys.
  std::string out;
  for (int i = 0; i + 1 < n; ++i)
    out += "[profile p" + std::to_string(i) + "]\nrole_qrn = qrn:zel:iam::1:role/r" + std::to_string(i) + "\nsource_profile = p" +
           std::to_string(i + 1) + "\n";
  return out + "[profile p" + std::to_string(n - 1) + "]\nzel_access_key_id = K\nzel_secret_access_key = S\n";
}

TEST(Profiles, ALongSourceProfileChainIsRefusedNamingTheProfile) {
  ConfigHome home;
  // Exactly at the limit: 100 profiles are still accepted, and they are joined by 99 links, which
  // is the depth counted below.
  home.WriteConfig(roleChain(kMaxSourceProfileChain));
  auto ok = load(home, "p0");
  ASSERT_THAT(ok, IsOk());
  int depth = 0;
  for (const SharedConfig* c = &*ok; c->Source; c = c->Source.get()) ++depth;
  EXPECT_EQ(depth, kMaxSourceProfileChain - 1);

  // One past the limit and far past it must give the same message. The cut at p100 shows that the
  // walk stops at the limit and doesn't run to the end of the chain.
  for (int n : {kMaxSourceProfileChain + 1, 1000}) {
    home.WriteConfig(roleChain(n));
    auto r = load(home, "p0");
    ASSERT_FALSE(r.ok()) << n;
    ASSERT_NE(r.error().As<SourceProfileChainTooLongError>(), nullptr);
    EXPECT_EQ(r.error().Message(), "the source_profile chain of profile \"p0\" is longer than 100 profiles (cut at profile \"p100\")");
  }
}

TEST(Files, DirectoryAsConfigFileFails) {
  ConfigHome home;
  // A directory can't be read as a file, so the load must fail with an error and not treat the
  // path as a missing or empty file.
  auto r = LoadSharedConfigProfile(home.Context(), "default", {[&](LoadSharedConfigOptions& o) { o.ConfigFiles = std::vector<std::string>{home.Dir()}; }});
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().As<SharedConfigLoadError>(), nullptr);
  // rfind with position 0 tests for a prefix. The rest of the message is left open because it
  // depends on the system's error text.
  EXPECT_EQ(r.error().Message().rfind("failed to load shared config file, " + home.Dir() + ", read all: ", 0), 0u);
}

TEST(Files, CredentialsReadableByOthersWarnsOnce) {
  ConfigHome home;
  // Mode 0644 gives group and others read access, which is what triggers the warning.
  home.Write(".zel/credentials", "[default]\nregion = r\n", 0644);
  struct Capture : wexby::logging::Logger {
    std::vector<std::string> lines;
    void Logf(const wexby::logging::Classification& c, const std::string& f, const kestrix::FmtArgs& a) override {
      lines.push_back(c + " " + kestrix::SprintfArgs(f, a));
    }
  };
  // Both loads share this logger, so a repeated warning would show up as a second line.
  auto cap = std::make_shared<Capture>();
  auto opt = [&](LoadSharedConfigOptions& o) { o.PermissionLogger = cap; };
  auto r = LoadSharedConfigProfile(home.Context(), "default", {opt});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Region, "r");
  EXPECT_THAT(LoadSharedConfigProfile(home.Context(), "default", {opt}), IsOk());
  // Two loads, one line: the warning is remembered between calls and not repeated. Both loads
  // still succeed, so the file mode is reported without blocking use.
  ASSERT_EQ(cap->lines.size(), 1u);
  EXPECT_EQ(cap->lines[0].rfind("WARN shared credentials file " + home.Dir() + "/.zel/credentials can be read by other users", 0), 0u);
}

TEST(Files, NotesAreLoggedWhenTheProfileIsUsed) {
  ConfigHome home;
  // The repeated key is deliberate: the later value wins, and the override leaves a note for the
  // logger.
  home.WriteConfig("[profile dev]\nregion = a\nregion = b\n");
  struct Capture : wexby::logging::Logger {
    std::vector<std::string> lines;
    void Logf(const wexby::logging::Classification& c, const std::string& f, const kestrix::FmtArgs& a) override {
      lines.push_back(c + " " + kestrix::SprintfArgs(f, a));
    }
  };
  auto cap = std::make_shared<Capture>();
  // Parser notes go to Logger, whereas the file mode warning in the test above goes to
  // PermissionLogger.
  auto r = LoadSharedConfigProfile(home.Context(), "dev", {[&](LoadSharedConfigOptions& o) { o.Logger = cap; }});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Region, "b");
  ASSERT_EQ(cap->lines.size(), 1u);
  EXPECT_NE(cap->lines[0].find("overriding region value"), std::string::npos);
}

}  // namespace
}  // namespace zel::config
