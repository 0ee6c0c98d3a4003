#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"

#include <algorithm>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/common/taskgroup.h"
#include "internal/testutil/affinity.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;

TEST(NpmPackageLockCollector, Catalog) {
  const std::string lock = "/app/package-lock.json";
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "format 3, scoped, nested and dev entries; root dropped",
       .Files = {{lock, R"({"name":"app","lockfileVersion":3,"packages":{
          "":{"name":"app","version":"1.0.0"},
          "node_modules/@babel/core":{"version":"7.22.5","dev":true,"optional":true},
          "node_modules/a":{"version":"1.0.0"},
          "node_modules/a/node_modules/@s/b":{"version":"2.0.0","peer":true},
          "node_modules/b/node_modules/a":{"version":"0.9.0"},
          "packages/app":{"version":"0.0.1"},
          "node_modules/noversion":{}}})"}},
       .Want = {{.Name = "@babel/core", .Version = "7.22.5", .PURL = "pkg:npm/%40babel/core@7.22.5?dev_dependency=true"},
                {.Name = "a", .Version = "1.0.0", .PURL = "pkg:npm/a@1.0.0"},
                {.Name = "a", .Version = "0.9.0", .PURL = "pkg:npm/a@0.9.0"},
                {.Name = "@s/b", .Version = "2.0.0", .PURL = "pkg:npm/%40s/b@2.0.0"},
                {.Name = "packages/app", .Version = "0.0.1", .PURL = "pkg:npm/packages/app@0.0.1"},
                {.Name = "noversion", .PURL = "pkg:npm/noversion"}},
       .Logs = Logs{}},
      {.Name = "format 2 reads packages, not dependencies",
       .Files = {{lock, R"({"lockfileVersion":2,"packages":{"node_modules/x":{"version":"1.0.0"}},
                          "dependencies":{"y":{"version":"2.0.0"}}})"}},
       .Want = {{.Name = "x", .Version = "1.0.0", .PURL = "pkg:npm/x@1.0.0"}}},
      {.Name = "format 2 without packages reads dependencies",
       .Files = {{lock, R"({"lockfileVersion":2,"packages":{},"dependencies":{"y":{"version":"2.0.0","dev":true}}})"}},
       .Want = {{.Name = "y", .Version = "2.0.0", .PURL = "pkg:npm/y@2.0.0?dev_dependency=true"}}},
      // The copies installed below a package are nested in its entry.
      {.Name = "format 1 reads the nested dependencies too",
       .Files = {{lock, R"({"lockfileVersion":1,"dependencies":{"lodash":{"version":"4.17.21",
                          "dependencies":{"inner":{"version":"1.0.0"}}}}})"}},
       .Want = {{.Name = "lodash", .Version = "4.17.21", .PURL = "pkg:npm/lodash@4.17.21"},
                {.Name = "inner", .Version = "1.0.0", .PURL = "pkg:npm/inner@1.0.0"}}},
      // Format 1 writes "file:<folder>" for a workspace or a local package:
      // the folder's package.json has the version; a folder that cannot be
      // read leaves it unresolved.
      {.Name = "format 1: folders' versions from their package.json",
       .Files = {{lock, R"({"lockfileVersion":1,"dependencies":{
                          "@p1/wa":{"version":"file:packages/wa","dependencies":{"ms":{"version":"2.0.0"}}},
                          "local-lib":{"version":"file:local-lib"},
                          "gone":{"version":"file:gone"}}})"},
                 {"/app/packages/wa/package.json", R"({"name":"@p1/wa","version":"2.0.0"})"},
                 {"/app/local-lib/package.json", R"({"name":"local-lib","version":"1.0.0"})"}},
       .Paths = {lock},
       .Want = {{.Name = "@p1/wa", .Version = "2.0.0", .PURL = "pkg:npm/%40p1/wa@2.0.0"},
                {.Name = "ms", .Version = "2.0.0", .PURL = "pkg:npm/ms@2.0.0"},
                {.Name = "local-lib", .Version = "1.0.0", .PURL = "pkg:npm/local-lib@1.0.0"},
                {.Name = "gone", .PURL = "pkg:npm/gone?unresolved=true",
                 .Properties = {{properties::Prefixed("unresolved_version"), "file:gone"}}}},
       .Logs = Logs{}},
      {.Name = "only the root entry",
       .Files = {{lock, R"({"lockfileVersion":3,"packages":{"":{"name":"app"}}})"}},
       .Want = {},
       .Logs = Logs{}},
      {.Name = "unsupported format",
       .Files = {{lock, R"({"lockfileVersion":4,"packages":{"node_modules/x":{"version":"1"}}})"}},
       .Want = {},
       .Logs = Logs{"W:failed to parse " + lock +
                    ": unsupported lockfileVersion: 4. Supported package-lock.json versions are 1, 2, and 3"}},
      {.Name = "missing format",
       .Files = {{lock, R"({"packages":{"node_modules/x":{"version":"1"}}})"}},
       .Want = {},
       .Logs = Logs{"W:failed to parse " + lock +
                    ": unsupported lockfileVersion: 0. Supported package-lock.json versions are 1, 2, and 3"}},
  });
}

