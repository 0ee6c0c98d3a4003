/*
 * Checks the certificate scanner in two ways: which listed paths reach its event, and which
 * default directories it derives from a temporary tree. Both tests bind the scanner to a test
 * artifact through Init before calling it, since it reads its file list and platform from there.
 */
#include "internal/analyzers/filescanners/certificates/certificates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"

namespace kestrix::analyzers::filescanners::certificates {
namespace {

using packageCollectors::os::testartifact::NewTestArtifact;
using packageCollectors::os::testartifact::ScopedCapture;
using packageCollectors::os::testartifact::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

FileScanner newScanner() {
  return FileScanner("certificates", {"certificate"}, "Scans the filesystem for expired SSL certificates",
                     {{"/opt", "ssl/certs"}, {"/usr/local", "ssl"}, {"/etc", "ssl"}, {"/var/lib", "certs"}});
}

TEST(Certificates, SelectsByExactExtension) {
  auto a = NewTestArtifact();
  // Near misses sit among the hits: server.PFX differs in case, cert.pem.bak has the extension
  // .bak, and key has none.
  a->SetFileList({"/etc/ssl/certs/ca.pem", "/srv/server.pfx", "/srv/server.PFX", "/srv/cert.pem.bak", "/srv/a.crt",
                  "/srv/b.der", "/srv/c.p7b", "/srv/d.p7m", "/srv/e.p7s", "/srv/f.p12", "/srv/key"});
  auto s = newScanner();
  ASSERT_FALSE(s.Init(*a, FileListView(*a)));
  s.ScanFiles(*Context::Background(), {});
  auto ev = a->Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Topic, "EventNameFoundCertificate");
  EXPECT_THAT(ev[0].Paths, ElementsAre("/etc/ssl/certs/ca.pem", "/srv/server.pfx", "/srv/a.crt", "/srv/b.der",
                                       "/srv/c.p7b", "/srv/d.p7m", "/srv/e.p7s", "/srv/f.p12"));
}

TEST(Certificates, DefaultPathsAreExistingDirectoriesBelowEachPrefix) {
  TempTree t;
  t.MkDir("/opt/acme/ssl/certs");
  // Here Stat finds a file, so the path is rejected and logged; /opt/empty has no ssl/certs at
  // all, and /etc/hosts is no directory to descend into.
  t.Write("/opt/tools/ssl/certs", "not a directory");
  t.MkDir("/opt/empty");
  t.MkDir("/etc/pki/ssl");
  t.Write("/etc/hosts", "");
  auto a = NewTestArtifact(t.Root());
  a->Info().SetPlatform("linux");
  auto s = newScanner();
  ASSERT_FALSE(s.Init(*a, FileListView(*a)));
  ScopedCapture log;
  // Results follow the pattern order, /opt before /etc; /usr/local and /var/lib were not created
  // in the tree and add nothing.
  EXPECT_THAT(s.GetDefaultLocalhostScanFilepaths(), ElementsAre("/opt/acme/ssl/certs", "/etc/pki/ssl"));
  bool loggedFile = false;
  for (const auto& m : log->Messages("DEBUG")) {
    if (m.find("not including certificate scan path /opt/tools/ssl/certs") == 0) loggedFile = true;
  }
  EXPECT_TRUE(loggedFile);
  // The tree is unchanged, so the empty result comes from the platform test alone.
  a->Info().SetPlatform("darwin");
  EXPECT_THAT(s.GetDefaultLocalhostScanFilepaths(), IsEmpty());
}

}  // namespace
}  // namespace kestrix::analyzers::filescanners::certificates
