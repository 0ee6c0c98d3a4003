/*
 * Checks the Dockerfile and certificate findings through their public interface, along with the
 * name and time helpers. Small builders make filled findings, which the tests then merge or encode
 * and compare with the expected component names, property order and values. Expiry dates are set
 * relative to the current clock, so the expired and valid cases hold whenever the tests run. Tests
 * that encode make their own reference counters, which keeps the expected numbers independent of
 * each other.
 */
#include "internal/findings/findings.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include "internal/findingFactory/findingFactory.h"
#include "internal/findings/dockerchecks/dockerchecks.h"

namespace kestrix::findings {
namespace {

using namespace std::chrono;
using properties::Prefixed;

// Fills just the three fields that merging reads; the others stay empty.
DockerFindingPtr Docker(const std::string& file, const std::string& id, const std::string& lines) {
  auto d = std::make_shared<dockerchecks::DockerFinding>();
  d->SetFile(file);
  d->SetEnrichmentID(id);
  d->SetLineNumbers(lines);
  return d;
}

TEST(DockerFindingTest, SettersStoreAndReturnTrue) {
  dockerchecks::DockerFinding d;
  bool (dockerchecks::DockerFinding::*setters[])(const std::string&) = {
      &dockerchecks::DockerFinding::SetArgument,     &dockerchecks::DockerFinding::SetEnrichmentID,
      &dockerchecks::DockerFinding::SetFile,         &dockerchecks::DockerFinding::SetInstruction,
      &dockerchecks::DockerFinding::SetLineNumbers,  &dockerchecks::DockerFinding::SetName,
      &dockerchecks::DockerFinding::SetRegex};
  for (auto s : setters) {
    EXPECT_TRUE((d.*s)(""));
    EXPECT_TRUE((d.*s)("v"));
  }
  EXPECT_EQ(d.GetArgument(), "v");
  EXPECT_EQ(d.GetRegex(), "v");
  d.NormalizePath([](const std::string& p) { return p + "!"; });
  EXPECT_EQ(d.GetFile(), "v!");
  EXPECT_EQ(d.GetName(), "v");
}

TEST(DockerFindingTest, MergeAndEncode) {
  auto merged = MergeDockerfindings({Docker("Dockerfile", "D1", "1,2"), Docker("build/Dockerfile", "D2", "3"),
                                     Docker("Dockerfile", "D3", "7")});
  ASSERT_EQ(merged.size(), 2u);
  // Picked by file name, so the checks that follow don't depend on which merged record comes
  // first.
  const MergedDockerfileFinding* top = merged[0]->Filename == "Dockerfile" ? merged[0].get() : merged[1].get();
  const MergedDockerfileFinding* sub = top == merged[0].get() ? merged[1].get() : merged[0].get();
  // Both results of the repeated file land in one record, in input order: D1, then D3.
  EXPECT_EQ(top->Affected, (std::vector<DockerfileFindingLine>{{"D1", "1,2"}, {"D3", "7"}}));
  EXPECT_EQ(sub->Filename, "build/Dockerfile");

  BOMRefCounter counter;
  // Uses up comp-1, so the component below has to take comp-2 from the same counter.
  counter.GenerateNewBOMRef();
  Component c = top->EncodeToCycloneDXComponent(counter, config::Config{});
  EXPECT_EQ(c.BOMRef, "comp-2");
  EXPECT_EQ(c.Type, "file");
  EXPECT_EQ(c.Name, "dockerfile:Dockerfile");
  ASSERT_TRUE(c.Properties);
  EXPECT_EQ(*c.Properties, (std::vector<Property>{{Prefixed("dockerfile_finding:D1"), "affected_lines:1,2"},
                                                 {Prefixed("dockerfile_finding:D3"), "affected_lines:7"}}));
  EXPECT_EQ(sub->EncodeToCycloneDXComponent(counter, config::Config{}).Properties->size(), 1u);
  EXPECT_TRUE(MergeDockerfindings({}).empty());
}

TEST(FormatTimeTest, ZeroPaddedUTC) {
  EXPECT_EQ(FormatTime(sys_days{year{2031} / 7 / 4} + hours{9} + minutes{5}), "2031-07-04T09:05:00Z");
  EXPECT_EQ(FormatTime(sys_days{year{9999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}), "9999-12-31T23:59:59Z");
  EXPECT_EQ(FormatTime(sys_days{year{950} / 1 / 2}), "0950-01-02T00:00:00Z");
  EXPECT_EQ(FormatTime(std::nullopt), "");
}

DistinguishedName Name(std::initializer_list<std::pair<const char*, const char*>> rdns) {
  X509_NAME* n = X509_NAME_new();
  for (const auto& [k, v] : rdns) {
    // The two -1 values mean a length up to the terminator and a place at the end; the 0 starts a
    // new relative name.
    X509_NAME_add_entry_by_txt(n, k, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(v), -1, -1, 0);
  }
  // The result holds its own copy, so the original can be freed right after.
  auto dn = NewDistinguishedName(n);
  X509_NAME_free(n);
  return dn;
}

class CertificateFindingTest : public ::testing::Test {
 protected:
  CertificateFindingPtr Make(system_clock::duration untilExpiry) {
    auto c = findingFactory::NewCertificateFinding("/etc/ssl/certs/ca.pem");
    c->SetEnrichmentID("CERT-1");
    c->SetNotValidBefore(sys_days{year{2020} / 1 / 1});
    // The clock may be finer than whole seconds, so it has to be rounded down explicitly to fit a
    // Time.
    c->SetNotValidAfter(floor<seconds>(system_clock::now() + untilExpiry));
    // Has a comma to be escaped and a two-byte UTF-8 letter to be kept, both checked in the debug
    // output.
    c->SetSubjectName(Name({{"C", "DE"}, {"O", "Acme, Inc."}, {"CN", "caf\xc3\xa9"}}));
    c->SetIssuerName(Name({{"CN", "Root"}}));
    c->SetSignatureAlgorithm("SHA256-RSA");
    return c;
  }
};

TEST_F(CertificateFindingTest, NameAndPath) {
  struct Case {
    std::string path, name;
  } cases[] = {{"/etc/ssl/certs/ca.pem", "certificate:ca.pem"},
               {"certs/x.crt/", "certificate:x.crt"},
               {"", "certificate:."},
               {"//", "certificate:/"}};
  for (const auto& c : cases) {
    auto f = findingFactory::NewCertificateFinding(c.path);
    BOMRefCounter counter;
    EXPECT_EQ(f->EncodeToCycloneDXComponent(counter, config::Config{}).Name, c.name) << c.path;
    EXPECT_EQ(f->GetPath(), c.path);
  }
  auto f = findingFactory::NewCertificateFinding("/a/b.pem");
  // Puts a drive in front after the name was derived, so the name has to stay b.pem while the path
  // changes.
  f->NormalizePath([](const std::string& p) { return "C:" + p; });
  EXPECT_EQ(f->GetPath(), "C:/a/b.pem");
  BOMRefCounter counter;
  Component c = f->EncodeToCycloneDXComponent(counter, config::Config{});
  EXPECT_EQ(c.Name, "certificate:b.pem");
  EXPECT_EQ(*c.Properties, (std::vector<Property>{{Prefixed("source_path"), "C:/a/b.pem"}}));
}

TEST_F(CertificateFindingTest, ExpiredGetsExpiryPropertyFirst) {
  // Two days is far wider than the fraction of a second lost by rounding, so the outcome doesn't
  // hang on timing.
  auto c = Make(-hours{48});
  EXPECT_TRUE(c->GetExpired());
  BOMRefCounter counter;
  Component comp = c->EncodeToCycloneDXComponent(counter, config::Config{});
  EXPECT_EQ(comp.BOMRef, "comp-1");
  EXPECT_EQ(comp.Type, "file");
  ASSERT_EQ(comp.Properties->size(), 2u);
  EXPECT_EQ((*comp.Properties)[0].Name, Prefixed("certificate_finding:CERT-1"));
  EXPECT_EQ((*comp.Properties)[0].Value, "expired:" + FormatTime(c->GetNotValidAfter()));
  EXPECT_EQ((*comp.Properties)[1], (Property{Prefixed("source_path"), "/etc/ssl/certs/ca.pem"}));
}

TEST_F(CertificateFindingTest, ValidHasOnlySourcePathUnlessDebug) {
  auto c = Make(hours{48});
  EXPECT_FALSE(c->GetExpired());
  BOMRefCounter counter;
  EXPECT_EQ(c->EncodeToCycloneDXComponent(counter, config::Config{}).Properties->size(), 1u);
  config::Config debug;
  debug.ShouldIncludeDebugProps = true;
  // Taken by value, since the component it comes from is a temporary that ends with this
  // statement.
  auto props = *c->EncodeToCycloneDXComponent(counter, debug).Properties;
  ASSERT_EQ(props.size(), 6u);
  // Parts come in reverse of the order they were added (C, O, CN), and the comma inside the value
  // is escaped.
  EXPECT_EQ(props[1], (Property{Prefixed("certificate:subject_name"), "CN=caf\xc3\xa9,O=Acme\\, Inc.,C=DE"}));
  EXPECT_EQ(props[2], (Property{Prefixed("certificate:issuer_name"), "CN=Root"}));
  EXPECT_EQ(props[3], (Property{Prefixed("certificate:signature_algorithm"), "SHA256-RSA"}));
  EXPECT_EQ(props[4], (Property{Prefixed("certificate:not_valid_before"), "2020-01-01T00:00:00Z"}));
  // The value depends on when the test runs, so only the name is compared.
  EXPECT_EQ(props[5].Name, Prefixed("certificate:not_valid_after"));
}

TEST_F(CertificateFindingTest, UnsetTimesAreNotExpired) {
  auto c = findingFactory::NewCertificateFinding("/x.pem");
  // Nothing but a path was set, so the missing end date has to read as not expired and the null
  // name as empty text.
  EXPECT_FALSE(c->GetExpired());
  EXPECT_EQ(DistinguishedNameString(c->GetSubjectName()), "");
}

}  // namespace
}  // namespace kestrix::findings
