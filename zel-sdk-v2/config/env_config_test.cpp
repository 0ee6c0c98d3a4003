/*
 * Checks how NewEnvConfig turns environment variables into an EnvConfig, or into an error with an
 * exact text. The tests go through read, which hands the variables over in a context instead of
 * setting them in the process. One test walks a table of bad values, one checks a record built
 * from many good values, and one covers input that is accepted but counts as not given. The
 * getters are called with a null context throughout.
 */
#include "zel-sdk-v2/config/env_config.h"

#include <gtest/gtest.h>

#include "zel-sdk-v2/internal/sdk/env.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace zel::config {
namespace {

// Takes the map by value so that it can be moved into the context; a caller that passes a const
// map, as the loop in ErrorTexts does, keeps its own copy.
kestrix::Result<EnvConfig> read(std::map<std::string, std::string> env) {
  return NewEnvConfig(zel::internal::sdk::WithEnvironment(kestrix::Context::Background(), std::move(env)));
}

// Whole messages are compared, so a change of wording in the parser fails here. "Standard" and
// "Required" are refused for their capitals, while the Values test shows that some other variables
// ignore case.
TEST(Env, ErrorTexts) {
  struct Case {
    std::map<std::string, std::string> env;
    // The full expected message, also printed on failure to tell which case it was.
    std::string want;
  } cases[] = {
      {{{"ZEL_RETRY_MODE", "Standard"}}, "invalid ZEL_RETRY_MODE value, unknown RetryMode, Standard"},
      {{{"ZEL_USE_FIPS_ENDPOINT", "1"}}, "invalid value for environment variable, ZEL_USE_FIPS_ENDPOINT=1, need true, false"},
      {{{"ZEL_USE_DUALSTACK_ENDPOINT", "yes"}}, "invalid value for environment variable, ZEL_USE_DUALSTACK_ENDPOINT=yes, need true, false"},
      {{{"ZEL_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "10485761"}},
       "invalid range for env var min request compression size bytes \"10485761\", must be within 0 and 10485760 inclusively"},
      {{{"ZEL_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "-1"}},
       "invalid range for env var min request compression size bytes \"-1\", must be within 0 and 10485760 inclusively"},
      {{{"ZEL_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "1e3"}},
       "invalid value for env var, ZEL_REQUEST_MIN_COMPRESSION_SIZE_BYTES=1e3, need int64"},
      {{{"ZEL_DISABLE_REQUEST_COMPRESSION", "yes"}},
       "invalid value for environment variable, ZEL_DISABLE_REQUEST_COMPRESSION=yes, need true or false"},
      {{{"ZEL_DISABLE_REQUEST_COMPRESSION", " true"}},
       "invalid value for environment variable, ZEL_DISABLE_REQUEST_COMPRESSION= true, need true or false"},
      {{{"ZEL_ENABLE_ENDPOINT_DISCOVERY", "on"}},
       "invalid value for environment variable, ZEL_ENABLE_ENDPOINT_DISCOVERY=on, need true, false or auto"},
      {{{"ZEL_KRV_METADATA_SERVICE_ENDPOINT_MODE", "dual"}},
       "invalid value for environment variable, ZEL_KRV_METADATA_SERVICE_ENDPOINT_MODE=dual, unknown KRV IMDS endpoint mode, must be either IPv6 or IPv4"},
      {{{"ZEL_MAX_ATTEMPTS", "ten"}}, "invalid value ZEL_MAX_ATTEMPTS=ten, parsing \"ten\": invalid syntax"},
      // A negative count would retry without end.
      {{{"ZEL_MAX_ATTEMPTS", "-3"}}, "invalid value ZEL_MAX_ATTEMPTS=-3, the number of attempts must not be negative"},
      {{{"ZEL_MAX_ATTEMPTS", "-1"}}, "invalid value ZEL_MAX_ATTEMPTS=-1, the number of attempts must not be negative"},
      // Counts that a 32-bit integer would wrap, or that would retry for hours.
      {{{"ZEL_MAX_ATTEMPTS", "2147483648"}}, "invalid value ZEL_MAX_ATTEMPTS=2147483648, the number of attempts must be at most 100"},
      {{{"ZEL_MAX_ATTEMPTS", "99999999999"}}, "invalid value ZEL_MAX_ATTEMPTS=99999999999, the number of attempts must be at most 100"},
      {{{"ZEL_MAX_ATTEMPTS", "101"}}, "invalid value ZEL_MAX_ATTEMPTS=101, the number of attempts must be at most 100"},
      {{{"ZEL_MAX_ATTEMPTS", "99999999999999999999"}}, "invalid value ZEL_MAX_ATTEMPTS=99999999999999999999, parsing \"99999999999999999999\": value out of range"},
      {{{"ZEL_DEFAULTS_MODE", "fast"}}, "invalid ZEL_DEFAULTS_MODE value: fast"},
      {{{"ZEL_ACCOUNT_ID_ENDPOINT_MODE", "Required"}},
       "invalid value for environment variable, ZEL_ACCOUNT_ID_ENDPOINT_MODE=Required, must be preferred/required/disabled"},
      {{{"ZEL_REQUEST_CHECKSUM_CALCULATION", "always"}},
       "invalid value for environment variable, ZEL_REQUEST_CHECKSUM_CALCULATION=always, must be when_supported/when_required"},
      {{{"ZEL_RESTRICT_FILE_PERMISSIONS", "open"}},
       "invalid value for environment variable, ZEL_RESTRICT_FILE_PERMISSIONS=open, must be user_read_write/unrestricted"},
      // The earlier variable in reading order is the one reported.
      {{{"ZEL_RETRY_MODE", "bad"}, {"ZEL_DISABLE_REQUEST_COMPRESSION", "bad"}},
       "invalid value for environment variable, ZEL_DISABLE_REQUEST_COMPRESSION=bad, need true or false"},
  };
  for (const auto& c : cases) {
    auto r = read(c.env);
    // A case that parses without error ends the whole test here, because the next line needs an
    // error to read.
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

// The inputs are picked for their edges: a blank variable, odd case, stray spaces, a zero size and
// a missing file.
TEST(Env, Values) {
  auto r = read({{"ZEL_ACCESS_KEY", "AK"},
                 {"ZEL_SECRET_KEY", "SK"},
                 {"ZEL_SESSION_TOKEN", "ST"},
                 {"ZEL_REGION", ""},
                 {"ZEL_DEFAULT_REGION", "dr"},
                 {"ZEL_USE_FIPS_ENDPOINT", "TRUE"},
                 {"ZEL_KRV_METADATA_DISABLED", "yes"},
                 {"ZEL_KRV_METADATA_SERVICE_ENDPOINT_MODE", " ipv6 "},
                 {"ZEL_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "0"},
                 {"ZEL_MAX_ATTEMPTS", "7"},
                 {"ZEL_DEFAULTS_MODE", "IN-REGION"},
                 {"ZEL_REQUEST_CHECKSUM_CALCULATION", "WHEN_REQUIRED"},
                 {"ZEL_AUTH_SCHEME_PREFERENCE", " sigv4a, ,sigv4 "},
                 {"ZEL_CA_BUNDLE", "/nonexistent/bundle.pem"},
                 {"ZEL_ENDPOINT_URL_QUILLAN_SCAN", "http://scan"}});
  // Must stop the test on failure, since the record is dereferenced next.
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Refers into r, so it is valid only as long as r lives.
  EnvConfig& e = *r;
  EXPECT_EQ(e.Credentials.AccessKeyID, "AK");
  EXPECT_EQ(e.Credentials.SessionToken, "ST");
  EXPECT_EQ(e.Credentials.Source, "EnvConfigCredentials");
  // ZEL_REGION is set but empty, which counts as absent, so ZEL_DEFAULT_REGION supplies "dr".
  EXPECT_EQ(e.Region, "dr");
  EXPECT_EQ(e.UseFIPSEndpoint, zel::FIPSEndpointState::Enabled);
  // "yes" is no error for this variable and leaves the default state, whereas
  // ZEL_DISABLE_REQUEST_COMPRESSION=yes is refused in ErrorTexts.
  EXPECT_EQ(e.KRVIMDSClientEnableState, imdscfg::ClientEnableState::Default);
  EXPECT_EQ(e.KRVIMDSEndpointMode, imdscfg::EndpointModeState::IPv6);
  auto size = e.getRequestMinCompressSizeBytes(nullptr);
  // Zero is a real size, so found has to tell it apart from a variable that was not given.
  EXPECT_TRUE(size->found);
  EXPECT_EQ(size->value, 0);
  EXPECT_EQ(e.GetRetryMaxAttempts(nullptr)->value, 7);
  EXPECT_EQ(e.DefaultsMode.value, "in-region");
  EXPECT_EQ(e.RequestChecksumCalculation, zel::RequestChecksumCalculation::WhenRequired);
  // The text splits at the commas into three parts; spaces are trimmed, the blank middle part is
  // dropped, and the order of the other two is kept.
  EXPECT_EQ(e.AuthSchemePreference, (std::vector<std::string>{"sigv4a", "sigv4"}));
  // The bad path did not make NewEnvConfig fail; the error appears only when the bundle is asked
  // for.
  auto bundle = e.getCustomCABundle(nullptr);
  EXPECT_FALSE(bundle->found);
  EXPECT_TRUE(bundle->err);
  // The service ID is matched to the variable's suffix in upper case with the space as an
  // underscore: "Quillan scan" finds QUILLAN_SCAN.
  EXPECT_EQ(e.GetServiceBaseEndpoint(nullptr, "Quillan scan").value, "http://scan");
}

// An access key without its secret gives no credentials at all, and the session token is dropped
// along with it.
TEST(Env, PartialKeysAreDropped) {
  auto r = read({{"ZEL_ACCESS_KEY_ID", "AK"}, {"ZEL_SESSION_TOKEN", "ST"}});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->Credentials.AccessKeyID, "");
  EXPECT_EQ(r->Credentials.SessionToken, "");
  // Zero attempts and a list with only a comma both parse, but the getters report them as not
  // found, so a lookup would go on to the next source.
  auto zero = read({{"ZEL_MAX_ATTEMPTS", "0"}, {"ZEL_AUTH_SCHEME_PREFERENCE", ","}});
  ASSERT_THAT(zero, IsOk());
  EXPECT_FALSE(zero->GetRetryMaxAttempts(nullptr)->found);
  EXPECT_FALSE(zero->getAuthSchemePreference(nullptr)->found);
}

}  // namespace
}  // namespace zel::config