TEST(NpmPackageLockCollector, WrongTypesAndUnreadableFilesFailOnlyThatFile) {
  for (const char* text : {R"({"lockfileVersion":"3","packages":{}})", R"({"lockfileVersion":3,"packages":{"node_modules/x":{"dev":"yes"}}})",
                           "{not json"}) {
    auto r = ParseLockFile(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_TRUE(r.error().Message().starts_with("failed to unmarshal package-lock.json: ")) << r.error().Message();
  }
  auto found = ExpectCatalog(NewPackageCollector(), kTopic,
                             {.Name = "one bad file among good ones",
                              .Files = {{"/a/package-lock.json", R"({"lockfileVersion":"3"})"},
                                        {"/b/package-lock.json", R"({"lockfileVersion":3,"packages":{"node_modules/x":{"version":"1"}}})"}},
                              .Paths = {"/a/package-lock.json", "/gone/package-lock.json", "/b/package-lock.json"},
                              .Want = {{.Name = "x", .Version = "1", .PURL = "pkg:npm/x@1"}}});
  EXPECT_EQ(found.size(), 1u);
}

// The one-pass read must agree with reading the whole document, including
// where it hands a file over to that read.
TEST(NpmPackageLockCollector, KeysRepeatsEscapesAndNulls) {
  using Want = std::vector<std::tuple<std::string, std::string, bool>>;
  struct Case {
    const char* what;
    std::string text;
    Want want;
  } cases[] = {
      {"exact key before other case", R"({"LOCKFILEVERSION":"x","lockfileVersion":3,"Packages":5,
         "packages":{"node_modules/a":{"VERSION":"9","version":"1","Dev":true}}})", {{"a", "1", true}}},
      {"first key in key order when none is exact", R"({"lockfileversion":1,"LockfileVersion":3,
         "Packages":{"node_modules/b":{"version":"2"}},"PACKAGES":{"node_modules/a":{"Version":"1","VERSION":"3"}}})",
       {{"a", "3", false}}},
      {"the last of a repeated key", R"({"lockfileVersion":3,"packages":{"node_modules/a":{"version":"1"},
         "node_modules/b":{"version":"2","dev":true,"dev":null},"node_modules/a":{"version":"3"}}})",
       {{"a", "3", false}, {"b", "2", false}}},
      {"nulls leave defaults", R"({"lockfileVersion":3,"dependencies":null,"packages":{"node_modules/a":null,
         "node_modules/b":{"version":null,"dev":null}}})", {{"a", "", false}, {"b", "", false}}},
      {"escapes", R"({"lockfileVersion":3,"packages":{"node_modules/a":{"version":"1.0"},
         "node_modules/x\/y":{"version":"2"},"node_modules/café":{}}})",
       {{"a", "1.0", false}, {"caf\xc3\xa9", "", false}, {"x/y", "2", false}}},
      {"one name at several keys, in key order", R"({"lockfileVersion":3,"packages":{
         "node_modules/c/node_modules/a":{"version":"3"},"node_modules/a":{"version":"1"},
         "node_modules/b/node_modules/a":{"version":"2"},"node_modules/":{"version":"9"},"":{}}})",
       {{"a", "1", false}, {"a", "2", false}, {"a", "3", false}}},
      {"names alike in their first eight bytes, shorter, longer and above ASCII",
       R"({"lockfileVersion":3,"packages":{"node_modules/@scope1/b":{"version":"1"},"node_modules/abcdefgh":{},
         "node_modules/@scope10/a":{},"node_modules/abcdefghi":{},"node_modules/abcdefg":{},"node_modules/@scope1/a":{},
         "node_modules/é":{},"node_modules/abcdefgh/node_modules/abcdefgh":{"version":"2"},"node_modules/z":{}}})",
       {{"@scope1/a", "", false}, {"@scope1/b", "1", false}, {"@scope10/a", "", false}, {"abcdefg", "", false},
        {"abcdefgh", "", false}, {"abcdefgh", "2", false}, {"abcdefghi", "", false}, {"z", "", false},
        {"\xc3\xa9", "", false}}},
      {"byte order mark and exponents go the long way", "\xef\xbb\xbf" R"({"lockfileVersion":3,"n":1e2,
         "packages":{"node_modules/a":{"version":"1"}}})", {{"a", "1", false}}},
      // As deep as the nesting bound allows (the document's object is one level).
      {"deep nesting skipped", R"({"lockfileVersion":3,"x":)" + std::string(999, '[') + std::string(999, ']') +
                                   R"(,"packages":{"node_modules/a":{"version":"1","y":{"z":[1,"s"]}}}})",
       {{"a", "1", false}}},
  };
  for (const auto& tc : cases) {
    auto r = ParseLockFile(tc.text);
    ASSERT_TRUE(r.ok()) << tc.what << ": " << r.error().Message();
    Want got;
    for (const auto& p : *r) got.emplace_back(p.Name, p.Info.Version, p.Info.IsDevDependency);
    EXPECT_EQ(got, tc.want) << tc.what;
  }
  for (const char* text : {R"({"lockfileVersion":3,"packages":{"node_modules/a":{"version":1}}})",
                           R"({"lockfileVersion":3.0,"packages":{}})", R"({"lockfileVersion":3,"packages":[]})",
                           R"({"lockfileVersion":3,"packages":{"node_modules/a":{"version":"1","n":1e999}}})",
                           R"({"lockfileVersion":3,"packages":{"node_modules/a":{"version":"1"},}})"}) {
    auto r = ParseLockFile(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_TRUE(r.error().Message().starts_with("failed to unmarshal package-lock.json: ")) << r.error().Message();
  }
}


// Workspaces, "file:" dependencies, aliases and format 1's nesting give each
// installed package once, under its real name and version, read in one
// pass or (after a byte order mark) through the document.
TEST(NpmPackageLockCollector, LinksWorkspacesAliasesAndNesting) {
  using Want = std::vector<std::tuple<std::string, std::string, bool>>;
  auto nested = [](int depth) {
    std::string text = R"({"lockfileVersion":1,"dependencies":)";
    for (int i = 0; i < depth; ++i) text += R"({"p)" + std::to_string(i) + R"(":{"version":"1.0.)" + std::to_string(i) + R"(","dependencies":)";
    text += "{}";
    for (int i = 0; i < depth; ++i) text += "}}";
    return text + "}";
  };
  Want deep;
  for (int i = 0; i < 200; ++i) deep.emplace_back("p" + std::to_string(i), "1.0." + std::to_string(i), false);
  struct Case {
    const char* what;
    std::string text;
    Want want;
  } cases[] = {
      {"format 3: workspaces, a file: dependency, links, an alias",
       R"({"name":"proj","lockfileVersion":3,"packages":{
         "":{"name":"proj","workspaces":["packages/*"],"dependencies":{"local-lib":"file:local-lib"}},
         "local-lib":{"name":"local-lib","version":"1.0.0"},
         "node_modules/local-lib":{"resolved":"local-lib","link":true},
         "node_modules/@p1/wa":{"resolved":"packages/wa","link":true},
         "packages/wa":{"name":"@p1/wa","version":"2.0.0","dev":true,"dependencies":{"left-pad":"^1.3.0"}},
         "packages/wa/node_modules/left-pad":{"version":"1.3.0"},
         "node_modules/wb":{"resolved":"packages/wb","link":true},
         "packages/wb":{"version":"3.0.0"},
         "node_modules/lodash-old":{"name":"lodash","version":"4.17.20"},
         "node_modules/lodash":{"version":"4.17.21"},
         "node_modules/gone":{"resolved":"packages/gone","link":true}}})",
       {{"@p1/wa", "2.0.0", true}, {"gone", "", false}, {"left-pad", "1.3.0", false}, {"local-lib", "1.0.0", false},
        {"lodash", "4.17.20", false}, {"lodash", "4.17.21", false}, {"wb", "3.0.0", false}}},
      {"format 1: nested copies and aliases",
       R"({"name":"proj","lockfileVersion":1,"requires":true,"dependencies":{
         "a":{"version":"1.0.0","requires":{"b":"^2.0.0"},"dependencies":{
           "b":{"version":"2.0.0","dev":true,"dependencies":{"c":{"version":"3.0.0"}}}}},
         "b":{"version":"1.0.0"},
         "lodash-old":{"version":"npm:lodash@4.17.20"},
         "@s/x":{"version":"1.0.0","dependencies":{"@s/y-old":{"version":"npm:@s/y@2.0.0"},"empty":{}}}}})",
       {{"@s/x", "1.0.0", false}, {"@s/y", "2.0.0", false}, {"a", "1.0.0", false}, {"b", "1.0.0", false},
        {"b", "2.0.0", true}, {"c", "3.0.0", false}, {"empty", "", false}, {"lodash", "4.17.20", false}}},
      {"format 2 without packages: dependencies nested",
       R"({"lockfileVersion":2,"dependencies":{"a":{"version":"1","dependencies":{"a":{"version":"0.5"}}}}})",
       {{"a", "0.5", false}, {"a", "1", false}}},
      {"format 3: ranges under dependencies are no entries",
       R"({"lockfileVersion":3,"packages":{"node_modules/a":{"version":"1","dependencies":{"b":"^1"}}}})",
       {{"a", "1", false}}},
      {"format 1 nested 200 deep", nested(200), deep},
  };
  for (const auto& tc : cases) {
    for (const std::string& prefix : {std::string(), std::string("\xef\xbb\xbf")}) {
      auto r = ParseLockFile(prefix + tc.text);
      ASSERT_TRUE(r.ok()) << tc.what << ": " << r.error().Message();
      Want got;
      for (const auto& p : *r) got.emplace_back(p.Name, p.Info.Version, p.Info.IsDevDependency);
      std::sort(got.begin(), got.end());
      Want want = tc.want;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << tc.what << (prefix.empty() ? " (one pass)" : " (document)");
    }
  }
}

// Names alike in their first 8, 16, ... 48 bytes, shorter and longer by a
// byte, with NUL bytes inside and at their ends, at several keys and with
// repeated keys: the packages come in the order of a plain sort of (name,
// key), a repeated key once with its last entry.
TEST(NpmPackageLockCollector, OrderAgreesWithAPlainSort) {
  const std::string shared = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP";
  std::vector<std::string> names;
  for (std::size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, 41, 47, 48, 50}) {
    const std::string head = shared.substr(0, len);
    for (const std::string& tail : std::vector<std::string>{"", "a", "b", "z", std::string(1, '\0'), std::string("\0a", 2), "\xc3\xa9"}) {
      if (!(head + tail).empty()) names.push_back(head + tail);
    }
  }
  auto escaped = [](const std::string& name) {
    std::string out;
    for (char c : name) out += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return out;
  };
  // key -> (version, dev) of its last entry, in file order.
  std::vector<std::pair<std::string, std::pair<std::string, bool>>> entries;
  std::string text = R"({"lockfileVersion":3,"packages":{"":{"name":"root"})";
  int n = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const std::string& parent :
         std::vector<std::string>{"node_modules/", "node_modules/q/node_modules/", "node_modules/@p/q/node_modules/"}) {
      if ((i + parent.size()) % 3 == 0 && parent.size() > 13) continue;
      const std::string key = parent + names[i];
      const std::string version = std::to_string(n);
      const bool dev = n % 3 == 0;
      text += ",\"" + parent + escaped(names[i]) + R"(":{"version":")" + version + "\"" + (dev ? R"(,"dev":true)" : "") + "}";
      entries.push_back({key, {version, dev}});
      ++n;
    }
    // A key repeated further on.
    if (i % 4 == 1) {
      const std::string key = "node_modules/" + names[i - 1];
      text += ",\"node_modules/" + escaped(names[i - 1]) + R"(":{"version":"again)" + std::to_string(i) + "\"}";
      entries.push_back({key, {"again" + std::to_string(i), false}});
    }
  }
  text += "}}";
  std::map<std::string, std::pair<std::string, bool>> last;
  for (const auto& [key, info] : entries) last[key] = info;
  using Row = std::tuple<std::string, std::string, std::string, bool>;  // name, key, version, dev
  std::vector<Row> want;
  for (const auto& [key, info] : last) {
    const auto at = key.rfind("node_modules/");
    want.emplace_back(key.substr(at + 13), key, info.first, info.second);
  }
  std::sort(want.begin(), want.end());
  auto r = ParseLockFile(text);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*r)[i].Name, std::get<0>(want[i])) << i << " " << std::get<1>(want[i]);
    EXPECT_EQ((*r)[i].Info.Version, std::get<2>(want[i])) << i << " " << std::get<1>(want[i]);
    EXPECT_EQ((*r)[i].Info.IsDevDependency, std::get<3>(want[i])) << i << " " << std::get<1>(want[i]);
  }
}

