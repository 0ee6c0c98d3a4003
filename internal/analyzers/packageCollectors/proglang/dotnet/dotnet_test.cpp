/*
 * Checks the version rule directly and runs the four NuGet collectors over literal files,
 * comparing packages, purls, properties and warnings. The expected warnings repeat the wording of
 * dotnet.cpp together with the path, so a changed message there must be changed here too. One
 * packages.config case goes through the file scanner, which also covers how the file is picked up
 * by name.
 */
#include "internal/analyzers/packageCollectors/proglang/dotnet/dotnet.h"

#include <gtest/gtest.h>

#include "internal/analyzers/filescanners/proglang/packageconfig/packageconfig.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::dotnet {
namespace {

using collectortest::ExpectCatalog;
using Logs = std::vector<std::string>;
// BuildFinding makes the property name with the same Prefixed call, so the tests follow a change
// of prefix.
const std::string kUnresolved = properties::Prefixed("unresolved_version");

TEST(NuGetVersion, Rule) {
  // The accepted texts include the limits: four numbers, a pre-release that itself holds a "-",
  // and 9223372036854775807, the largest signed 64-bit value.
  for (const char* v : {"1", "1.0", "1.2.3.4", "1.0.0-beta.1", "2.1.0+build.5", "1.0.0-rc-1+sha.abc",
                        "9223372036854775807"}) {
    EXPECT_TRUE(IsValidNuGetVersion(v)) << v;
    EXPECT_EQ(GetPURLPackageVersion(v), v);
  }
  // A range, a floating version and a property are refused, as are a fifth number and the first
  // integer past the 64-bit limit. " 1.0" and "1.0 " fail because the text is matched untrimmed.
  // "1..0" and "1.0-" lack a character the pattern requires, and "_" is not allowed in a
  // pre-release.
  for (const char* v : {"", "  ", "[1.0,2.0)", "1.*", "$(NewtonsoftVersion)", "1.2.3.4.5", "v1.0", " 1.0", "1.0 ",
                        "1..0", "9223372036854775808", "1.0-", "1.0.0-beta_1"}) {
    EXPECT_FALSE(IsValidNuGetVersion(v)) << v;
    EXPECT_EQ(GetPURLPackageVersion(v), "");
  }
}

TEST(DepsJSONCollector, Catalog) {
  const std::string path = "/app/App.deps.json";
  // The project and reference assembly entries are dropped by type, and "/extra" after the version
  // is ignored. "NoVersion" gets a purl without a version and without the unresolved mark, since
  // this collector does not check versions. The last case matches the JSON library's message word
  // for word; its input is one character long, so the error is at column 2.
  ExpectCatalog(NewDepsJSONCollector, kDepsJSONTopic, {
      {.Name = "package entries only, version after the slash",
       .Files = {{path, R"x({"targets":{"x":{}},"libraries":{
           "App/1.0.0":{"type":"project"},
           "Newtonsoft.Json/13.0.1":{"type":"package","sha512":"sha512-x","path":"newtonsoft.json/13.0.1"},
           "System.Text.Json/8.0.0-preview.1/extra":{"type":"package"},
           "NoVersion":{"type":"package"},
           "Microsoft.NETCore.App.Ref/6.0.0":{"type":"referenceassembly"}}})x"}},
       .Want = {{.Name = "Newtonsoft.Json", .Version = "13.0.1", .PURL = "pkg:nuget/Newtonsoft.Json@13.0.1"},
                {.Name = "System.Text.Json", .Version = "8.0.0-preview.1",
                 .PURL = "pkg:nuget/System.Text.Json@8.0.0-preview.1"},
                {.Name = "NoVersion", .PURL = "pkg:nuget/NoVersion"}},
       .Logs = Logs{}},
      {.Name = "no libraries", .Files = {{path, R"x({"targets":{}})x"}}, .Want = {}, .Logs = Logs{}},
      {.Name = "not JSON",
       .Files = {{path, "{"}},
       .Want = {},
       .Logs = Logs{"W:failed to parse " + path +
                    ": [json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing "
                    "object key - unexpected end of input; expected string literal"}},
  });
}

