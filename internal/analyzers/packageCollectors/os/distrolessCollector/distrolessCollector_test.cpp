/*
 * Checks the distroless collector against a table of cases, each giving control files, the facts
 * of the target and the findings or log lines expected from them. The helpers build the two
 * repeated parts: facts sets up the operating system, app the expected finding. The table covers
 * field parsing, the choice of namespace, rejected files and the line limit. Its last case goes
 * through the file scanner, so that the choice of files is tested along with the reading.
 */
#include "internal/analyzers/packageCollectors/os/distrolessCollector/distrolessCollector.h"

#include <gtest/gtest.h>

#include "internal/analyzers/filescanners/os/distroless/distroless.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"

namespace kestrix::analyzers::packageCollectors::os::distrolessCollector {
namespace {

using collectortest::ExpectCatalog;
using collectortest::Finding;
using testartifact::TestArtifact;
using Logs = std::vector<std::string>;
// Spelled out here instead of using the collector's own constant, so that a changed property name
// fails the test.
const std::string kKernel = "pelnor:quillan:sbom_generator:kernel_component";
const std::string kDir = "/var/lib/dpkg/status.d/";

// Returns a setup function for a case. It captures by value because it runs after the arguments of
// this call are gone.
auto facts(std::string id, std::string name, std::string codename) {
  return [=](TestArtifact& a) {
    a.Info().SetOSID(id);
    a.Info().SetOSName(name);
    a.Info().SetOSCodename(codename);
    a.Config().ResourceType = 2;
  };
}

// Without props the expected finding has no properties, which is how the cases state that a
// package is not marked as a kernel component.
Finding app(std::string name, std::string version, std::string purl, std::vector<properties::Property> props = {}) {
  return Finding{.Name = std::move(name), .Version = std::move(version), .PURL = std::move(purl),
                 .Properties = std::move(props), .Type = "application"};
}

// Some inputs of the first case are less plain than they look. "two" holds two stanzas: b replaces
// a and 2 replaces 1, but the second stanza names no architecture, so amd64 stays from the first
// and the result is b@2 with arch=amd64. In "spaced" the lower-case "version: 9" is no match, so 3
// is the version, and the finding shows name and version without the blanks that the reader leaves
// on them. "libc6" has CRLF line ends and no architecture, hence noarch.
TEST(DistrolessCollector, Catalog) {
  // Shared by the cases that do not test the namespace; the codename becomes the distro qualifier,
  // which the hardened image, with an empty one, lacks.
  const auto debian = facts("debian", "Debian GNU/Linux", "bookworm");
  // The binary inputs are built with an explicit length because a string made from a plain literal
  // would end at its first NUL. "missing" is listed as a path but not as a file, which provokes
  // the read error. In the line limit case the 70000 characters exceed 65536, so reading stops
  // there, "Version: 2" is not reached and version 1 stands.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "control files of a Debian image",
       .Files = {{kDir + "base-files", "Package: base-files\nStatus: install ok installed\nVersion: 12.4+deb12u5\n"
                                        "Architecture: amd64\nMaintainer: x\n"},
                 {kDir + "tzdata", "Package: tzdata\nVersion: 2024a-0+deb12u1\nArchitecture: all\n"},
                 {kDir + "libc6", "Package: libc6\r\nVersion: 2.36-9+deb12u7\r\n"},
                 {kDir + "epoch", "Package: libgcc-s1\nVersion: 1:12.2.0-14\nArchitecture: amd64\n"},
                 {kDir + "noversion", "Package: netbase\nArchitecture: all\n"},
                 {kDir + "kernel", "Package: linux-image-6.1.0-13-amd64\nVersion: 6.1.55-1\nArchitecture: amd64\n"},
                 {kDir + "two", "Package: a\nVersion: 1\nArchitecture: amd64\n\nPackage: b\nVersion: 2\n"},
                 {kDir + "spaced", "Package:  padded \nversion: 9\nVersion: 3 \n"},
                 {kDir + "bom", "\xEF\xBB\xBFPackage: zlib1g\nVersion: 1:1.2.13.dfsg-1\nArchitecture: amd64\n"}},
       .Want = {app("base-files", "12.4+deb12u5", "pkg:deb/debian/base-files@12.4%2Bdeb12u5?arch=amd64&distro=bookworm"),
                app("tzdata", "2024a-0+deb12u1", "pkg:deb/debian/tzdata@2024a-0%2Bdeb12u1?arch=all&distro=bookworm"),
                app("libc6", "2.36-9+deb12u7", "pkg:deb/debian/libc6@2.36-9%2Bdeb12u7?arch=noarch&distro=bookworm"),
                app("libgcc-s1", "1:12.2.0-14", "pkg:deb/debian/libgcc-s1@1:12.2.0-14?arch=amd64&distro=bookworm"),
                app("netbase", "", "pkg:deb/debian/netbase?arch=all&distro=bookworm"),
                app("linux-image-6.1.0-13-amd64", "6.1.55-1",
                    "pkg:deb/debian/linux-image-6.1.0-13-amd64@6.1.55-1?arch=amd64&distro=bookworm", {{kKernel, "true"}}),
                app("b", "2", "pkg:deb/debian/b@2?arch=amd64&distro=bookworm"),
                app("padded", "3", "pkg:deb/debian/padded@3?arch=noarch&distro=bookworm"),
                app("zlib1g", "1:1.2.13.dfsg-1", "pkg:deb/debian/zlib1g@1:1.2.13.dfsg-1?arch=amd64&distro=bookworm")},
       .Logs = Logs{},
       .Target = debian},
      {.Name = "namespace from the operating system",
       .Files = {{kDir + "a", "Package: a\nVersion: 1\n"}},
       .Want = {app("a", "1", "pkg:deb/ubuntu/a@1?arch=noarch&distro=jammy")},
       .Target = facts("ubuntu", "Ubuntu 22.04.3 LTS", "jammy")},
      {.Name = "hardened image",
       .Files = {{kDir + "a", "Package: a\nVersion: 1\n"}},
       .Want = {app("a", "1", "pkg:deb/dhi/a@1?arch=noarch")},
       .Target = facts("DHI", "Debian GNU/Linux", "")},
      {.Name = "files skipped with a debug line",
       .Files = {{kDir + "gz", std::string("\x1f\x8b\x08\0\0\0\0\0", 8)},
                 {kDir + "nul", std::string("Package: x\0", 11)},
                 {kDir + "noname", "Version: 1\n"}},
       .Paths = {kDir + "gz", kDir + "nul", kDir + "noname", kDir + "missing"},
       .Want = {},
       .Logs = Logs{"D:improper file found by distroless filescanner at " + kDir + "gz",
                    "D:improper file found by distroless filescanner at " + kDir + "nul",
                    "D:no package name found at " + kDir + "noname",
                    "D:failed to read the whole file: " + kDir + "missing, open " + kDir +
                        "missing: no such file or directory"},
       .Target = debian},
      {.Name = "a line over the limit ends the reading",
       .Files = {{kDir + "long", "Package: a\nVersion: 1\nDescription: " + std::string(70000, 'x') + "\nVersion: 2\n"}},
       .Want = {app("a", "1", "pkg:deb/debian/a@1?arch=noarch&distro=bookworm")},
       .Target = debian},
      {.Name = "picked by the scanner on a Debian image",
       .Files = {{kDir + "base", "Package: base\nVersion: 1\n"}, {kDir + "base.md5sums", "abc  /x\n"}},
       .Through = std::make_shared<filescanners::os::distroless::FileScanner>(
           "debian-distroless", std::vector<std::string>{"os", "pkg-scanner"}, "d", kDir),
       .Scanner = "debian-distroless",
       .Want = {app("base", "1", "pkg:deb/debian/base@1?arch=noarch&distro=bookworm")},
       .Target = debian},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::os::distrolessCollector