// A lock file of several megabytes is read in pieces (on several threads
// where the processors allow and it is indented as npm does); it must give
// what the whole text gives, also where the pieces cannot tell (an entry
// bigger than they hold, a text cut short, an unknown format) and the whole
// read decides.
TEST(NpmPackageLockCollector, BigFilesAgreeWithTheWholeText) {
  const std::string lock = "/app/package-lock.json";
  auto big = [](int version, const std::string& extra, const std::string& tail, const std::string& indent = "  ") {
    std::string text = R"({"name":"app","lockfileVersion":)" + std::to_string(version) + R"(,"packages":{"":{"name":"app"})";
    for (int i = 0; i < 2400; ++i) {
      // Escaped keys and versions in some entries; every entry about 2 KB.
      std::string name = i % 97 == 0 ? "esc\\u0041" + std::to_string(i) : "pkg" + std::to_string(i % 2000);
      text += ",\n" + indent + "\"node_modules/" + name + R"(":{"version":")" + (i % 89 == 0 ? "1.\\u0030." : "1.0.") +
              std::to_string(i % 7) + R"(","resolved":"https://registry.example/)" + name +
              R"(.tgz","integrity":"sha512-)" + std::string(1800, 'a') + "\"" + (i % 5 == 0 ? R"(,"dev":true)" : "") + "}";
      if (i == 1200) text += extra;
    }
    return text + "}" + tail;
  };
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"plain", big(3, "", "}")},
      {"indented as npm writes it", big(3, "", "}", "    ")},
      {"indented as npm writes it, cut short", big(3, "", "", "    ")},
      {"an entry bigger than a piece", big(3, R"(,"node_modules/huge":{"version":"9","x":")" + std::string(300000, 'x') + "\"}", "}")},
      {"format 2 reads packages", big(2, "", R"(,"dependencies":{"y":{"version":"2.0.0"}}})")},
      {"cut short", big(3, "", "")},
      {"unknown format", big(7, "", "}")},
  };
  for (const auto& tc : cases) {
    ASSERT_GT(tc.text.size(), std::size_t{4} << 20) << tc.what;
    collectortest::Case c{.Name = tc.what, .Files = {{lock, tc.text}}};
    auto whole = ParseLockFile(tc.text);
    if (whole.ok()) {
      for (const auto& p : *whole) {
        c.Want.push_back({.Name = p.Name, .Version = p.Info.Version,
                          .PURL = "pkg:npm/" + p.Name + "@" + p.Info.Version +
                                  (p.Info.IsDevDependency ? "?dev_dependency=true" : "")});
      }
      c.Logs = Logs{};
    } else {
      c.Logs = Logs{"W:failed to parse " + lock + ": " + whole.error().Message()};
    }
    ExpectCatalog(NewPackageCollector(), kTopic, c);
  }
}

// What a read gives of each package, in order, for comparing two reads.
using Rows = std::vector<std::tuple<std::string, std::string, bool>>;
Rows rows(const std::vector<LockedPackage>& ps) {
  Rows out;
  for (const auto& p : ps) out.emplace_back(p.Name, p.Info.Version, p.Info.IsDevDependency);
  return out;
}

// Lock files as npm writes them (two spaces a level) and otherwise, read in
// ranges by workers from split points in awkward places: inside a nested
// object, inside a long string right after a backslash, at the newline, the
// indentation or the quote of an entry's line, just before the end of a
// map and after the start of the next, at repeated keys. The read must give
// exactly what the one read gives (and ParseLockFile on the whole text),
// take every run where the file is indented as npm does, none where it is
// not, and give up where the one read gives up.
TEST(NpmPackageLockCollector, RangesReadAheadGiveTheOneReadsEntries) {
  // An entry at depth two, its members one a line as npm writes them;
  // with a checksum, as long as a usual entry (shorter ones make runs
  // outgrow the room lent for them).
  auto entry = [](const std::string& key, int i, const std::string& indent, bool checksum) {
    const std::string in = indent + indent + indent;
    std::string e = indent + indent + "\"" + key + "\": {\n" + in + "\"version\": \"1." + std::to_string(i % 9) + "." +
                    std::to_string(i) + "\"";
    if (checksum) {
      e += ",\n" + in + "\"resolved\": \"https://registry.example/-/x-" + std::to_string(i) + ".tgz\",\n" + in +
           "\"integrity\": \"sha512-" + std::string(86, 'c') + "\"";
    }
    if (i % 7 == 3) {
      e += ",\n" + in + "\"dependencies\": {\n" + in + indent + "\"nested-" + std::to_string(i) + "\": \"^1.0.0\",\n" + in +
           indent + "\"deep\": {\n" + in + indent + indent + "\"x\": [1, {\"version\": \"no\"}]\n" + in + indent + "}\n" +
           in + "}";
    }
    if (i % 11 == 5) {
      // Escapes, and text that reads like an entry's line but is not one.
      e += ",\n" + in + "\"description\": \"" + std::string(static_cast<std::size_t>(i % 13) * 20, 'd') +
           "\\\"q\\\" \\\\ \\n    \\\"node_modules/fake\\\": {\\u00e9\\t\"";
    }
    if (i % 5 == 0) e += ",\n" + in + "\"dev\": true";
    return e + "\n" + indent + indent + "}";
  };
  // A lock file: lockfileVersion, then maps of count entries (of the name's
  // keys), all indented by indent (none: one line).
  struct Map {
    std::string name;
    int count;
    int repeatEvery;  // a key of an earlier entry again every so many entries
    bool checksums = false;
    // Every so many entries a nested key of one of a few names: names
    // alike all over the file, and (every 1,313th) keys again.
    int nestedEvery = 0;
  };
  auto lock = [&](int version, const std::vector<Map>& maps, const std::string& indent) {
    const std::string nl = indent.empty() ? "" : "\n";
    std::string text = "{" + nl + indent + "\"name\": \"app\"," + nl + indent + "\"lockfileVersion\": " +
                       std::to_string(version) + "," + nl + indent + "\"requires\": true";
    for (const Map& m : maps) {
      text += "," + nl + indent + "\"" + m.name + "\": {";
      std::vector<std::string> keys;
      for (int i = 0; i < m.count; ++i) {
        std::string key = m.name == "packages" ? "node_modules/" : "";
        if (m.repeatEvery > 0 && i % m.repeatEvery == m.repeatEvery - 1) {
          key = keys[static_cast<std::size_t>(i / 3)];  // said before, with another version
        } else if (m.nestedEvery > 0 && i % m.nestedEvery == 0) {
          key += "q" + std::to_string(i % 13) + "/node_modules/pkg" + std::to_string(i % 101);
        } else if (i % 17 == 2) {
          key += "esc\\u0041" + std::to_string(i);
        } else {
          key += (i % 4 == 0 ? "@s" + std::to_string(i % 3) + "/pkg" : "pkg") + std::to_string(i);
        }
        keys.push_back(key);
        std::string e = entry(key, i, indent, m.checksums);
        if (indent.empty()) std::erase(e, '\n');
        text += (i == 0 ? "" : ",") + nl + e;
      }
      text += nl + indent + "}";
    }
    return text + nl + "}" + nl;
  };
  const std::string npm = lock(3, {{"packages", 1500, 97}}, "  ");
  const std::string format2 = lock(2, {{"packages", 800, 0, true}, {"dependencies", 800, 0, true}}, "  ");
  const std::string format2Swapped = lock(2, {{"dependencies", 800, 0}, {"packages", 800, 0, true}}, "  ");
  const std::string format1 = lock(1, {{"dependencies", 1500, 61, true}}, "  ");
  const std::string alike = lock(3, {{"packages", 3000, 89, true, 2}}, "  ");
  // Where a split falls: the n-th place of needle in text, moved by by.
  auto at = [](const std::string& text, const std::string& needle, int n, int by = 0) {
    std::size_t p = std::string::npos;
    for (int i = 0; i <= n; ++i) p = text.find(needle, p == std::string::npos ? 0 : p + 1);
    EXPECT_NE(p, std::string::npos) << needle << " " << n;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(p) + by);
  };
  using Splits = std::vector<std::uint64_t>;
  // Spread evenly over the text.
  auto even = [](const std::string& text, std::size_t n) {
    Splits out;
    for (std::size_t i = 1; i < n; ++i) out.push_back(text.size() / n * i);
    return out;
  };
  constexpr int kAll = -1, kAny = -2;
  struct Case {
    std::string what;
    std::string text;
    Splits splits;
    int taken;  // kAll: every split; kAny: not checked
    bool told = true;  // the one read tells
  } cases[] = {
      {"spread evenly", npm, even(npm, 4), kAll},
      {"many ranges", npm, even(npm, 17), kAll},
      {"inside nested objects of entries", npm,
       {at(npm, "\"deep\"", 3), at(npm, "\"x\": [1", 30, 5), at(npm, "\"nested-", 60)}, kAll},
      {"inside long strings, after a backslash", npm,
       {at(npm, "\\\"q", 4), at(npm, "\\n    \\\"node", 40, 1), at(npm, "\\u00e9", 80, 2)}, kAll},
      {"at the newline, the indentation and the quote of an entry's line", npm,
       {at(npm, "\n    \"node_modules/pkg1", 2), at(npm, "\n    \"node_modules/pkg", 500, 3),
        at(npm, "\n    \"node_modules/", 900, 5), at(npm, "\n    \"node_modules/", 1200, 6)}, kAll},
      // The run between two splits before one entry starts nowhere.
      {"right after the comma, and two splits before one entry", npm,
       {at(npm, "},\n    \"", 100, 1), at(npm, "},\n    \"", 700, 1), at(npm, "},\n    \"", 700, 3)}, 2},
      {"repeated keys at the start of runs", npm,
       {at(npm, "\"node_modules/@s2/pkg32\"", 1, -4), at(npm, "\"node_modules/pkg161\"", 1, -4),
        at(npm, "\"node_modules/pkg355\"", 1, -4)}, kAll},
      {"the first split before the map, the last in the file's end", npm, {10, npm.size() - 4}, kAny},
      {"format 2: packages ends and dependencies begins within a range", format2,
       {at(format2, "\n    \"node_modules/", 700), at(format2, "\n  \"dependencies\": {", 0, -40),
        at(format2, "\n  \"dependencies\": {", 0, 60), at(format2, "\n    \"pkg", 300)}, kAll},
      {"splits out of order", npm, {at(npm, "\n    \"node_modules/", 900), at(npm, "\n    \"node_modules/", 300), 5,
        at(npm, "\n    \"node_modules/", 1200)}, 2},
      {"format 2, dependencies first", format2Swapped, even(format2Swapped, 5), kAll},
      {"names alike and keys again all over the runs", alike, even(alike, 5), kAll},
      {"format 1 with nested dependencies", format1,
       {at(format1, "\"nested-", 10), at(format1, "\"deep\"", 100), at(format1, "\n    \"pkg", 1000)}, kAll},
      {"cut short in the last range", npm.substr(0, npm.size() * 9 / 10), even(npm, 4), kAny, false},
      {"cut short in a middle range", npm.substr(0, npm.size() * 3 / 5), even(npm, 4), kAny, false},
      {"a raw newline in a string, reading as an entry's line",
       std::string(npm).insert(at(npm, "\"description\": \"", 70, 16),
                               "x\n    \"node_modules/fake\": {\"version\": \"6\"},\n    \"y"),
       even(npm, 4), kAny, false},
      {"an entry bigger than the window", lock(3, {{"packages", 400, 0}}, "  ").insert(1000,
           "\n    \"node_modules/huge\": {\"x\": \"" + std::string(10000, 'h') + "\"},"),
       {5000, 20000, 60000}, kAny, false},
      {"indented by four spaces", lock(3, {{"packages", 1500, 97}}, "    "),
       even(lock(3, {{"packages", 1500, 97}}, "    "), 5), 0},
      {"indented by tabs", lock(3, {{"packages", 1500, 97}}, "\t"), even(lock(3, {{"packages", 1500, 97}}, "\t"), 5), 0},
      {"on one line", lock(3, {{"packages", 1500, 97}}, ""), even(lock(3, {{"packages", 1500, 97}}, ""), 5), 0},
  };
  testutil::TempDir dir("kx-npm-ranges-");
  auto files = os::testartifact::NewTestArtifact(dir.path());
  for (const auto& tc : cases) {
    testutil::WriteFile(dir / "package-lock.json", tc.text);
    auto whole = ParseLockFile(tc.text);
    ASSERT_TRUE(whole.ok() || !tc.told) << tc.what << ": " << whole.error().Message();
    for (std::size_t window : {std::size_t{4} << 10, std::size_t{1} << 20}) {
      const std::string where = tc.what + ", window " + std::to_string(window);
      const RangedRead one = ReadInRanges(*files, "/package-lock.json", window, {});
      const RangedRead ranged = ReadInRanges(*files, "/package-lock.json", window, tc.splits);
      if (window < tc.text.size()) {
        EXPECT_EQ(one.Told, tc.told) << where;
      }
      ASSERT_EQ(ranged.Told, one.Told) << where;
      if (!one.Told) continue;
      ASSERT_TRUE(whole.ok()) << where;
      EXPECT_EQ(rows(one.Packages), rows(*whole)) << where;
      EXPECT_EQ(rows(ranged.Packages), rows(*whole)) << where;
      EXPECT_EQ(ranged.Entries, one.Entries) << where;
      if (tc.taken != kAny) {
        EXPECT_EQ(ranged.Taken, tc.taken == kAll ? tc.splits.size() : static_cast<std::size_t>(tc.taken)) << where;
      }
    }
  }
}

