/*
 * Feeds go.mod and go.sum texts through the collector and compares packages, package URLs,
 * properties and log lines. The cases cover when go.sum is consulted, how replacements change the
 * entries, and what happens to malformed input. Both constants below are shared between cases, so
 * changing one alters several expectations.
 */
#include "internal/analyzers/packageCollectors/proglang/gopackageCollector/gopackageCollector.h"

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/properties/property.h"

namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector {
namespace {

using collectortest::ExpectCatalog;
using collectortest::Finding;
using Logs = std::vector<std::string>;

// Used as a required version, as a go.sum version and as a replacement's version. Each time the
// wanted package has no version: the text moves to the unresolved property, and the package URL
// carries "unresolved=true" instead.
const std::string kPseudo = "v0.0.0-20230101120000-0123456789ab";
// Two lines name corp/a, one of them with "/go.mod" after the version, so the Go 1.16 case expects
// corp/a twice from this file besides the one from go.mod. corp/c has just the "/go.mod" line,
// which must be enough to report it. The open last line checks that the final entry isn't lost.
const std::string kGoSum =
    "corp/a v1.0.0 h1:aaa=\n"
    "corp/a v1.0.0/go.mod h1:bbb=\n"
    "corp/c " + kPseudo + "/go.mod h1:ccc=";  // no line break after the last line

// Wanted packages are listed in entry order: the go.mod ones first, then those of go.sum. In the
// Go 1.16 case only Path tells the three equal corp/a packages apart. The Go 1.21 case has the
// same go.sum beside it, so reading it by mistake would add packages.
TEST(GoModCollector, Catalog) {
  const std::string unresolved = properties::Prefixed("unresolved_version");
  // The value is the full package URL of the replacement, not just its path. In the replacement
  // case corp/e is replaced twice and must point to corp/y, the later one, so corp/x appears
  // nowhere. corp/z is absent too, because nothing requires the module that it replaces.
  const std::string replacedBy = properties::Prefixed("replaced_by");
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "go 1.21: requirements in file order, go.sum not read",
       .Files = {{"/src/go.mod", "module corp/app\n\ngo 1.21\n\nrequire corp/a v1.0.0\n"
                                 "require (\n\tcorp/b v2.1.0 // indirect\n\ttool " + kPseudo + "\n)\n"},
                 {"/src/go.sum", kGoSum}},
       .Want = {{.Name = "corp/a", .Version = "v1.0.0", .PURL = "pkg:golang/corp/a@v1.0.0"},
                {.Name = "corp/b", .Version = "v2.1.0", .PURL = "pkg:golang/corp/b@v2.1.0"},
                {.Name = "tool", .PURL = "pkg:golang/tool?unresolved=true", .Properties = {{unresolved, kPseudo}}}},
       .Logs = Logs{}},
      {.Name = "go 1.16: go.sum modules follow, two lines per module",
       .Files = {{"/src/go.mod", "module corp/app\ngo 1.16\nrequire corp/a v1.0.0\n"}, {"/src/go.sum", kGoSum}},
       .Want = {{.Name = "corp/a", .Version = "v1.0.0", .PURL = "pkg:golang/corp/a@v1.0.0", .Path = "/src/go.mod"},
                {.Name = "corp/a", .Version = "v1.0.0", .PURL = "pkg:golang/corp/a@v1.0.0", .Path = "/src/go.sum"},
                {.Name = "corp/a", .Version = "v1.0.0", .PURL = "pkg:golang/corp/a@v1.0.0", .Path = "/src/go.sum"},
                {.Name = "corp/c", .PURL = "pkg:golang/corp/c?unresolved=true", .Properties = {{unresolved, kPseudo}},
                 .Path = "/src/go.sum"}},
       .Logs = Logs{}},
      {.Name = "go 1.16 without go.sum",
       .Files = {{"/src/go.mod", "go 1.16\nrequire corp/a v1.0.0\n"}},
       .Want = {{.Name = "corp/a", .Version = "v1.0.0", .PURL = "pkg:golang/corp/a@v1.0.0"}},
       .Logs = Logs{"D:go.sum file not found for /src/go.mod, skipping"}},
      {.Name = "no go line: go.sum not read",
       .Files = {{"/src/go.mod", "module m\nrequire corp/a v1.0.0\n"}, {"/src/go.sum", "broken line\n"}},
       .Want = {{.Name = "corp/a", .Version = "v1.0.0", .PURL = "pkg:golang/corp/a@v1.0.0"}},
       .Logs = Logs{}},
      {.Name = "malformed go.sum lines are skipped",
       .Files = {{"/src/go.mod", "go 1.15\n"}, {"/src/go.sum", "corp/a v1.0.0 h1:a=\n\ntoo few\ncorp/b v1.2.0 h1:b=\r\n"}},
       .Want = {{.Name = "corp/a", .Version = "v1.0.0", .PURL = "pkg:golang/corp/a@v1.0.0"},
                {.Name = "corp/b", .Version = "v1.2.0", .PURL = "pkg:golang/corp/b@v1.2.0"}},
       .Logs = Logs{"W:Malformed go.sum entry: ", "W:Malformed go.sum entry: too few"}},
      {.Name = "replacements by a module and by a directory",
       .Files = {{"/src/go.mod", "go 1.21\nrequire (\n\tcorp/a v1.0.0\n\tcorp/d v1.0.0\n\tcorp/e v1.0.0\n)\n"
                                 "replace corp/a => corp/b v2.0.0\nreplace corp/d v1.0.0 => ../d\n"
                                 "replace corp/e => corp/x v1.0.0\nreplace corp/e => corp/y " + kPseudo + "\n"
                                 "replace corp/unused => corp/z v1.0.0\n"}},
       .Want = {{.Name = "corp/a", .Version = "v1.0.0", .PURL = "pkg:golang/corp/a@v1.0.0?replaced=true",
                 .Properties = {{replacedBy, "pkg:golang/corp/b@v2.0.0"}}},
                {.Name = "corp/b", .Version = "v2.0.0", .PURL = "pkg:golang/corp/b@v2.0.0"},
                // A directory is no module path: one module, its own path,
                // version unknown, as the executable built from it says.
                {.Name = "corp/d", .PURL = "pkg:golang/corp/d?unresolved=true", .Properties = {{unresolved, "../d"}}},
                {.Name = "corp/e", .Version = "v1.0.0", .PURL = "pkg:golang/corp/e@v1.0.0?replaced=true",
                 .Properties = {{replacedBy, "pkg:golang/corp/y?unresolved=true"}}},
                {.Name = "corp/y", .PURL = "pkg:golang/corp/y?unresolved=true", .Properties = {{unresolved, kPseudo}}}},
       .Logs = Logs{}},
      {.Name = "unparsable go.mod",
       .Files = {{"/src/go.mod", "module m\nfrobnicate\n"}},
       .Want = {},
       .Logs = Logs{"W:Failed to parse go.mod file /src/go.mod: failed to parse go.mod: go.mod:2: unknown directive: "
                    "frobnicate"}},
      {.Name = "other file names are skipped",
       .Files = {{"/src/go.mod.bak", "require corp/a v1.0.0\n"}},
       .Want = {},
       .Logs = Logs{}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector
