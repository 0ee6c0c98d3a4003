// Directory scans of Debian's jars, checked against the pom.properties
// records inside them (read with unzip) and sha1sum.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/analyzers/packageCollectors/proglang/jar/jar.h"
#include "internal/analyzers/packageCollectors/proglang/jar/testzips.h"
#include "internal/packageurl/packageurl.h"
#include "internal/properties/property.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::proglang::jar {
namespace {

namespace stdfs = std::filesystem;
const char* kJavaDir = "/usr/share/java";

class JarScan : public testutil::ProgramRun {
 protected:
  JarScan() : ProgramRun("kx-jar-e2e-") {}

  // The components of a scan of dir with the given extra options.
  nlohmann::json scan(const std::string& dir, const std::string& options) {
    EXPECT_EQ(Run("directory --path " + dir + " --enable-debug-props --outfile out.json " + options), 0) << Logs();
    std::ifstream in(dir_ / "out.json");
    return nlohmann::json::parse(in).value("components", nlohmann::json::array());
  }
};

std::string property(const nlohmann::json& c, const std::string& name) {
  for (const auto& p : c.value("properties", nlohmann::json::array())) {
    if (p.value("name", "") == properties::Prefixed(name)) return p.value("value", "");
  }
  return "";
}

std::string sha1(const nlohmann::json& c) {
  for (const auto& h : c.value("hashes", nlohmann::json::array())) {
    if (h.value("alg", "") == "SHA-1") return h.value("content", "");
  }
  return "";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(JarScan, DebianJarsCarryTheirRecordsAndDigests) {
  if (IsSkipped() || HasFatalFailure()) return;
  if (!stdfs::exists(std::string(kJavaDir) + "/commons-lang3.jar") ||
      testutil::Capture("command -v unzip sha1sum").empty()) {
    GTEST_SKIP() << "needs libcommons-lang3-java, unzip and sha1sum (scripts/install-deps.sh installs them)";
  }
  // The oracle: every record of every regular jar; an archive with a single
  // record is described by it, so that record carries the archive's digest.
  std::set<std::string> wantPurls;
  std::map<std::string, std::string> wantDigest;  // purl -> sha1sum of the archive
  for (const auto& e : stdfs::directory_iterator(kJavaDir)) {
    if (e.is_symlink() || !e.is_regular_file() || e.path().extension() != ".jar") continue;
    const std::string jar = e.path().string();
    std::vector<std::string> records;
    for (const auto& entry : lines(testutil::Capture("unzip -Z1 '" + jar + "' 2>/dev/null"))) {
      if (entry.ends_with("/pom.properties")) records.push_back(entry);
    }
    for (const auto& rec : records) {
      PomProperties r = ParsePomPropertiesText(testutil::Capture("unzip -p '" + jar + "' '" + rec + "'"));
      std::string purl = packageurl::String(packageurl::NewPackageURL("maven", r.GroupId, r.ArtifactId, r.Ver));
      wantPurls.insert(purl);
      if (records.size() == 1) wantDigest[purl] = testutil::Capture("sha1sum '" + jar + "'").substr(0, 40);
    }
  }
  ASSERT_TRUE(wantPurls.count("pkg:maven/org.apache.commons/commons-lang3@3.12.0"));

  std::set<std::string> gotPurls;
  std::map<std::string, std::string> gotDigest;
  bool nestedParent = false;
  for (const auto& c : scan(kJavaDir, "--scanners java-jar")) {
    const std::string purl = c.value("purl", "");
    if (property(c, "source_package_collector") == "java-pom-xml") {
      nestedParent |= purl.starts_with("pkg:maven/org.apache.commons/commons-parent@");
      continue;
    }
    if (purl.empty()) continue;
    gotPurls.insert(purl);
    if (!sha1(c).empty()) gotDigest[purl] = sha1(c);
  }
  EXPECT_EQ(gotPurls, wantPurls);
  for (const auto& [purl, digest] : wantDigest) EXPECT_EQ(gotDigest[purl], digest) << purl;
  EXPECT_TRUE(nestedParent) << "the parent named by commons-lang3's embedded pom.xml is missing";

  for (const auto& c : scan(kJavaDir, "--scanners java-jar --skip-nested-pomxml")) {
    EXPECT_NE(property(c, "source_package_collector"), "java-pom-xml") << c.dump();
  }
}

// A signal while a nested archive is being staged: the scan ends with the
// signal's status and leaves nothing in its temporary directory, whose copy
// was on the run's clean-up list and whose staging stopped.
TEST_F(JarScan, SignalWhileStagingLeavesTheTemporaryDirectoryEmpty) {
  if (IsSkipped() || HasFatalFailure()) return;
  const stdfs::path tmp = dir_ / "tmp", tree = dir_ / "tree";
  stdfs::create_directories(tmp);
  stdfs::create_directories(tree);
  // Twenty entries of 200 MiB of zeros: staging outlasts the signal's grace.
  std::vector<testzips::Entry> entries;
  for (int i = 0; i < 20; ++i) entries.push_back({.Name = "WEB-INF/lib/z" + std::to_string(i) + ".jar", .Zeros = 200u << 20});
  std::ofstream(tree / "app.war", std::ios::binary) << testzips::Zip(entries);
  for (const char* sig : {"TERM", "INT"}) {
    SCOPED_TRACE(sig);
    // The program in the background; the signal once a staged copy exists
    // (waited for, at most 60 s); then what is left.
    const std::string script = "TMPDIR=" + testutil::ShellQuote(tmp.string()) + " " +
                               testutil::ShellQuote(testutil::ProgramPath()) + " directory --path " +
                               testutil::ShellQuote(tree.string()) + " --outfile " +
                               testutil::ShellQuote((dir_ / "out.json").string()) + " & pid=$!\n" +
                               "i=0; while [ -z \"$(ls -A " + testutil::ShellQuote(tmp.string()) +
                               ")\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n" +
                               "kill -" + sig + " $pid; wait $pid; echo status=$?\n";
    auto out = testutil::RunShell(script);
    EXPECT_NE(out.out.find("status=1"), std::string::npos) << out.out << out.err;
    EXPECT_NE(out.err.find("process has been terminated with the following status"), std::string::npos) << out.err;
    std::vector<std::string> left;
    for (const auto& e : stdfs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    for (const auto& e : stdfs::directory_iterator(tmp)) stdfs::remove_all(e.path());
  }
}

// Without --max-read-file-size, a volume and a directory scan read no
// record past the default read cap: not a loose pom.properties (sparse),
// not one inside a jar that inflates past it. Each gets one warning, the
// rest of the tree is reported, and the option given reads them.
TEST_F(JarScan, RecordsPastTheDefaultReadCapAreSkippedWithOneWarning) {
  if (IsSkipped() || HasFatalFailure()) return;
  const stdfs::path tmp = dir_ / "tmp", tree = dir_ / "tree";
  const std::string loose = "META-INF/maven/g/loose/pom.properties";
  stdfs::create_directories(tmp);
  stdfs::create_directories(tree / "app" / stdfs::path(loose).parent_path());
  constexpr std::uint32_t kCap = 64u << 20;
  std::ofstream(tree / "app" / loose) << "groupId=g\nartifactId=loose\nversion=3\n";
  stdfs::resize_file(tree / "app" / loose, kCap + 1);
  std::ofstream(tree / "app/lib.jar", std::ios::binary)
      << testzips::Zip({{.Name = "META-INF/maven/g/ok/pom.properties", .Data = "groupId=g\nartifactId=ok\nversion=2\n"},
                        {.Name = "META-INF/maven/g/big/pom.properties", .Zeros = kCap + 1}});
  const std::string env = "TMPDIR=" + testutil::ShellQuote(tmp.string()) + " ";
  // Quotes are escaped in a log line.
  const std::string looseWarning = loose + "\\\": size 67108865 bytes exceeds the default read cap (67108864 bytes)";
  const std::string entryWarning = "\\\"META-INF/maven/g/big/pom.properties\\\" in ";
  for (const char* kind : {"volume", "directory"}) {
    SCOPED_TRACE(kind);
    auto purls = [&](const std::string& options) {
      EXPECT_EQ(Run(std::string(kind) + " --path " + testutil::ShellQuote(tree.string()) + " -o out.json " + options,
                    env),
                0)
          << Logs();
      std::set<std::string> out;
      std::ifstream in(dir_ / "out.json");
      for (const auto& c : nlohmann::json::parse(in).value("components", nlohmann::json::array())) {
        if (c.contains("purl")) out.insert(c["purl"].get<std::string>());
      }
      return out;
    };
    auto got = purls("");
    EXPECT_TRUE(got.count("pkg:maven/g/ok@2")) << testing::PrintToString(got);
    EXPECT_FALSE(got.count("pkg:maven/g/loose@3")) << testing::PrintToString(got);
    int loud = 0, entry = 0;
    for (const auto& l : lines(last_.err)) {
      if (l.find("level=warn") == std::string::npos) continue;
      loud += l.find(looseWarning) != std::string::npos ? 1 : 0;
      entry += l.find(entryWarning) != std::string::npos &&
                       l.find("lib.jar: size 67108865 bytes exceeds the read cap (67108864 bytes); "
                              "--max-read-file-size sets it") != std::string::npos
                   ? 1
                   : 0;
    }
    EXPECT_EQ(loud, 1) << last_.err;
    EXPECT_EQ(entry, 1) << last_.err;
    EXPECT_TRUE(stdfs::is_empty(tmp));

    got = purls("--max-read-file-size " + std::to_string(kCap + 1));
    EXPECT_TRUE(got.count("pkg:maven/g/loose@3")) << testing::PrintToString(got);
    EXPECT_EQ(last_.err.find("read cap"), std::string::npos) << last_.err;
  }
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::jar