// The main read takes a run still being read as far as its worker got and
// reads on itself; the workers sort what they read, the main read merges.
// Workers held after a few entries, many, or none, on files with names
// alike and keys again across the runs, and with runs that outgrow the
// room lent for their entries: always the one read's entries and order.
TEST(NpmPackageLockCollector, RunsTakenAsTheyStandGiveTheOneReadsEntries) {
  // Entries of about 200 bytes (the room lent is for 200 bytes an entry)
  // or 60 (the runs outgrow it); every 4th a nested key of one of 61
  // names, every 7th a key said before.
  auto lock = [](std::size_t padding) {
    std::string text = "{\n  \"lockfileVersion\": 3,\n  \"packages\": {\n    \"\": {\n      \"name\": \"app\"\n    }";
    for (int i = 0; i < 6000; ++i) {
      std::string key = "node_modules/";
      if (i % 7 == 6) {
        key += "p" + std::to_string(i / 2);
      } else if (i % 4 == 0) {
        key += "q" + std::to_string(i % 5) + "/node_modules/@s/n" + std::to_string(i % 61);
      } else {
        key += "p" + std::to_string(i);
      }
      text += ",\n    \"" + key + "\": {\n      \"version\": \"" + std::to_string(i) + "\",\n      \"x\": \"" +
              std::string(padding, 'x') + "\"" + (i % 3 == 0 ? ",\n      \"dev\": true" : "") + "\n    }";
    }
    return text + "\n  }\n}\n";
  };
  testutil::TempDir dir("kx-npm-cut-");
  auto files = os::testartifact::NewTestArtifact(dir.path());
  for (std::size_t padding : {std::size_t{150}, std::size_t{10}}) {
    const std::string text = lock(padding);
    testutil::WriteFile(dir / "package-lock.json", text);
    auto whole = ParseLockFile(text);
    ASSERT_TRUE(whole.ok()) << whole.error().Message();
    std::vector<std::uint64_t> splits;
    for (std::size_t i = 1; i < 6; ++i) splits.push_back(text.size() / 6 * i);
    for (std::size_t stall : {std::size_t{1}, std::size_t{2}, std::size_t{300}, std::size_t{0}}) {
      const std::string where = "padding " + std::to_string(padding) + ", held after " + std::to_string(stall);
      const RangedRead ranged = ReadInRanges(*files, "/package-lock.json", std::size_t{16} << 10, splits, stall);
      ASSERT_TRUE(ranged.Told) << where;
      EXPECT_EQ(ranged.Taken, splits.size()) << where;
      EXPECT_EQ(ranged.Entries, 6001u) << where;
      const Rows got = rows(ranged.Packages);
      const Rows want = rows(*whole);
      ASSERT_EQ(got.size(), want.size()) << where;
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) {
          ADD_FAILURE() << where << ": first difference at " << i << ": " << std::get<0>(got[i]) << " "
                        << std::get<1>(got[i]) << ", want " << std::get<0>(want[i]) << " " << std::get<1>(want[i]);
          break;
        }
      }
    }
  }
}

