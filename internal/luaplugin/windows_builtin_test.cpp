// The built-in Windows collectors on a Windows volume: a SOFTWARE hive and PE
// files with version resources, scanned by the program as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/testutil/files.h"
#include "internal/testutil/programrun.h"
#include "internal/windows/windowstest/hivedsl.h"
#include "internal/windows/windowstest/hivewriter.h"
#include "internal/windows/windowstest/pewriter.h"

namespace kestrix::luaplugin {
namespace {

namespace fs = std::filesystem;
using namespace windows::windowstest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Where a component was found: files are recorded by their directory under the first name,
// registry finds by their key under the second. The SQL Server test reads its key from a
// differently named property.
const std::string kSourcePath = "pelnor:quillan:sbom_generator:source_path";
const std::string kRegistryKey = "pelnor:quillan:sbom_generator:registry_key";
// Has to spell out the same nesting that Packages builds, since the expected registry_key values
// are put together from it.
const std::string kRepository =
    "SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\PackageRepository\\"
    "Packages";

// Hive adds this key to every hive it writes. Windows 11 still reports major version 10; the build
// number, 22631, is what sets it apart.
HiveKey WindowsVersion() {
  return K("Windows NT", {}, {K("CurrentVersion", {Dword("CurrentMajorVersionNumber", 10),
                                                   Dword("CurrentMinorVersionNumber", 0), SZ("CurrentBuild", "22631"),
                                                   Dword("UBR", 0), SZ("ProductName", "Windows 11 Pro")})});
}

HiveKey Packages(const std::vector<std::string>& names) {
  std::vector<HiveKey> subkeys;
  // The package keys are empty: name, version, architecture and publisher are all read from the
  // key's name.
  for (const auto& n : names) subkeys.push_back(K(n));
  return K("Classes", {}, {K("Local Settings", {}, {K("Software", {}, {K("Microsoft", {}, {K("Windows", {}, {
      K("CurrentVersion", {}, {K("AppModel", {}, {K("PackageRepository", {}, {K("Packages", {}, subkeys)})})})})})})})});
}

// The part of a reported component that the tests look at. One property name can occur several
// times, as with two source paths, so each maps to a list in document order.
struct Component {
  std::string name, version, purl;
  std::map<std::string, std::vector<std::string>> props;
  std::vector<Component> children;
};

// A field that is absent reads as an empty string or array, so an expectation of "" cannot tell
// absent from empty. Nested components are parsed the same way, to any depth.
Component Parse(const nlohmann::json& c) {
  Component out{c.value("name", ""), c.value("version", ""), c.value("purl", ""), {}, {}};
  for (const auto& p : c.value("properties", nlohmann::json::array())) {
    out.props[p.value("name", "")].push_back(p.value("value", ""));
  }
  for (const auto& k : c.value("components", nlohmann::json::array())) out.children.push_back(Parse(k));
  return out;
}

class WindowsCollectors : public testutil::ProgramRun {
 protected:
  WindowsCollectors() : ProgramRun("kx-wincollect-") {}
  void SetUp() override {
    ProgramRun::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before dir_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = dir_ / "root";
    fs::create_directories(root_);
  }
  // Writes the target's SOFTWARE hive. The first list goes below its Microsoft key, the second
  // beside that key. The hive's own root is called ROOT, yet the reported paths start with
  // SOFTWARE, the name the hive is mounted under. The file's path is fixed, so a second call in
  // one test replaces the hive.
  void Hive(std::vector<HiveKey> microsoft, std::vector<HiveKey> software = {}) {
    microsoft.push_back(WindowsVersion());
    software.push_back(K("Microsoft", {}, std::move(microsoft)));
    testutil::WriteFile((root_ / "Windows/System32/config/SOFTWARE").string(),
                        BuildHive(Spec(K("ROOT", {}, std::move(software)))).bytes);
  }
  // Writes an executable that has only a version resource of interest; {7, 5, 3, 500} stands for
  // 7.5.3.500. rel is relative to the volume's root.
  void PE(const std::string& rel, std::array<std::uint16_t, 4> file, std::array<std::uint16_t, 4> product) {
    VersionSpec v;
    v.file = file;
    v.product = product;
    testutil::WriteFile((root_ / rel).string(), BuildPEWithVersion(v));
  }
  // Components by name (a name seen twice keeps both, in document order).
  std::multimap<std::string, Component> Scan(const std::string& extra = "") {
    // EXPECT and not ASSERT, as a function that returns a value cannot use ASSERT. If the run left
    // no valid JSON, the parse below throws and ends the test.
    EXPECT_EQ(Run("volume --path root -o v.json --enable-debug-props " + extra), 0) << Logs();
    auto doc = nlohmann::json::parse(testutil::Slurp(dir_ / "v.json"));
    std::multimap<std::string, Component> out;
    for (const auto& c : doc.value("components", nlohmann::json::array())) {
      auto p = Parse(c);
      // A multimap keeps equal keys in the order of insertion, which is what preserves the
      // document order for repeated names.
      out.emplace(p.name, p);
    }
    return out;
  }
  static Component One(const std::multimap<std::string, Component>& got, const std::string& name) {
    // A wrong count fails the test but does not stop it; a missing name then gives an empty
    // Component. The result is a copy, so callers can index props with a name that may be absent
    // and get an empty list.
    EXPECT_EQ(got.count(name), 1u) << name;
    auto it = got.find(name);
    return it == got.end() ? Component{} : it->second;
  }
  fs::path root_;
};

TEST_F(WindowsCollectors, ExecutablesGroupedByVersionAndChannel) {
  Hive({});
  PE("Program Files/PowerShell/7/pwsh.exe", {7, 5, 3, 500}, {7, 5, 3, 500});
  PE("Program Files/Windows Defender/MsMpEng.exe", {4, 18, 25070, 5}, {4, 18, 25070, 5});
  PE("ProgramData/Microsoft/Windows Defender/Platform/4.18.25070.5-0/MsMpEng.exe", {4, 18, 25070, 5},
     {4, 18, 25070, 5});
  PE("Program Files (x86)/Microsoft/Edge SxS/Application/msedge.exe", {142, 0, 3542, 0}, {142, 0, 3542, 0});
  PE("Program Files (x86)/Microsoft/Edge/Application/msedge.exe", {140, 0, 3485, 54}, {140, 0, 3485, 54});
  auto got = Scan();

  EXPECT_EQ(One(got, "PowerShell").purl, "pkg:generic/microsoft/powershell@7.5.3");
  EXPECT_THAT(One(got, "PowerShell").props[kSourcePath], ElementsAre("\\Program Files\\PowerShell\\7"));
  // Two copies with the same version make one component that lists both directories.
  auto defender = One(got, "Defender");
  EXPECT_EQ(defender.purl, "pkg:generic/microsoft/defender@4.18.25070.5");
  EXPECT_THAT(defender.props[kSourcePath],
              UnorderedElementsAre("\\Program Files\\Windows Defender",
                                   "\\ProgramData\\Microsoft\\Windows Defender\\Platform\\4.18.25070.5-0"));
  // Edge is there twice, so One would fail here. The copy under "Edge SxS" carries the canary
  // channel, and the differing versions keep the two apart.
  std::vector<std::string> edges;
  for (auto [it, end] = got.equal_range("Edge"); it != end; ++it) edges.push_back(it->second.purl);
  EXPECT_THAT(edges, UnorderedElementsAre("pkg:generic/microsoft/edge@142.0.3542.0?channel=canary",
                                          "pkg:generic/microsoft/edge@140.0.3485.54"));
}

TEST_F(WindowsCollectors, RegistryDescribedApplications) {
  // Each group has a decoy: a Teams package with a higher version but another publisher, a .NET
  // key with Install 0, and Office files whose versions differ from the suite's.
  Hive(
      {
          K("Office", {}, {K("ClickToRun", {}, {K("Configuration", {SZ("ProductReleaseIds", "O365ProPlusRetail"),
                                                                    SZ("VersionToReport", "16.0.18025.20104")})})}),
          K("NET Framework Setup", {}, {K("NDP", {}, {
              K("v4", {}, {K("Full", {Dword("Install", 1), Dword("Release", 528040), SZ("Version", "4.8.09032")})}),
              K("v3.5", {Dword("Install", 1), SZ("Version", "3.5.30729.4926")}),
              K("v2.0.50727", {Dword("Install", 0), SZ("Version", "2.0.50727.4927")}),
          })}),
      },
      {Packages({"MSTeams_25.1.0.0_x64__otherpublisher", "MSTeams_24.9.1.0_arm64_thing__8wekyb3d8bbwe",
                 "Microsoft.OutlookForWindows_1.2025.1.0_x64__8wekyb3d8bbwe"})});
  PE("Windows/Microsoft.NET/Framework64/v4.0.30319/clr.dll", {4, 8, 9032, 0}, {4, 8, 9032, 0});
  PE("Windows/Microsoft.NET/Framework64/v4.0.30319/mscorlib.dll", {4, 8, 4700, 0}, {4, 8, 4700, 0});
  PE("Program Files/Microsoft Office/root/Office16/OUTLOOK.EXE", {16, 0, 17000, 0}, {16, 0, 17000, 0});
  // The file exists under the right name but cannot be parsed, which must cost only Word and not
  // the scan.
  testutil::WriteFile((root_ / "Program Files/Microsoft Office/root/Office16/WINWORD.EXE").string(), "not a PE file");
  auto got = Scan();

  auto teams = One(got, "Teams");
  EXPECT_EQ(teams.purl, "pkg:generic/microsoft/teams@24.9.1.0");
  EXPECT_THAT(teams.props[kRegistryKey], ElementsAre(kRepository + "\\MSTeams_24.9.1.0_arm64_thing__8wekyb3d8bbwe"));
  EXPECT_EQ(One(got, "Outlook for Windows").purl, "pkg:generic/microsoft/outlookforwindows@1.2025.1.0");

  auto fw = One(got, ".NET Framework v4.8");
  // The version is that of clr.dll, 4.8.9032.0, and not the key's 4.8.09032 or the 4.8.4700.0 of
  // mscorlib.dll. The name says v4.8 although the key is only called v4.
  EXPECT_EQ(fw.purl, "pkg:generic/microsoft/dotnet-framework-v4.8@4.8.9032.0");
  EXPECT_THAT(fw.props[kRegistryKey], ElementsAre("SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full"));
  std::map<std::string, std::string> children;
  for (const auto& c : fw.children) children[c.name] = c.version;
  // Both runtime files appear below the framework, each with its own version.
  EXPECT_EQ(children, (std::map<std::string, std::string>{{"clr.dll", "4.8.9032.0"}, {"mscorlib.dll", "4.8.4700.0"}}));
  // This key has no runtime file here, so its Version value is taken as it stands.
  EXPECT_EQ(One(got, ".NET Framework v3.5").version, "3.5.30729.4926");
  EXPECT_EQ(got.count(".NET Framework v2.0"), 0u);

  auto office = One(got, "Office");
  EXPECT_EQ(office.purl, "pkg:generic/microsoft/office@16.0.18025.20104?product_ids=O365ProPlusRetail");
  EXPECT_THAT(office.props[kRegistryKey], ElementsAre("SOFTWARE\\Microsoft\\Office\\ClickToRun\\Configuration"));
  // Click-to-Run updates the suite as a unit: the older outlook.exe reports the suite's version.
  EXPECT_EQ(One(got, "Outlook").purl, "pkg:generic/microsoft/outlook@16.0.18025.20104");
  EXPECT_EQ(got.count("Word"), 0u);
  // The skipped file must leave a trace in the log, so that a missing component can be explained.
  EXPECT_THAT(Logs(), HasSubstr(". SBOM components will not include Microsoft Word"));

}

// SQL Server's discovery plug-in is only in the pkg-scanner group, which a
// volume scan does not run unless asked.
TEST_F(WindowsCollectors, SqlServerInstances) {
  // "Instance Names\SQL" leads from an instance to its key: MSSQLSERVER points to
  // MSSQL16.MSSQLSERVER, whose Setup key holds the details. The three instances differ in which
  // Setup values they have, to show what each one contributes.
  Hive({
          K("Microsoft SQL Server", {MultiSZ("InstalledInstances", {"MSSQLSERVER", "EXPRESS", "WEB"})}, {
              K("Instance Names", {}, {K("SQL", {SZ("MSSQLSERVER", "MSSQL16.MSSQLSERVER"),
                                                SZ("EXPRESS", "MSSQL15.EXPRESS"), SZ("WEB", "MSSQL14.WEB")})}),
              K("MSSQL14.WEB", {}, {K("Setup", {SZ("PatchLevel", "14.0.2000.5"), Dword("SP", 2)})}),
              K("MSSQL16.MSSQLSERVER", {}, {K("Setup", {SZ("Version", "16.0.1000.6"), SZ("PatchLevel", "16.0.4135.4"),
                                                       SZ("Edition", "Developer Edition"), Dword("SP", 0)})}),
              K("MSSQL15.EXPRESS", {}, {K("Setup", {SZ("PatchLevel", "15.0.4ab"), Dword("SP", 2)})}),
          }),
  });
  auto got = Scan("--scanners microsoft-sql-server");
  std::map<std::string, Component> byInstance;
  const std::string p = "pelnor:quillan:sbom_generator:mssql_server:";
  for (auto [it, end] = got.equal_range("Microsoft SQL Server"); it != end; ++it) {
    auto names = it->second.props[p + "instance"];
    // All instances share one component name, so they are told apart by their instance property; a
    // component without it would land under "" and upset the count.
    byInstance[names.empty() ? "" : names[0]] = it->second;
  }
  // PatchLevel 15.0.4ab is not a version: the EXPRESS instance gives nothing.
  ASSERT_EQ(byInstance.size(), 2u);
  auto web = byInstance["WEB"];
  EXPECT_EQ(web.version, "14.0.2000.5");
  // SP 2 is reported, whereas the SP 0 of MSSQLSERVER further down gives no service_pack at all.
  EXPECT_THAT(web.props[p + "service_pack"], ElementsAre("2"));
  // WEB has no Version value in its Setup key, so there is nothing to report as the base version.
  EXPECT_THAT(web.props[p + "base_version"], IsEmpty());
  auto sql = byInstance["MSSQLSERVER"];
  // PatchLevel, 16.0.4135.4, decides the version; the Version value, 16.0.1000.6, shows up only as
  // base_version.
  EXPECT_EQ(sql.purl, "pkg:generic/microsoft/sqlserver@16.0.4135.4");
  EXPECT_THAT(sql.props[p + "instance"], ElementsAre("MSSQLSERVER"));
  EXPECT_THAT(sql.props[p + "base_version"], ElementsAre("16.0.1000.6"));
  EXPECT_THAT(sql.props[p + "patch_level"], ElementsAre("16.0.4135.4"));
  EXPECT_THAT(sql.props[p + "edition"], ElementsAre("Developer Edition"));
  EXPECT_THAT(sql.props[p + "service_pack"], IsEmpty());
  EXPECT_THAT(sql.props["pelnor:quillan:sbom_generator:windows:registry_key"],
              ElementsAre("SOFTWARE\\Microsoft\\Microsoft SQL Server\\MSSQL16.MSSQLSERVER\\Setup"));
  // Found in the registry, not in a file: the discovery's pseudo path is no source path.
  for (auto& [name, c] : byInstance) {
    EXPECT_THAT(c.props[kSourcePath], IsEmpty()) << name;
    EXPECT_THAT(c.props["pelnor:quillan:sbom_generator:source_package_collector"],
                ElementsAre("microsoft-sql-server"))
        << name;
  }
}

// The v4 key's Release band needs a runtime file with a four-part version;
// without one the key's own Version is used, and a Version that is not a
// dotted number gives nothing.
TEST_F(WindowsCollectors, DotNetFrameworkFallsBackToTheKeyVersion) {
  // No PE file is written in this test, so there is never a runtime file. Both good cases are
  // therefore named v4.0 after the key, whatever their Release, and keep the key's text exactly,
  // leading zero included: 4.8.09032.
  struct Case {
    std::uint32_t release;
    std::string version;
    std::string want;  // name@version, empty for nothing
  } cases[] = {
      {528040, "4.8.09032", ".NET Framework v4.0@4.8.09032"},
      {378388, "4.5.50709", ".NET Framework v4.0@4.5.50709"},
      {528040, "4.8.x", ""},
  };
  for (const auto& c : cases) {
    // Each turn overwrites the hive of the turn before, so the scan sees one case at a time.
    Hive({K("NET Framework Setup", {}, {K("NDP", {}, {K("v4", {}, {K("Full", {
        Dword("Install", 1), Dword("Release", c.release), SZ("Version", c.version)})})})})});
    auto got = Scan();
    std::vector<std::string> found;
    for (const auto& [name, comp] : got) {
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      if (name.rfind(".NET Framework", 0) == 0) found.push_back(name + "@" + comp.version);
    }
    if (c.want.empty()) {
      EXPECT_THAT(found, IsEmpty()) << c.version;
    } else {
      // ElementsAre with one value also demands that no second framework component appears.
      EXPECT_THAT(found, ElementsAre(c.want)) << c.release;
    }
  }
}

// Without Click-to-Run each application keeps its own version and no suite is reported.
TEST_F(WindowsCollectors, OfficeWithoutClickToRun) {
  // This hive has only the Windows version key: no ClickToRun configuration and no package
  // repository.
  Hive({});
  PE("Program Files/Microsoft Office/root/Office16/OUTLOOK.EXE", {16, 0, 17000, 0}, {16, 0, 17000, 0});
  PE("Program Files/Microsoft Office/root/Office16/EXCEL.EXE", {16, 0, 17001, 0}, {16, 0, 17001, 0});
  auto got = Scan();
  EXPECT_EQ(got.count("Office"), 0u);
  // The two files differ in the third part, 17000 against 17001, so a version shared between the
  // applications would show up here.
  EXPECT_EQ(One(got, "Outlook").version, "16.0.17000.0");
  EXPECT_EQ(One(got, "Excel").version, "16.0.17001.0");
  EXPECT_EQ(got.count("Teams"), 0u);
}

}  // namespace
}  // namespace kestrix::luaplugin
