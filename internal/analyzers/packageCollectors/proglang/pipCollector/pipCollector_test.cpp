#include "internal/analyzers/packageCollectors/proglang/pipCollector/pipCollector.h"

#include <gtest/gtest.h>

#include "internal/analyzers/filescanners/proglang/pip/pip.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipCollector {
namespace {

using collectortest::ExpectCatalog;
const std::string kUnresolved = properties::Prefixed("unresolved_version");

TEST(PipCollector, ParseLine) {
  struct Case {
    std::string line;
    std::optional<PackageMetadata> want;
  };
  auto md = [](std::string n, std::string v, std::string op, bool r) {
    return std::optional<PackageMetadata>(PackageMetadata{std::move(n), std::move(v), std::move(op), r});
  };
  for (const Case& c : std::vector<Case>{
           {"Django==4.2.7", md("Django", "4.2.7", "==", true)},
           {"requests >= 2.31 ; python_version > '3.7'  # pinned later", md("requests", "2.31", ">=", false)},
           {"uvicorn[standard]==0.23.2", md("uvicorn", "0.23.2", "==", true)},
           {"numpy==1.26.*", md("numpy", "1.26.*", "==", false)},
           {"pkg===1.0", md("pkg", "1.0", "===", true)},
           {"flask~=2.0", md("flask", "2.0", "~=", false)},
           {"pkg==1.0 \\", md("pkg", "1.0", "==", true)},
           {"requests>=2.0,<3.0", md("requests", "2.0,<3.0", ">=", false)},
           {"requests<3.0,>=2.0", md("requests", "3.0,>=2.0", "<", false)},
           {"a!=1.0", md("a", "1.0", "!=", false)},
           {"x==1.0rc1.post2.dev3+local.1", md("x", "1.0rc1.post2.dev3+local.1", "==", true)},
           {"x==1.0+LOCAL", md("x", "1.0+LOCAL", "==", false)},
           {"x==01.0", md("x", "01.0", "==", false)},
           {"    --hash=sha256:abc", std::nullopt},
           // Options after the requirement are not part of its version.
           {"FooProject == 1.2 --hash=sha256:2cf24dba5fb0a30e", md("FooProject", "1.2", "==", true)},
           {"FooProject==1.2\t--hash=sha256:2cf24dba5fb0a30e", md("FooProject", "1.2", "==", true)},
           {"bar >= 2.0 --global-option=x --hash=sha256:ab", md("bar", "2.0", ">=", false)},
           {"pre==1.0-beta", md("pre", "1.0-beta", "==", false)},
           {"-r other.txt", std::nullopt},
           {"--index-url https://x/simple", std::nullopt},
           {"# comment==1", std::nullopt},
           {"", std::nullopt},
           {"flask", std::nullopt},
           {"-pkg==1.0", std::nullopt},
           {"pkg_==1.0", std::nullopt},
           {".pkg==1.0", std::nullopt},
       }) {
    auto got = ParseLine(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->Name, c.want->Name) << c.line;
    EXPECT_EQ(got->Version, c.want->Version) << c.line;
    EXPECT_EQ(got->Operator, c.want->Operator) << c.line;
    EXPECT_EQ(got->isResolved, c.want->isResolved) << c.line;
  }
}

TEST(PipCollector, RequirementsFolderThroughItsScanner) {
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "requirements/ folder",
                 .Files = {{"/app/requirements/base.txt",
                            "Django==4.2.7\r\nrequests >= 2.31 ; python_version > '3.7'  # min\r\n"
                            "pkg==1.0 \\\n    --hash=sha256:abc\n"},
                           {"/app/setup.txt", "ignored==1.0\n"}},
                 .Through = std::make_shared<filescanners::proglang::pip::FileScanner>(
                     "python-requirements", std::vector<std::string>{"pkg-scanner"}, ""),
                 .Want = {{.Name = "Django", .Version = "4.2.7", .PURL = "pkg:pypi/django@4.2.7"},
                          {.Name = "requests",
                           .PURL = "pkg:pypi/requests?unresolved=true",
                           .Properties = {{kUnresolved, ">=2.31"}}},
                          {.Name = "pkg", .Version = "1.0", .PURL = "pkg:pypi/pkg@1.0"}}});
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "unreadable",
                 .Paths = {"/requirements.txt"},
                 .Want = {},
                 .Logs = std::vector<std::string>{
                     "W:Failed to read file /requirements.txt: failed to read the whole file: /requirements.txt, "
                     "open /requirements.txt: no such file or directory"}});
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::pipCollector
