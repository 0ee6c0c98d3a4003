// Scans under an assumed role, run through the built program against the
// loopback fakes of the token and scanning services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/testutil/files.h"
#include "internal/testutil/programrun.h"
#include "wexby/testkit/fake_server.h"

namespace kestrix::quillanscanclient {
namespace {

using nlohmann::json;
using wexby::testkit::HeaderOf;

// A complete AssumeRole answer. Its key pair must match the second entry of the signature table in
// start(), or the scan request signed with it would not check out.
const char* kRoleAnswer =
    "<AssumeRoleResponse><AssumeRoleResult><AssumedRoleUser><Qrn>qrn:zel:vqt::123456789012:assumed-role/scanner/s</Qrn></AssumedRoleUser>"
    "<Credentials><AccessKeyId>ASIAROLEKEY</AccessKeyId><SecretAccessKey>ROLESECRET</SecretAccessKey><SessionToken>ROLETOKEN</SessionToken>"
    "<Expiration>2031-01-02T03:04:05Z</Expiration></Credentials></AssumeRoleResult>"
    "<ResponseMetadata><RequestId>rid-role</RequestId></ResponseMetadata></AssumeRoleResponse>";

// Gives each test its own home directory, source tree and fake server. A test calls start() before
// scan(), because scan() reads the server's URL.
class RoleScan : public testutil::ProgramRun {
 protected:
  RoleScan() : ProgramRun("kx-role-scan-") {}
  void SetUp() override {
    ProgramRun::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // looked for here.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake services";
    std::filesystem::create_directories(dir_ / "home/.zel");
    std::filesystem::create_directories(dir_ / "tree");
    // ValidateSBOM refuses an SBOM without components, so the tree must hold something to list.
    std::ofstream(dir_ / "tree/requirements.txt") << "flask==2.0.0\nrequests==2.31.0\n";
  }

  // The credential chain makes its token client before the generic endpoint
  // setting is read, so the token service gets its own variable.
  // One fake for both services: the token service's AssumeRole on "/", the
  // scan on "/scan/sbom"; both keys are known to its signature check.
  void start(const json& roleResponse) {
    // The scan route answers with success and an empty list, which leaves the role's answer as the
    // one thing that differs between tests.
    json script = {{"routes", json::array({{{"method", "POST"}, {"path", "/"}, {"action", "AssumeRole"}, {"responses", json::array({roleResponse})}},
                                           {{"method", "POST"},
                                            {"path", "/scan/sbom"},
                                            {"responses", json::array({{{"status", 200}, {"headers", {{"Content-Type", "application/json"}}},
                                                                        {"body", "{\"sbom\":{\"vulnerabilities\":[]}}"}}})}}})},
                   {"sigv4", {{"keys", {{"BASEKEY", "BASESECRET"}, {"ASIAROLEKEY", "ROLESECRET"}}}}}};
    auto s = wexby::testkit::FakeServer::Start(script);
    ASSERT_TRUE(s) << s.error().Message();
    server = std::move(*s);
  }

  int scan(const std::string& config, const std::string& extraArgs, const std::string& profile = "") {
    testutil::WriteFile((dir_ / "home/.zel/config").string(), config);
    // env -i drops the caller's environment: access keys set there would otherwise take precedence
    // over the profile under test.
    std::string env = "env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=" + testutil::ShellQuote((dir_ / "home").string()) +
                      " ZEL_REGION=us-east-1 ZEL_ENDPOINT_URL=" + server->URL() + " ZEL_ENDPOINT_URL_VQT=" + server->URL() + (profile.empty() ? "" : " ZEL_PROFILE=" + profile) + " ";
    return Run("directory --path tree --scan-sbom -o out.json " + extraArgs, env);
  }

  // Null until start() succeeds; the fixture holds it so that the recorded requests can be read
  // after the program has ended.
  std::unique_ptr<wexby::testkit::FakeServer> server;
};

// The size is asserted first because reqs[1] is read below. Exactly two requests also means that
// neither the role nor the scan was asked for twice.
void expectAssumedThenScanned(const std::vector<json>& reqs, const std::string& role) {
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["action"], "AssumeRole");
  EXPECT_EQ(reqs[0]["signature"], "ok");
  EXPECT_NE(HeaderOf(reqs[0], "Authorization").find("Credential=BASEKEY/"), std::string::npos);
  // The role is compared in its percent-encoded form, with ":" as %3A and "/" as %2F.
  EXPECT_EQ(wexby::testkit::FormValue(reqs[0]["body"], "RoleQrn"), role);
  // rfind from position 0 tests the prefix alone; the rest of the session name is left open.
  EXPECT_EQ(wexby::testkit::FormValue(reqs[0]["body"], "RoleSessionName").rfind("zel-sdk-", 0), 0u) << reqs[0]["body"];
  EXPECT_EQ(wexby::testkit::FormValue(reqs[0]["body"], "DurationSeconds"), "900");
  EXPECT_EQ(reqs[1]["path"], "/scan/sbom");
  EXPECT_EQ(reqs[1]["signature"], "ok");
  // Base keys here would mean that the role was assumed but not used for the scan.
  EXPECT_NE(HeaderOf(reqs[1], "Authorization").find("Credential=ASIAROLEKEY/"), std::string::npos) << HeaderOf(reqs[1], "Authorization");
  EXPECT_EQ(HeaderOf(reqs[1], "X-Qvx-Security-Token"), "ROLETOKEN");
}

// The role comes from the configuration file: profile "scan" names the role and takes the keys
// that ask for it from "base". No role option is passed.
TEST_F(RoleScan, ProfileRoleWithSourceProfile) {
  start({{"status", 200}, {"body", kRoleAnswer}});
  int rc = scan("[profile scan]\nrole_qrn = qrn:zel:iam::123456789012:role/scanner\nsource_profile = base\n"
                "[profile base]\nzel_access_key_id = BASEKEY\nzel_secret_access_key = BASESECRET\n",
                "", "scan");
  ASSERT_EQ(rc, 0) << Logs();
  expectAssumedThenScanned(server->Requests(), "qrn%3Azel%3Aiam%3A%3A123456789012%3Arole%2Fscanner");
  // Neither the assumed nor the base secret may show up in what the program logs.
  EXPECT_EQ(Logs().find("ROLESECRET"), std::string::npos);
  EXPECT_EQ(Logs().find("BASESECRET"), std::string::npos);
}

// Here the option names the role and the default profile holds the base keys; the two requests
// must look the same as with a profile role.
TEST_F(RoleScan, DUVRoleOption) {
  start({{"status", 200}, {"body", kRoleAnswer}});
  int rc = scan("[default]\nzel_access_key_id = BASEKEY\nzel_secret_access_key = BASESECRET\n", "--zel-duv-role-qrn qrn:zel:iam::123456789012:role/duv");
  ASSERT_EQ(rc, 0) << Logs();
  expectAssumedThenScanned(server->Requests(), "qrn%3Azel%3Aiam%3A%3A123456789012%3Arole%2Fduv");
}

// Status 200 with an empty body brings no credentials, so the run has to fail before anything is
// sent to the scan route.
TEST_F(RoleScan, EmptyRoleAnswerStopsBeforeTheScan) {
  start({{"status", 200}, {"body", ""}});
  int rc = scan("[default]\nzel_access_key_id = BASEKEY\nzel_secret_access_key = BASESECRET\n", "--zel-duv-role-qrn qrn:zel:iam::1:role/duv");
  EXPECT_EQ(rc, 1) << Logs();
  EXPECT_NE(Logs().find("the answer holds no complete credentials"), std::string::npos) << Logs();
  auto reqs = server->Requests();
  // The number of tries at the token service is left open; what matters is that it was asked and
  // the scan service was not.
  for (const auto& r : reqs) EXPECT_NE(r["path"], "/scan/sbom");
  EXPECT_GE(reqs.size(), 1u);
}

}  // namespace
}  // namespace kestrix::quillanscanclient