TEST(PackagesConfigCollector, Catalog) {
  const std::string path = "/src/App/packages.config";
  // The raw strings need the x delimiter: the range "[3.0,4.0)" puts a parenthesis right before a
  // quote, which would end a plain raw string early. That range fails the version check, so its
  // text moves to the property and the purl gets unresolved=true. An entry with no version
  // attribute is treated the same way, with an empty property value. The upper-case case expects
  // the path as it was written. A root of <Packages> is refused because names are compared with
  // case.
  ExpectCatalog(NewPackagesConfigCollector, kPackagesConfigTopic, {
      {.Name = "resolved and unresolved entries in document order",
       .Files = {{path, R"x(<?xml version="1.0" encoding="utf-8"?>
<packages>
  <package id="Newtonsoft.Json" version="13.0.3" targetFramework="net472" />
  <package id="NUnit" version="[3.0,4.0)" developmentDependency="true" />
  <package id="EntityFramework" version="6.4.4" />
  <package id="NoVersion" />
</packages>)x"}},
       .Want = {{.Name = "Newtonsoft.Json", .Version = "13.0.3", .PURL = "pkg:nuget/Newtonsoft.Json@13.0.3"},
                {.Name = "NUnit", .PURL = "pkg:nuget/NUnit?unresolved=true",
                 .Properties = {{kUnresolved, "[3.0,4.0)"}}},
                {.Name = "EntityFramework", .Version = "6.4.4", .PURL = "pkg:nuget/EntityFramework@6.4.4"},
                {.Name = "NoVersion", .PURL = "pkg:nuget/NoVersion?unresolved=true", .Properties = {{kUnresolved, ""}}}},
       .Logs = Logs{}},
      {.Name = "upper-case file name through the scanner",
       .Files = {{"/src/App/PACKAGES.CONFIG", R"x(<packages><package id="A" version="1.0"/></packages>)x"}},
       .Through = std::make_shared<filescanners::proglang::packageconfig::FileScanner>(
           "csharp-pkgconfig", std::vector<std::string>{"programming-language-packages"}, "d"),
       .Scanner = "csharp-pkgconfig",
       .Want = {{.Name = "A", .Version = "1.0", .PURL = "pkg:nuget/A@1.0", .Path = "/src/App/PACKAGES.CONFIG"}}},
      {.Name = "other root element",
       .Files = {{path, "<Packages><package id=\"A\" version=\"1.0\"/></Packages>"}},
       .Want = {},
       .Logs = Logs{"W:Failed to parse " + path + ": expected element type <packages> but have <Packages>"}},
      {.Name = "unreadable",
       .Paths = {path},
       .Want = {},
       .Logs = Logs{"W:Failed to read " + path + ": failed to read the whole file: " + path + ", open " + path +
                    ": no such file or directory"}},
  });
}

TEST(PackageLockCollector, Catalog) {
  const std::string path = "/src/App/packages.lock.json";
  // Serilog is locked under two frameworks and expected twice, so two names give three packages.
  // Lib has no "resolved" value and ends up without a version. A version given as text does not
  // fit the integer field, and an empty text is not valid JSON; both end in the same warning,
  // which names the path but not the decoder's reason.
  ExpectCatalog(NewPackageLockCollector, kPackageLockTopic, {
      {.Name = "every entry of every framework",
       .Files = {{path, R"x({"version":1,"dependencies":{
           "net6.0":{"Serilog":{"type":"Direct","requested":"[2.12.0, )","resolved":"2.12.0","contentHash":"x"},
                     "Lib":{"type":"Project","dependencies":{"Serilog":"[2.12.0, )"}}},
           "net8.0":{"Serilog":{"type":"Transitive","resolved":"2.12.0"}}}})x"}},
       .Want = {{.Name = "Serilog", .Version = "2.12.0", .PURL = "pkg:nuget/Serilog@2.12.0"},
                {.Name = "Lib", .PURL = "pkg:nuget/Lib"},
                {.Name = "Serilog", .Version = "2.12.0", .PURL = "pkg:nuget/Serilog@2.12.0"}},
       .Logs = Logs{}},
      {.Name = "version of another type",
       .Files = {{path, R"x({"version":"1","dependencies":{}})x"}},
       .Want = {},
       .Logs = Logs{"W:malformed csharp package file at " + path + " - could not extract packages"}},
      {.Name = "empty file (over the read cap)",
       .Files = {{path, ""}},
       .Want = {},
       .Logs = Logs{"W:malformed csharp package file at " + path + " - could not extract packages"}},
  });
}

TEST(ProjectCollector, Catalog) {
  const std::string path = "/src/App/App.csproj";
  // Both item groups count, though the second has a Condition, while <Compile> is skipped. "8.*"
  // is a floating version and stays unresolved. Central has no version at all, and Child gives its
  // version in a nested element, which is not read because the parser looks at attributes; both
  // therefore carry an empty unresolved text. A default xmlns leaves the element names without a
  // prefix, so the namespaced project matches like a plain one. The lower-case root is refused,
  // with this collector's own warning text.
  ExpectCatalog(NewProjectCollector, kProjectTopic, {
      {.Name = "references of all item groups",
       .Files = {{path, R"x(<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net8.0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Serilog" Version="3.1.1" />
    <PackageReference Include="Polly" Version="8.*" />
    <Compile Include="x.cs" />
  </ItemGroup>
  <ItemGroup Condition="'$(Configuration)'=='Debug'">
    <PackageReference Include="Central" />
    <PackageReference Include="Child"><Version>1.0.0</Version></PackageReference>
    <PackageReference Update="Serilog" Version="3.1.2" />
  </ItemGroup>
</Project>)x"}},
       .Want = {{.Name = "Serilog", .Version = "3.1.1", .PURL = "pkg:nuget/Serilog@3.1.1"},
                {.Name = "Polly", .PURL = "pkg:nuget/Polly?unresolved=true", .Properties = {{kUnresolved, "8.*"}}},
                {.Name = "Central", .PURL = "pkg:nuget/Central?unresolved=true", .Properties = {{kUnresolved, ""}}},
                {.Name = "Child", .PURL = "pkg:nuget/Child?unresolved=true", .Properties = {{kUnresolved, ""}}},
                {.Name = "", .Version = "3.1.2", .PURL = ""}},
       .Logs = Logs{}},
      {.Name = "MSBuild namespace",
       .Files = {{path, R"x(<?xml version="1.0"?><Project ToolsVersion="15.0" xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <ItemGroup><PackageReference Include="A" Version="1.0.0"/></ItemGroup></Project>)x"}},
       .Want = {{.Name = "A", .Version = "1.0.0", .PURL = "pkg:nuget/A@1.0.0"}}},
      {.Name = "other root element",
       .Files = {{path, "<project><ItemGroup/></project>"}},
       .Want = {},
       .Logs = Logs{"W:Failed to parse XML in file " + path + ": expected element type <Project> but have <project>"}},
  });
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::dotnet