// A lock file long enough for its findings to be built on several workers
// (scoped names, nested keys, dev entries and repeated keys among them), held
// whole and read in pieces: the findings come as the parse orders its
// packages, and as the build on one thread gives them.
TEST(NpmPackageLockCollector, LongLockOnWorkersAsOnOneThread) {
  if (TaskGroup::DefaultWidth() < 2) GTEST_SKIP() << "needs more than one processor";
  auto lockText = [](std::size_t padding) {
    std::string text = R"({"lockfileVersion":3,"packages":{"":{"name":"app"})";
    for (int i = 0; i < 30000; ++i) {
      std::string name = i % 3 == 0 ? "@scope" + std::to_string(i % 50) + "/p" + std::to_string(i) : "p" + std::to_string(i);
      std::string key = (i % 10 == 0 ? "node_modules/p" + std::to_string(i / 10) + "/node_modules/" : "node_modules/") + name;
      text += ",\"" + key + R"(":{"version":"1.)" + std::to_string(i % 40) + "\"" + (i % 4 == 0 ? R"(,"dev":true)" : "") +
              R"(,"integrity":")" + std::string(padding, 'x') + "\"}";
      // Now and then a key again, further on.
      if (i % 97 == 50) text += ",\"node_modules/p" + std::to_string(i - 1) + R"(":{"version":"9.)" + std::to_string(i) + "\"}";
    }
    return text + "}}";
  };
  const std::string lock = "/app/package-lock.json";
  for (std::size_t padding : {std::size_t{0}, std::size_t{150}}) {
    const std::string text = lockText(padding);
    SCOPED_TRACE(text.size());
    auto want = ParseLockFile(text);
    ASSERT_TRUE(want.ok()) << want.error().Message();
    os::testartifact::TempTree tree;
    tree.Write(lock, text);
    auto findingsOf = [&] {
      auto art = os::testartifact::NewTestArtifact(tree.Root());
      auto c = NewPackageCollector();
      EXPECT_THAT(c->Init(*art), IsOk());
      art->PublishEvent(kTopic, "test-scanner", {lock}, {});
      std::vector<std::string> out;
      for (const auto& f : art->PackageFindings()) {
        out.push_back(f ? f->GetName() + "|" + f->GetVersion() + "|" + packageurl::String(f->GetPURL()) : "no finding");
      }
      return out;
    };
    const auto parallel = findingsOf();
    std::vector<std::string> serial;
    {
      testutil::OneProcessor one;
      serial = findingsOf();
    }
    ASSERT_EQ(parallel.size(), want->size());
    EXPECT_TRUE(parallel == serial);  // not printed: 30,000 lines
    for (std::size_t i = 0; i < want->size(); ++i) {
      const auto& p = (*want)[i];
      const std::string purlName = p.Name[0] == '@' ? "%40" + p.Name.substr(1) : p.Name;
      const std::string expected = p.Name + "|" + p.Info.Version + "|pkg:npm/" + purlName + "@" + p.Info.Version +
                                   (p.Info.IsDevDependency ? "?dev_dependency=true" : "");
      if (parallel[i] != expected || serial[i] != expected) {
        ADD_FAILURE() << "first difference at " << i << ": want " << expected << "\n workers: " << parallel[i]
                      << "\n one thread: " << serial[i];
        break;
      }
    }
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock
