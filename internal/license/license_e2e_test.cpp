// The licences of every collector that reads licence metadata reach the
// document as normalised expressions under --collect-licenses, and without
// it no component has a licence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::license {
namespace {

// Runs the program on a prepared volume and reads its JSON document back as a map from component
// name to licence expression.
class LicenceRun : public testutil::ProgramRun {
 protected:
  LicenceRun() : ProgramRun("kx-licences-") {}

  // name -> licence expression ("" for none) of every component.
  std::map<std::string, std::string> scan(const std::string& args) {
    std::map<std::string, std::string> out;
    // A bad exit status does not stop the scan, so a missing document is reported as well.
    EXPECT_EQ(Run(args + " --outfile out.json"), 0) << Logs();
    std::ifstream in(dir_ / "out.json");
    // With exceptions off, a missing or broken document gives a discarded value, which the next
    // check turns into a test failure.
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded()) {
      ADD_FAILURE() << "no document: " << Logs();
      return out;
    }
    for (const auto& c : doc.value("components", nlohmann::json::array())) {
      std::string expr;
      // An entry without an expression shows as "?", and several entries run together, so either
      // makes the comparison fail instead of passing unnoticed.
      for (const auto& l : c.value("licenses", nlohmann::json::array())) expr += l.value("expression", "?");
      // A later component of the same name replaces an earlier one, so the packages in a test
      // volume need distinct names.
      out[c.value("name", "")] = expr;
    }
    return out;
  }
};

// Installs one npm package whose only varying parts are its name and licence. Building the JSON
// with the library takes care of escaping.
void npmPackage(const testutil::TempDir& vol, const std::string& name, const std::string& licence) {
  testutil::WriteFile(vol / ("app/node_modules/" + name + "/package.json"),
                      nlohmann::json{{"name", name}, {"version", "1.0.0"}, {"license", licence}}.dump());
}

TEST_F(LicenceRun, EveryCollectorsLicencesGoThroughTheNormaliser) {
  if (IsSkipped() || HasFatalFailure()) return;
  testutil::TempDir vol("kx-licences-vol-");
  testutil::WriteFile(vol / "etc/os-release", "ID=debian\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n");
  // dpkg: the status database and a machine-readable copyright file.
  testutil::WriteFile(vol / "var/lib/dpkg/status",
                      "Package: adduser\nStatus: install ok installed\nPriority: important\nArchitecture: all\n"
                      "Version: 3.134\nDescription: add and remove users and groups\n\n");
  // GPL-2+ occurs in both the Files and the License paragraph, and the text also mentions GPL-2; a
  // single GPL-2.0-or-later is expected.
  testutil::WriteFile(vol / "usr/share/doc/adduser/copyright",
                      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
                      "Files: *\nCopyright: 1997-2023 the adduser authors\nLicense: GPL-2+\n\n"
                      "License: GPL-2+\n This program is free software; see /usr/share/common-licenses/GPL-2.\n");
  // npm, with the spellings installed packages carry.
  const std::map<std::string, std::string> npm = {
      {"gplv2plus", "GPLv2+"},
      {"mitx11", "MIT/X11"},
      {"apache-long", "Apache License, Version 2.0"},
      {"dual", "mit or apache-2.0"},
      {"classpath", "GPL-2.0 w/ Classpath exception"},
      {"pd", "public domain"},
      {"broken", "(MIT"},
      {"bsd3", "BSD (3 Clause)"},
  };
  for (const auto& [name, licence] : npm) npmPackage(vol, name, licence);
  // Python, Ruby, Rust, PHP and the Go module cache.
  testutil::WriteFile(vol / "usr/lib/python3/dist-packages/requests-2.31.0.dist-info/METADATA",
                      "Metadata-Version: 2.1\nName: requests\nVersion: 2.31.0\nLicense: Apache 2.0\n\n");
  testutil::WriteFile(vol / "usr/share/rubygems-integration/all/specifications/rake-13.0.6.gemspec",
                      "Gem::Specification.new do |s|\n  s.name = \"rake\".freeze\n  s.version = \"13.0.6\"\n"
                      "  s.licenses = [\"MIT\".freeze]\nend\n");
  testutil::WriteFile(vol / "src/crate/Cargo.toml",
                      "[package]\nname = \"serde\"\nversion = \"1.0.188\"\nlicense = \"MIT/Apache-2.0\"\n");
  // The two licences are a choice, so the expected result joins them with OR in list order. As
  // separate texts, Normalize would sort them and join them with AND.
  testutil::WriteFile(vol / "srv/php/vendor/composer/installed.json",
                      R"({"packages":[{"name":"monolog/monolog","version":"3.4.0","license":["MIT","LGPL-2.1+"]}]})");
  // The Go module cache writes a capital letter as "!" and the small letter, so this directory is
  // the module corp/AcmeTools/cli. It declares no licence; the name has to come from the text of
  // the file.
  testutil::WriteFile(vol / "home/user/go/pkg/mod/corp/!acme!tools/cli@v1.3.2/LICENSE",
                      testutil::Slurp(std::string(KX_SOURCE_DIR) + "/internal/license/data/corpus/Apache-2.0.txt"));

  // "(MIT" lacks its closing parenthesis, so it yields no expression, but the component must still
  // be listed. "public domain" becomes a reference. A slash can go either way: "MIT/X11" is one
  // licence, while "MIT/Apache-2.0" is a choice of two.
  const std::map<std::string, std::string> want = {
      {"adduser", "GPL-2.0-or-later"},
      {"gplv2plus", "GPL-2.0-or-later"},
      {"mitx11", "MIT"},
      {"apache-long", "Apache-2.0"},
      {"dual", "MIT OR Apache-2.0"},
      {"classpath", "GPL-2.0-with-classpath-exception"},
      {"pd", "LicenseRef-public-domain"},
      {"broken", ""},
      {"bsd3", "BSD-3-Clause"},
      {"requests", "Apache-2.0"},
      {"rake", "MIT"},
      {"serde", "MIT OR Apache-2.0"},
      {"monolog/monolog", "MIT OR LGPL-2.1-or-later"},
      {"corp/AcmeTools/cli", "Apache-2.0"},
  };
  // Both runs scan the same volume, so the flag is the only difference between them.
  const std::string volume = "volume --path " + testutil::ShellQuote(vol.path());
  auto with = scan(volume + " --collect-licenses");
  for (const auto& [name, expr] : want) {
    // Looked up first because operator[] would add a missing name with an empty expression, which
    // is just what "broken" expects.
    ASSERT_TRUE(with.contains(name)) << name << "\n" << Logs();
    EXPECT_EQ(with[name], expr) << name;
  }
  auto without = scan(volume);
  for (const auto& [name, expr] : want) EXPECT_TRUE(without.contains(name)) << name;
  // Goes over every component found, not only the expected ones, so a licence on an unlisted
  // component fails too.
  for (const auto& [name, expr] : without) EXPECT_EQ(expr, "") << name;
}

TEST_F(LicenceRun, AlpinePackageLicences) {
  if (IsSkipped() || HasFatalFailure()) return;
  testutil::TempDir vol("kx-licences-apk-");
  testutil::WriteFile(vol / "etc/os-release", "NAME=\"Alpine Linux\"\nID=alpine\nVERSION_ID=3.18.4\n");
  // The ca-certificates-bundle record names ca-certificates as its origin, and the component is
  // expected under that name. The zlib record has two L lines that differ only in case and must
  // give one Zlib.
  testutil::WriteFile(vol / "lib/apk/db/installed",
                      "P:musl\nV:1.2.4-r2\nA:x86_64\no:musl\nL:MIT\n\n"
                      "P:ca-certificates-bundle\nV:20230506-r0\nA:x86_64\no:ca-certificates\nL:MPL-2.0 AND MIT\n\n"
                      "P:zlib\nV:1.2.13-r1\nA:x86_64\no:zlib\nL:Zlib\nL:zlib\n\n");
  const std::string volume = "volume --path " + testutil::ShellQuote(vol.path());
  auto with = scan(volume + " --collect-licenses");
  // No separate check for presence is needed here: a missing name gives an empty string, which
  // differs from each expected expression.
  EXPECT_EQ(with["musl"], "MIT");
  EXPECT_EQ(with["ca-certificates"], "MPL-2.0 AND MIT");
  EXPECT_EQ(with["zlib"], "Zlib");
  for (const auto& [name, expr] : scan(volume)) EXPECT_EQ(expr, "") << name;
}

}  // namespace
}  // namespace kestrix::license
