// Certificate files scanned by the built program, as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/analyzers/vulnCollectors/certificates/testcerts.h"
#include "internal/testutil/files.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::vulnCollectors::certificates {
namespace {

using namespace testcerts;  // NOLINT
using ::testing::HasSubstr;
using ::testing::Not;
namespace stdfs = std::filesystem;

// Common start of the property names in the document; certificateComponents cuts it off to keep
// the expected values short.
const std::string kPrefix = "pelnor:quillan:sbom_generator:";

class CertificateRun : public testutil::ProgramRun {
 protected:
  CertificateRun() : ProgramRun("kx-certs-") {}

  // (component name, its properties "name=value") of every certificate
  // component, as a set: two certificates of one file share a name, and the
  // document's order is a matter of the ordering tests.
  std::multiset<std::pair<std::string, std::set<std::string>>> certificateComponents() {
    // Reads what Run wrote, so a test must first run the program with "--outfile out.json".
    std::ifstream in(dir_ / "out.json");
    auto doc = nlohmann::json::parse(in);
    std::multiset<std::pair<std::string, std::set<std::string>>> out;
    for (const auto& c : doc.value("components", nlohmann::json::array())) {
      std::string name = c.value("name", "");
      // Components of other kinds may stand in the document too and are passed over.
      if (!name.starts_with("certificate:")) continue;
      EXPECT_EQ(c.value("type", ""), "file");
      std::set<std::string> props;
      for (const auto& p : c.value("properties", nlohmann::json::array())) {
        // Drops the prefix by length without comparing it:
        // "pelnor:quillan:sbom_generator:source_path" becomes "source_path=tree/valid.pem". A name
        // shorter than the prefix makes substr throw, which fails the test.
        props.insert(p.value("name", "").substr(kPrefix.size()) + "=" + p.value("value", ""));
      }
      out.emplace(name, props);
    }
    return out;
  }
};

// Mixes usable and unusable files in one tree to show that a bad file neither stops the others nor
// changes the exit code.
TEST_F(CertificateRun, ValidExpiredTwoInOneAndUnusableFiles) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto key = ecKey();
  auto valid = makeCert("valid", kPast, kFuture, key);
  auto expired = makeCert("expired", kPast, kExpiry, key);
  const std::string root = (dir_ / "tree").string();
  testutil::WriteFile(root + "/valid.pem", pem(valid));
  testutil::WriteFile(root + "/old.crt", pem(expired));
  // Two certificates back to back in one file, one valid and one expired, must give two components
  // with the same name but different properties.
  testutil::WriteFile(root + "/two.der", der(valid) + der(expired));
  // A private key in a .pem file and a store locked with a password yield no component; they
  // appear in the log alone.
  testutil::WriteFile(root + "/server-key.pem", keyPEM(key));
  testutil::WriteFile(root + "/locked.p12", pkcs12("secret", key, valid, valid));

  ASSERT_EQ(Run("directory --path tree --scanners certificates --outfile out.json"), 0) << Logs();
  // Paths are named as the scan was given them.
  auto path = [&](const char* name) { return std::string("source_path=tree/") + name; };
  const std::string expiredProp = "certificate_finding:QL-CERTIFICATE-001=expired:2020-01-02T00:00:00Z";
  auto got = certificateComponents();
  // Four components from three usable files: one each from valid.pem and old.crt, two from
  // two.der. The expiry mark belongs to a certificate and not to its file, so just one of the
  // two.der entries has it.
  std::multiset<std::pair<std::string, std::set<std::string>>> want = {
      {"certificate:valid.pem", {path("valid.pem")}},
      {"certificate:old.crt", {expiredProp, path("old.crt")}},
      {"certificate:two.der", {path("two.der")}},
      {"certificate:two.der", {expiredProp, path("two.der")}},
  };
  EXPECT_EQ(got, want) << Logs();
  EXPECT_THAT(Logs(), HasSubstr("error inventorying tree/server-key.pem: x509: malformed certificate"));
  EXPECT_THAT(Logs(), HasSubstr("error inventorying tree/locked.p12: pkcs12: decryption password incorrect"));
}

// Debian's bundle of trusted roots: every file is one certificate.
TEST_F(CertificateRun, DebianMozillaBundle) {
  if (IsSkipped() || HasFatalFailure()) return;
  const stdfs::path bundle = "/usr/share/ca-certificates/mozilla";
  if (!stdfs::is_directory(bundle)) GTEST_SKIP() << "needs Debian's ca-certificates (scripts/install-deps.sh)";
  std::multiset<std::string> want;
  for (const auto& e : stdfs::directory_iterator(bundle)) {
    if (e.path().extension() == ".crt") want.insert("certificate:" + e.path().filename().string());
  }
  ASSERT_EQ(Run("directory --path " + bundle.string() + " --scanners certificates --outfile out.json"), 0) << Logs();
  // A file that could not be decoded would also be missing from the names below; this check puts
  // the reason in the failure output.
  EXPECT_THAT(Logs(), Not(HasSubstr("error inventorying")));
  std::multiset<std::string> got;
  // Properties are left out of the comparison, because whether a root has expired depends on the
  // day the test runs.
  for (const auto& [name, props] : certificateComponents()) got.insert(name);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace kestrix::analyzers::vulnCollectors::certificates
