#include "internal/analyzers/packageCollectors/proglang/uvlock/uvlock.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::uvlock {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

const char* kLock = R"(version = 1
requires-python = ">=3.11"

[[package]]
name = "app"
version = "0.1.0"
source = { editable = "." }
dependencies = [{ name = "Requests" }]

[package.dev-dependencies]
dev = [{ name = "pytest" }, { name = "Requests" }]

[[package]]
name = "Requests"
version = "2.31.0"
source = { registry = "https://pypi.org/simple" }

[[package]]
name = "pytest"
version = "7.4.0"
source = { registry = "https://pypi.org/simple" }

[[package]]
name = "Pytest"
version = "1.0"
source = { registry = "https://pypi.org/simple" }

[[package]]
name = "local"
version = "0.0.1"
source = { virtual = "local" }
)";

TEST(UvLockCollector, Catalog) {
  const std::string lock = "/app/uv.lock";
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "registry packages, development groups matched by exact name",
       .Files = {{lock, kLock}},
       .Want = {{.Name = "Requests", .Version = "2.31.0", .PURL = "pkg:pypi/requests@2.31.0?dev_dependency=true"},
                {.Name = "pytest", .Version = "7.4.0", .PURL = "pkg:pypi/pytest@7.4.0?dev_dependency=true"},
                {.Name = "Pytest", .Version = "1.0", .PURL = "pkg:pypi/pytest@1.0"}},
       .Logs = Logs{}},
      {.Name = "malformed TOML",
       .Files = {{lock, "[[package]\nname = 1\n"}},
       .Want = {}},
      {.Name = "a wrong type keeps the packages before it, without development marks",
       .Files = {{lock, "[[package]]\nname = \"a\"\nversion = \"1\"\nsource = { registry = \"r\" }\n"
                        "[package.dev-dependencies]\ndev = [{ name = \"a\" }]\n"
                        "[[package]]\nname = \"b\"\nversion = 2\n"}},
       .Want = {{.Name = "a", .Version = "1", .PURL = "pkg:pypi/a@1"}},
       .Logs = Logs{"W:Failed to parse uv.lock: toml: cannot decode version: not a string"}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::uvlock
