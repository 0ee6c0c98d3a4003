/*
 * Feeds uv.lock texts to the collector and compares the packages, their URLs and mostly the log
 * lines too. The cases differ in the source of the packages and in how the file is broken, which
 * settles what is left out, what is listed without a URL and what survives an error.
 */
#include "internal/analyzers/packageCollectors/proglang/uvlock/uvlock.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::uvlock {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

// The project "app" is editable and "local" is virtual, so neither is expected in the result, yet
// the group inside "app" still marks "Requests" and "pytest". "Requests" is also a normal
// dependency of "app", and being named in the group is enough to mark it. "pytest" and "Pytest"
// differ in case alone, to show that the match is exact.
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
  // In the sources case, git, URL and absent sources get a PyPI URL, while path and directory
  // sources are listed without one. The malformed text gives no packages and leaves its log line
  // unchecked, as that holds the parser's own wording. In the last case the number 2 as a version
  // stops the decoding at "b": "a" is kept, but it has no development mark although its own group
  // names it, because the groups are gathered after a successful decoding alone.
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "registry packages, development groups matched by exact name",
       .Files = {{lock, kLock}},
       .Want = {{.Name = "Requests", .Version = "2.31.0", .PURL = "pkg:pypi/requests@2.31.0?dev_dependency=true"},
                {.Name = "pytest", .Version = "7.4.0", .PURL = "pkg:pypi/pytest@7.4.0?dev_dependency=true"},
                {.Name = "Pytest", .Version = "1.0", .PURL = "pkg:pypi/pytest@1.0"}},
       .Logs = Logs{}},
      // Only the project's own entries are left out.
      {.Name = "git, URL, path and folder sources",
       .Files = {{lock, R"(version = 1

[[package]]
name = "proj"
version = "0.1.0"
source = { editable = "." }

[[package]]
name = "member"
version = "0.2.0"
source = { editable = "packages/member" }

[[package]]
name = "Flask"
version = "3.0.0"
source = { git = "https://github.com/pallets/flask?rev=3.0.0#0123456789abcdef0123456789abcdef01234567" }

[[package]]
name = "attrs"
version = "23.1.0"
source = { url = "https://files.example.invalid/attrs-23.1.0-py3-none-any.whl" }

[[package]]
name = "wheelfile"
version = "1.0"
source = { path = "wheels/wheelfile-1.0-py3-none-any.whl" }

[[package]]
name = "requests"
version = "9.9.9"
source = { directory = "../forks/requests" }

[[package]]
name = "nosource"
version = "1.2"
)"}},
       .Want = {{.Name = "Flask", .Version = "3.0.0", .PURL = "pkg:pypi/flask@3.0.0"},
                {.Name = "attrs", .Version = "23.1.0", .PURL = "pkg:pypi/attrs@23.1.0"},
                // A local file or folder is no PyPI release, whatever its name.
                {.Name = "wheelfile", .Version = "1.0"},
                {.Name = "requests", .Version = "9.9.9"},
                {.Name = "nosource", .Version = "1.2", .PURL = "pkg:pypi/nosource@1.2"}},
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
