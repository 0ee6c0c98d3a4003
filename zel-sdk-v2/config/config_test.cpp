/*
 * Checks the outcome of a whole load, mostly through a ConfigHome whose env map and written files
 * play the part of the environment and the home directory. A test sets these up, calls Load,
 * possibly with option functions, and compares record fields or the exact error text. Two tests
 * bypass it: one runs a single resolver over hand-made sources, the other calls the auth scheme
 * list splitter directly.
 */
#include "zel-sdk-v2/config/config.h"

#include <gtest/gtest.h>

#include <sstream>

#include "zel-sdk-v2/testkit/config_home.h"
#include "zel-sdk-v2/zel/transport/http/client.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace zel::config {
namespace {

using zel::testkit::ConfigHome;

// Pins the defaults that resolvers store when no source has the setting, so a changed default
// shows up here first.
TEST(Load, EmptyHomeGivesDefaults) {
  ConfigHome home;
  auto r = home.Load();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const zel::Config& c = *r;
  EXPECT_EQ(c.Region, "");
  EXPECT_EQ(c.DefaultsMode_.value, "legacy");
  EXPECT_EQ(c.RequestMinCompressSizeBytes, 10240);
  EXPECT_EQ(c.AccountIDEndpointMode_, "preferred");
  EXPECT_EQ(c.RequestChecksumCalculation_, zel::RequestChecksumCalculation::WhenSupported);
  EXPECT_EQ(c.ResponseChecksumValidation_, zel::ResponseChecksumValidation::WhenSupported);
  EXPECT_EQ(c.RestrictFilePermissions_, "user_read_write");
  EXPECT_FALSE(c.BaseEndpoint.has_value());
  EXPECT_FALSE(c.DisableRequestCompression);
  EXPECT_NE(c.Logger, nullptr);
  // The list holds options, environment and shared configuration in that order. The third source
  // is present even though no file exists, because the tolerant loader still adds one.
  ASSERT_EQ(c.ConfigSources.size(), 3u);
  auto* opts = zel::internal::configsources::SourceAs<LoadOptions>(c.ConfigSources[0]);
  auto* env = zel::internal::configsources::SourceAs<EnvConfig>(c.ConfigSources[1]);
  auto* shared = zel::internal::configsources::SourceAs<SharedConfig>(c.ConfigSources[2]);
  ASSERT_TRUE(opts && env && shared);
  EXPECT_EQ(shared->Profile, "");
  // Nothing else found: the instance role, behind the cache (nothing is fetched yet).
  auto cache = std::dynamic_pointer_cast<zel::CredentialsCache>(c.Credentials);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->ProviderSources(), std::vector<zel::CredentialSource>{20});
}

// No profile is asked for here, so a home directory that does not exist counts the same as one
// without files.
TEST(Load, MissingHomeDirectoryIsNoSharedFiles) {
  ConfigHome home;
  home.env["HOME"] = home.Dir() + "/does-not-exist";
  EXPECT_THAT(home.Load(), IsOk());
}

// ZEL_PROFILE and the SharedConfigProfile option both select the strict loader.
// ZEL_DEFAULT_PROFILE does not, so the same unknown name passes there.
TEST(Load, NamedProfileMustExist) {
  ConfigHome home;
  home.env["ZEL_PROFILE"] = "nosuch";
  auto r = home.Load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "failed to get shared config profile, nosuch");
  // Callers can tell this failure by its type as well as by its text.
  ASSERT_NE(r.error().As<SharedConfigProfileNotExistError>(), nullptr);

  ConfigHome tolerant;
  tolerant.env["ZEL_DEFAULT_PROFILE"] = "nosuch";
  EXPECT_THAT(tolerant.Load(), IsOk());

  ConfigHome byOption;
  auto o = byOption.Load({[](LoadOptions& l) {
    l.SharedConfigProfile = "nosuch";
    return Error();
  }});
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().Message(), "failed to get shared config profile, nosuch");
}

TEST(Load, CredentialsSectionMergesOverConfigSection) {
  ConfigHome home;
  home.WriteConfig("[dev]\nregion = a0\n[profile dev]\nregion = a\nendpoint_url = http://c\n");
  home.WriteCredentials("[dev]\nregion = b\nendpoint_url = http://d\n[profile dev]\nregion = x\n");
  home.env["ZEL_PROFILE"] = "dev";
  auto r = home.Load();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Region, "b");
  ASSERT_TRUE(r->BaseEndpoint.has_value());
  EXPECT_EQ(*r->BaseEndpoint, "http://c");

  // The switch removes only the endpoint; the region from the same profile is still b.
  home.env["ZEL_IGNORE_CONFIGURED_ENDPOINT_URLS"] = "true";
  auto ignored = home.Load();
  ASSERT_THAT(ignored, IsOk());
  EXPECT_EQ(ignored->Region, "b");
  EXPECT_FALSE(ignored->BaseEndpoint.has_value());
}

// Precedence works per setting: the region comes from the environment, while the attempts and mode
// that only the file has are still picked up.
TEST(Load, EnvironmentBeatsProfile) {
  ConfigHome home;
  home.WriteConfig("[default]\nregion = from-file\nmax_attempts = 7\nretry_mode = adaptive\n");
  home.env["ZEL_REGION"] = "from-env";
  auto r = home.Load();
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Region, "from-env");
  EXPECT_EQ(r->RetryMaxAttempts, 7);
  EXPECT_EQ(r->RetryMode_, "adaptive");

  // A retryer factory from the options stops both retry settings.
  auto withRetryer = home.Load({[](LoadOptions& l) {
    // The factory yields a null retryer, yet its presence is enough for resolveRetryer to stop
    // before the file's 7 and adaptive are read.
    l.Retryer = [] { return zel::RetryerPtr(); };
    return Error();
  }});
  ASSERT_THAT(withRetryer, IsOk());
  EXPECT_EQ(withRetryer->RetryMaxAttempts, 0);
  EXPECT_EQ(withRetryer->RetryMode_, "");
}

// Each row breaks the selected profile in one way and fixes the full message. In the role cycle, a
// names b as its source and b names a again, so the error reports role/b of profile a, with <nil>
// where no underlying error exists.
TEST(Load, ProfileErrors) {
  struct Case {
    const char* name;
    std::string config, credentials, profile, want;
  } cases[] = {
      {"partial static credentials", "", "[dev]\nzel_access_key_id = AKID\n", "dev",
       "error fetching config from profile, dev, Error using profile: \n 1, partial credentials found for profile dev\n"
       "2, partial credentials found for profile dev\n"},
      {"partial static credentials in the config file", "[profile dev]\nzel_secret_access_key = s\n", "", "dev",
       "error fetching config from profile, dev, Error using profile: \n 1, partial credentials found for profile profile dev\n"},
      {"role cycle", "[profile a]\nrole_qrn = qrn:role/a\nsource_profile = b\n[profile b]\nrole_qrn = qrn:role/b\nsource_profile = a\n", "",
       "a", "failed to load assume role qrn:role/b, of profile a, <nil>"},
      {"max_attempts not an integer", "[profile dev]\nmax_attempts = ten\n", "", "dev",
       "error fetching config from profile, dev, failed to load max_attempts from shared config, invalid value max_attempts=ten, expect integer"},
      {"missing source profile", "[profile dev]\nrole_qrn = r\nsource_profile = gone\n", "", "dev",
       "failed to load assume role r, of profile gone, failed to get shared config profile, gone"},
      {"role without role_qrn", "[profile dev]\ncredential_source = Environment\n", "", "dev",
       "credential type credential_source requires role_qrn, profile dev"},
      {"two credential types", "[profile dev]\nrole_qrn = r\ncredential_source = Environment\ncredential_process = /bin/true\n", "", "dev",
       "only one credential type may be specified per profile: source profile, credential source, credential process, web identity token"},
      {"unknown sso session", "[profile dev]\nsso_session = corp\n", "", "dev", "failed to find SSO session section, corp"},
  };
  for (const auto& c : cases) {
    // A new home for each row keeps the files of one case from reaching the next.
    ConfigHome home;
    if (!c.config.empty()) home.WriteConfig(c.config);
    if (!c.credentials.empty()) home.WriteCredentials(c.credentials);
    home.env["ZEL_PROFILE"] = c.profile;
    auto r = home.Load();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
  }
}

// The half-set keys are the same as in the first row of ProfileErrors, but here [default] is in
// use, so the [dev] section does not matter.
TEST(Load, PartialKeysInAnUnusedSectionDoNotFail) {
  ConfigHome home;
  home.WriteCredentials("[dev]\nzel_access_key_id = AKID\n[default]\nregion = r\n");
  EXPECT_THAT(home.Load(), IsOk());
}

// Three ways to fail: a bundle with no certificate in it, a path that cannot be opened, and an
// HTTP client that cannot take root certificates.
TEST(Load, CABundle) {
  ConfigHome home;
  home.env["ZEL_CA_BUNDLE"] = home.Write("bundle.pem", "this is not PEM\n");
  auto r = home.Load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "failed to load custom CA bundle PEM file");

  ConfigHome missing;
  missing.env["ZEL_CA_BUNDLE"] = missing.Dir() + "/nope.pem";
  auto m = missing.Load();
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().Message().find("nope.pem"), std::string::npos);

  // Implements the client interface without being a BuildableClient, so the cast in
  // resolveCustomCABundle gives null.
  struct Plain : zel::HTTPClient {
    wexby::transport::http::DoResult Do(const wexby::transport::http::RawRequestPtr&) override { return {}; }
  };
  ConfigHome other;
  auto o = other.Load({[](LoadOptions& l) {
    l.HTTPClient = std::make_shared<Plain>();
    // The client's type is checked before the bundle is read, so the content "x" never comes into
    // play.
    l.CustomCABundle = std::make_shared<std::istringstream>("x");
    return Error();
  }});
  ASSERT_FALSE(o.ok());
  // Only the start is compared, up to the star, because the type name after it depends on how the
  // platform spells a local class.
  EXPECT_EQ(o.error().Message().rfind("unable to add custom RootCAs HTTPClient, has no WithTransportOptions, *", 0), 0u) << o.error().Message();
}

TEST(Load, CABundleBecomesTheOnlyTrustedAuthorities) {
  ConfigHome home;
  home.env["ZEL_CA_BUNDLE"] = std::string(KX_TESTDATA_DIR) + "/ca.pem";
  auto r = home.Load();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto* bc = dynamic_cast<zel::transport::http::BuildableClient*>(r->HTTPClient.get());
  ASSERT_NE(bc, nullptr);
  auto roots = bc->GetTransport().RootCAsPEM;
  ASSERT_TRUE(roots.has_value());
  EXPECT_EQ(roots->rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  // The first header line takes 27 characters, so a search from offset 30 begins behind it.
  // Finding no further header shows that exactly one certificate was written.
  EXPECT_EQ(roots->find("BEGIN CERTIFICATE", 30), std::string::npos);

  // Without a bundle the system's authorities stay in force.
  ConfigHome plain;
  auto p = plain.Load();
  ASSERT_THAT(p, IsOk());
  // resolveCustomCABundle creates a client only when there is a bundle, so the field stays null.
  EXPECT_EQ(p->HTTPClient, nullptr);
}

// The environment holds a bad retry mode as well, so the message tells which of the two steps came
// first.
TEST(Load, FailingOptionEndsBeforeTheEnvironmentIsRead) {
  ConfigHome home;
  home.env["ZEL_RETRY_MODE"] = "bad";
  auto r = home.Load({[](LoadOptions&) { return Error::New("option failed"); }});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "option failed");
}

TEST(Load, EmptyFileListReadsNoFile) {
  ConfigHome home;
  home.WriteConfig("[default]\nregion = r\n");
  auto r = home.Load({[](LoadOptions& l) {
    // A list that is set but empty differs from one left unset: it means no files, and the region
    // r written above is not seen.
    l.SharedConfigFiles = std::vector<std::string>{};
    return Error();
  }});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Region, "");
}

TEST(Load, OversizedSharedFileIsAnErrorNamingIt) {
  ConfigHome home;
  // The filler alone is as long as the limit, and the section line, comment mark and final newline
  // add 13 bytes. It sits in a comment, so size is the only thing wrong with the file.
  std::string path = home.WriteConfig("[default]\n# " + std::string(kMaxSharedFileBytes, 'x') + "\n");
  auto r = home.Load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "failed to load shared config file, " + path + ", read all: file is larger than 1048576 bytes");
}

TEST(Load, StaticCredentials) {
  ConfigHome home;
  home.WriteCredentials("[default]\nzel_access_key_id = FILEKEY\nzel_secret_access_key = s\n");
  auto fromFile = home.Load();
  ASSERT_THAT(fromFile, IsOk());
  ASSERT_NE(fromFile->Credentials, nullptr);
  auto c = fromFile->Credentials->Retrieve(kestrix::Context::Background());
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->AccessKeyID, "FILEKEY");
  EXPECT_EQ(c->Source, "SharedConfigCredentials: " + home.Dir() + "/.zel/credentials");

  // The credentials file is still in place, so the second load shows that environment keys win
  // over it.
  home.env["ZEL_ACCESS_KEY_ID"] = "ENVKEY";
  home.env["ZEL_SECRET_ACCESS_KEY"] = "s2";
  auto fromEnv = home.Load();
  ASSERT_THAT(fromEnv, IsOk());
  EXPECT_EQ(fromEnv->Credentials->Retrieve(kestrix::Context::Background())->AccessKeyID, "ENVKEY");
}

TEST(Load, InterceptorsFromTheLastOptionsSource) {
  auto a = std::make_shared<LoadOptions>();
  auto b = std::make_shared<LoadOptions>();
  b->Interceptors.BeforeExecution.push_back(nullptr);
  zel::Config cfg;
  // Index 22 is resolveInterceptors and has to follow its place in defaultResolvers. A null
  // context will do because that resolver ignores it. The list of a is empty, so a size of 1
  // proves that b was taken, and the null entry is only counted.
  auto r = ResolveZELConfig(nullptr, Configs{a, b}, {defaultResolvers()[22]});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Interceptors.BeforeExecution.size(), 1u);
}

TEST(AuthSchemeList, SplitsTrimsAndDrops) {
  // The text splits into four parts; the blank one is dropped and the others are trimmed. The
  // repeated sigv4 stays, so duplicates are not merged.
  EXPECT_EQ(toAuthSchemePreferenceList(" sigv4a , ,sigv4,sigv4"), (std::vector<std::string>{"sigv4a", "sigv4", "sigv4"}));
  EXPECT_TRUE(toAuthSchemePreferenceList(" , ,").empty());
  EXPECT_TRUE(toAuthSchemePreferenceList("").empty());
}

}  // namespace
}  // namespace zel::config
