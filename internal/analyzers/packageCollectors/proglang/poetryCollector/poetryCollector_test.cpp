#include "internal/analyzers/packageCollectors/proglang/poetryCollector/poetryCollector.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::poetryCollector {
namespace {

using collectortest::ExpectCatalog;

TEST(PoetryLockCollector, Catalog) {
  const std::string lock = "/app/poetry.lock";
  auto found = ExpectCatalog(NewPackageCollector(), kTopic,
                             {.Name = "two blocks, an indented one, CR LF",
                              .Files = {{lock, "# generated\r\n[[package]]\r\nname = \"Django\"\r\nversion = \"4.2.7\"\r\n"
                                               "description = \"x\"\r\nname = \"ignored\"\r\n\r\n"
                                               "  [[package]]\r\n  name = \"indented\"\r\n  version = \"1.0\"\r\n"
                                               "[[package]]\nname = \"asgiref\"\nversion = \"3.7.2\"\n"
                                               "[package.dependencies]\nversion = \"9\"\n"}},
                              .Want = {{.Name = "Django", .Version = "4.2.7", .PURL = "pkg:pypi/django@4.2.7"},
                                       {.Name = "asgiref", .Version = "3.7.2", .PURL = "pkg:pypi/asgiref@3.7.2"}},
                              .Logs = std::vector<std::string>{}});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->GetName(), "Django");  // file order
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::poetryCollector
