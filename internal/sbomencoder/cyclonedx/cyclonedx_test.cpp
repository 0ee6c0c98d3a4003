#include "internal/sbomencoder/cyclonedx/cyclonedx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "internal/common/fs.h"
#include "internal/common/taskgroup.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/findings/dockerchecks/dockerchecks.h"
#include "internal/logger/logger.h"
#include "internal/sbomencoder/cyclonedx/providers.h"
#include "internal/testutil/affinity.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/process.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::sbomencoder::cyclonedx {
namespace {

using json = nlohmann::ordered_json;
using properties::Prefixed;


using CaptureLogger = testutil::LogCapture;

std::shared_ptr<config::Config> Cfg(sbomclient::ResourceType rt, bool app = true, std::string path = "") {
  auto c = std::make_shared<config::Config>();
  c->ResourceType = rt;
  c->ShouldRunAsApp = app;
  c->PathToInputArtifact = std::move(path);
  return c;
}

std::shared_ptr<systeminfo::DefaultSystemInfo> Sys(std::string id, std::string name, std::string version) {
  auto s = std::make_shared<systeminfo::DefaultSystemInfo>();
  s->SetOSID(std::move(id));
  s->SetOSName(std::move(name));
  s->SetOSVersion(std::move(version));
  return s;
}

std::string Encode(Result<EncoderPtr> enc, const std::vector<FindingPtr>& findings = {}) {
  EXPECT_TRUE(enc.ok()) << enc.error().Message();
  if (!enc.ok()) return {};
  auto r = enc.value()->FindingsToSBOM(findings);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  if (!r.ok()) return {};
  return std::string(std::istreambuf_iterator<char>(*r.value()), {});
}

// Runs the schema validator over the document; fails when it cannot run.
void ExpectValid(const std::string& doc) {
  auto dir = std::filesystem::temp_directory_path() / ("kx-cdx-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
  std::ofstream(file) << doc;
  auto check = testutil::Validate(file);
  int code = check.status;
  EXPECT_EQ(code, 0) << "invalid document, kept at " << file << "\n" << check.err;
  if (code == 0) std::filesystem::remove_all(dir);
}

std::vector<std::string> Keys(const json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

findings::PackageFindingPtr Pkg(const std::string& name, const std::string& version) {
  auto f = findingFactory::NewPackageFinding(name, "library");
  f->SetVersion(version);
  f->SetPURL(packageurl::NewPackageURL("npm", "", name, version));
  return f;
}

TEST(CDXEncoderTest, ContainerDocument) {
  auto cfg = Cfg(sbomclient::kContainerImage, true, "registry.example/app:1.0");
  auto pkg = Pkg("a", "1.0");
  pkg->AppendHash({{"SHA-256", std::string(64, 'a')}});
  pkg->AppendNestedPackage({Pkg("n1", "1"), Pkg("n2", "2")});
  auto docker = std::make_shared<findings::dockerchecks::DockerFinding>();
  docker->SetFile("Dockerfile");
  docker->SetEnrichmentID("DKR-1");
  docker->SetLineNumbers("3");
  auto merged = findings::MergeDockerfindings({docker});
  auto cert = findingFactory::NewCertificateFinding("/etc/ssl/certs/ca.pem");
  std::vector<FindingPtr> all{pkg, Pkg("b", "2.0"), merged[0], cert};

  std::string doc = Encode(NewContainerCDXSBOMEncoder(cfg, *Sys("debian", "Debian GNU/Linux", "12"),
                                                      {{Prefixed("image_id"), "sha256:1"}},
                                                      {{Prefixed("os_prop"), "x"}}),
                           all);
  ASSERT_FALSE(doc.empty());
  EXPECT_TRUE(doc.starts_with("{\n  \"bomFormat\": \"CycloneDX\",\n"));
  EXPECT_TRUE(doc.ends_with("\n}\n"));
  json j = json::parse(doc);
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"bomFormat", "specVersion", "serialNumber", "version", "metadata", "components"}));
  EXPECT_EQ(j["specVersion"], "1.5");
  EXPECT_EQ(j["version"], 1);
  EXPECT_TRUE(std::regex_match(j["serialNumber"].get<std::string>(),
                               std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  const json& md = j["metadata"];
  EXPECT_EQ(Keys(md), (std::vector<std::string>{"timestamp", "tools", "component"}));
  EXPECT_TRUE(std::regex_match(md["timestamp"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  const json& tool = md["tools"]["components"][0];
  EXPECT_EQ(Keys(tool), (std::vector<std::string>{"type", "author", "name", "version", "hashes", "properties"}));
  EXPECT_EQ(tool["type"], "application");
  EXPECT_EQ(tool["name"], "quillan-kestrix");
  EXPECT_EQ(tool["version"], "1.16.0");
  EXPECT_EQ(tool["hashes"][0]["alg"], "SHA-256");
  EXPECT_EQ(tool["hashes"][0]["content"], GetAppSHA256().value());
  EXPECT_EQ(tool["properties"], json::parse(R"([{"name":"pelnor:quillan:sbom_generator:resource_type","value":"container"}])"));

  EXPECT_EQ(md["component"], json::parse(R"({"bom-ref":"comp-1","type":"container","name":"registry.example/app:1.0",
      "properties":[{"name":"pelnor:quillan:sbom_generator:image_id","value":"sha256:1"}]})"));
  const json& comps = j["components"];
  ASSERT_EQ(comps.size(), 5u);
  EXPECT_EQ(comps[0], json::parse(R"({"bom-ref":"comp-2","type":"operating-system","name":"Debian GNU/Linux","version":"12",
      "properties":[{"name":"pelnor:quillan:sbom_generator:os_prop","value":"x"}]})"));
  EXPECT_EQ(comps[1]["bom-ref"], "comp-3");
  EXPECT_EQ(Keys(comps[1]), (std::vector<std::string>{"bom-ref", "type", "name", "version", "hashes", "purl", "components"}));
  EXPECT_EQ(comps[1]["components"][0]["bom-ref"], "comp-4");
  EXPECT_EQ(comps[1]["components"][1]["bom-ref"], "comp-5");
  EXPECT_EQ(comps[2]["bom-ref"], "comp-6");
  EXPECT_EQ(comps[3]["name"], "dockerfile:Dockerfile");
  EXPECT_EQ(comps[4]["name"], "certificate:ca.pem");
  ExpectValid(doc);
}

TEST(CDXEncoderTest, ContainerSubjectPropertiesAlwaysWritten) {
  std::string doc = Encode(NewContainerCDXSBOMEncoder(Cfg(2, true, "img.tar"), *Sys("", "", ""), {}, {}));
  EXPECT_NE(doc.find("\"name\": \"img.tar\",\n      \"properties\": []\n"), std::string::npos) << doc;
  json j = json::parse(doc);
  EXPECT_FALSE(j.contains("components"));  // no OS name, no findings
  ExpectValid(doc);
}

TEST(CDXEncoderTest, HardenedImages) {
  struct Case {
    std::string id, name, vendor, shown;
  } cases[] = {
      {"DHI", "Debian 12", "Docker", "Debian 12 (Docker Hardened Image)"},
      {"dhi", "Debian 12 (Docker Hardened Image)", "Docker", "Debian 12 (Docker Hardened Image)"},
      {"debian", "Docker Hardened Images (Debian 12)", "Docker", "Debian 12 (Docker Hardened Image)"},
      {"x", "Docker Hardened Images ()", "Docker", " (Docker Hardened Image)"},
      {"HummingBird", "Fedora", "Red Hat", "Fedora"},
      {"wolfi", "Chainguard OS", "Chainguard", "Chainguard OS"},
      {"minimos", "MinimOS", "Minimus", "MinimOS"},
      {"alpine", "Alpine Linux", "", "Alpine Linux"},
      {"alpine", "", "", ""},
  };
  // The volume's operating-system component shows the display name and ends
  // with the vendor property when there is a vendor.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + "/" + c.name);
    json doc = json::parse(Encode(NewVolumeCDXSBOMEncoder(Cfg(5), *Sys(c.id, c.name, "1"), {{"a", "b"}}, {})));
    if (c.name.empty()) {
      EXPECT_FALSE(doc.contains("components"));
      continue;
    }
    const json& os = doc["components"][0];
    EXPECT_EQ(os["name"], c.shown);
    json props = json::parse(R"([{"name":"a","value":"b"}])");
    if (!c.vendor.empty()) props.push_back({{"name", Prefixed("hardened_image:vendor")}, {"value", c.vendor}});
    EXPECT_EQ(os["properties"], props);
  }
  json j = json::parse(Encode(NewContainerCDXSBOMEncoder(Cfg(2), *Sys("dhi", "Debian", "12"), {{"a", "b"}}, {})));
  EXPECT_EQ(j["metadata"]["component"]["properties"],
            json::parse(R"([{"name":"a","value":"b"},{"name":"pelnor:quillan:sbom_generator:hardened_image:vendor","value":"Docker"}])"));
  EXPECT_EQ(j["components"][0]["name"], "Debian (Docker Hardened Image)");
  EXPECT_FALSE(j["components"][0].contains("properties"));
}

TEST(CDXEncoderTest, PlainDirectory) {
  std::string doc = Encode(NewDirectoryCDXSBOMEncoder(Cfg(sbomclient::kDirectory, true, "some//dir/./x/.."), "", "", "", {}));
  json j = json::parse(doc);
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(j["metadata"]["component"], json({{"bom-ref", "comp-1"}, {"type", "file"}, {"name", cwd + "/some/dir"}}));
  EXPECT_FALSE(j.contains("components"));
  EXPECT_EQ(j["metadata"]["tools"]["components"][0]["properties"][0]["value"], "directory");
  ExpectValid(doc);
}

TEST(CDXEncoderTest, Archive) {
  std::string hash(64, 'b');
  std::string doc = Encode(NewDirectoryCDXSBOMEncoder(Cfg(sbomclient::kArchive, true, "/tmp//a.tar.gz"), hash, "1234",
                                                      "application/gzip", {{"p", "v"}}),
                           {Pkg("x", "1")});
  json j = json::parse(doc);
  const json& s = j["metadata"]["component"];
  EXPECT_EQ(Keys(s), (std::vector<std::string>{"bom-ref", "mime-type", "type", "name", "hashes", "properties"}));
  EXPECT_EQ(s["name"], "/tmp/a.tar.gz");
  EXPECT_EQ(s["mime-type"], "application/gzip");
  EXPECT_EQ(s["hashes"], json::parse(R"([{"alg":"SHA-256","content":")" + hash + R"("}])"));
  EXPECT_EQ(s["properties"], json::parse(R"([{"name":"p","value":"v"},{"name":"pelnor:quillan:sbom_generator:file_size_bytes","value":"1234"}])"));
  EXPECT_EQ(j["components"][0]["bom-ref"], "comp-2");
  ExpectValid(doc);
}

TEST(CDXEncoderTest, DirectoryPathThatCannotBeMadeAbsolute) {
  auto old = std::filesystem::current_path();
  auto gone = std::filesystem::temp_directory_path() / ("kx-gone-" + std::to_string(::getpid()));
  std::filesystem::create_directories(gone);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  std::filesystem::remove(gone);
  auto enc = NewDirectoryCDXSBOMEncoder(Cfg(4, true, "rel"), "", "", "", {});
  auto abs = NewDirectoryCDXSBOMEncoder(Cfg(4, true, "/abs/x"), "", "", "", {});
  std::optional<Result<std::unique_ptr<std::istream>>> r, ok;
  if (enc.ok() && abs.ok()) {
    r = enc.value()->FindingsToSBOM(std::vector<FindingPtr>{});
    ok = abs.value()->FindingsToSBOM(std::vector<FindingPtr>{});
  }
  std::filesystem::current_path(old);
  ASSERT_TRUE(r && ok);
  EXPECT_TRUE(ok->ok());  // an absolute path needs no working directory
  ASSERT_FALSE(r->ok());
  EXPECT_TRUE(r->error().Message().starts_with("failed to get absolute artifact path: rel: ")) << r->error().Message();
  EXPECT_TRUE(r->error().Is(ErrNotExist()));
}

TEST(CDXEncoderTest, LocalhostAndVolume) {
  using Ctor = Result<EncoderPtr> (*)(ConfigPtr, const systeminfo::SystemInfo&, PropertyList, PropertyList);
  for (Ctor ctor : {&NewLocalhostCDXSBOMEncoder, &NewVolumeCDXSBOMEncoder}) {
    std::string doc = Encode(ctor(Cfg(1), *Sys("wolfi", "Chainguard", "2024"), {{"host", "1"}}, {{"os", "2"}}), {Pkg("p", "1")});
    json j = json::parse(doc);
    EXPECT_FALSE(j["metadata"].contains("component"));
    EXPECT_EQ(j["components"][0], json::parse(R"({"bom-ref":"comp-1","type":"operating-system","name":"Chainguard","version":"2024",
      "properties":[{"name":"host","value":"1"},{"name":"os","value":"2"},
                    {"name":"pelnor:quillan:sbom_generator:hardened_image:vendor","value":"Chainguard"}]})"));
    EXPECT_EQ(j["components"][1]["bom-ref"], "comp-2");
    ExpectValid(doc);
  }
  // An empty name gives no OS component; "unknown" is a name.
  json none = json::parse(Encode(NewLocalhostCDXSBOMEncoder(Cfg(1), *Sys("", "", ""), {{"h", "1"}}, {})));
  EXPECT_FALSE(none.contains("components"));
  json unknown = json::parse(Encode(NewVolumeCDXSBOMEncoder(Cfg(5), *systeminfo::NewDefaultSystemInfo(), {}, {})));
  EXPECT_EQ(unknown["components"][0], json::parse(R"({"bom-ref":"comp-1","type":"operating-system","name":"unknown","version":"unknown"})"));
}

TEST(CDXEncoderTest, LibraryRunAndExtraTool) {
  struct Case {
    sbomclient::ResourceType rt;
    std::optional<std::vector<sbomclient::Hash>> hashes;
    bool wantProps, wantExtraHashes;
  } cases[] = {
      {3, std::nullopt, true, false},
      {0, std::vector<sbomclient::Hash>{}, false, false},
      {7, std::vector<sbomclient::Hash>{{"SHA-1", std::string(40, 'c')}}, false, true},
  };
  for (const auto& c : cases) {
    auto cfg = Cfg(c.rt, false);
    cfg->ToolInfo = std::make_shared<sbomclient::ToolInfo>(sbomclient::ToolInfo{"caller <&>", "application", "Me", "2.0", c.hashes});
    std::string doc = Encode(NewBinaryCDXSBOMEncoder(cfg, "app"));
    json tools = json::parse(doc)["metadata"]["tools"]["components"];
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0]["type"], "library");
    EXPECT_FALSE(tools[0].contains("hashes"));
    EXPECT_EQ(tools[0].contains("properties"), c.wantProps) << c.rt;
    EXPECT_EQ(Keys(tools[1]), c.wantExtraHashes ? (std::vector<std::string>{"type", "author", "name", "version", "hashes"})
                                                : (std::vector<std::string>{"type", "author", "name", "version"}));
    EXPECT_EQ(tools[1]["name"], "caller <&>");
    EXPECT_NE(doc.find(R"("name": "caller \u003c\u0026\u003e")"), std::string::npos);
  }
}

TEST(CDXEncoderTest, EscapingAndInvalidUTF8) {
  auto f = Pkg("x", "1");
  f->AppendComponentProperty({{"k", "a<b&c>"}});
  f->SetName("bad\xff" "name");
  std::string doc = Encode(NewBinaryCDXSBOMEncoder(Cfg(3), "exe\xc3"), {f});
  EXPECT_NE(doc.find(R"("value": "a<b&c>")"), std::string::npos);
  EXPECT_NE(doc.find(R"("name": "bad\ufffdname")"), std::string::npos);
  EXPECT_NE(doc.find(R"("name": "exe\ufffd")"), std::string::npos);
  EXPECT_EQ(doc.find("$schema"), std::string::npos);
  ExpectValid(doc);
}

TEST(CDXEncoderTest, LogsComponentCount) {
  auto log = std::make_shared<CaptureLogger>();
  logger::SetLogger(log);
  Encode(NewBinaryCDXSBOMEncoder(Cfg(3), "app"), {Pkg("a", "1"), Pkg("b", "1")});
  logger::SetLogger(nullptr);
  EXPECT_EQ(log->Infos(), std::vector<std::string>{"encoded 3 components"});
}

std::string MaskRunValues(std::string d) {
  d = std::regex_replace(d, std::regex("urn:uuid:[0-9a-f-]+"), "SERIAL");
  return std::regex_replace(d, std::regex(R"("timestamp": "[^"]*")"), "TIME");
}

// An executable's document of these findings, not read yet.
std::unique_ptr<std::istream> BinaryDocument(ConfigPtr cfg, const std::vector<FindingPtr>& findings) {
  auto enc = NewBinaryCDXSBOMEncoder(std::move(cfg), "app");
  EXPECT_THAT(enc, IsOk());
  if (!enc.ok()) return nullptr;
  auto doc = enc.value()->FindingsToSBOM(findings);
  EXPECT_THAT(doc, IsOk());
  return doc.ok() ? std::move(doc).value() : nullptr;
}

// The document through a sink; count: the pieces it came in, none empty.
std::string WriteAllPieces(std::istream& doc, int& count) {
  std::string pieces;
  count = 0;
  Error err = dynamic_cast<PiecewiseDocument&>(doc).WriteTo([&](std::string_view p) {
    EXPECT_FALSE(p.empty());
    pieces += p;
    ++count;
    return Error();
  });
  EXPECT_FALSE(err);
  return pieces;
}

// A document of many pieces reads the same through the stream, through a
// sink and taken whole, also after part of it was read; the count is
// logged once, at its end.
TEST(CDXEncoderTest, PiecesStreamAndWholeAreTheSameDocument) {
  std::vector<FindingPtr> many;
  for (int i = 0; i < 3000; ++i) many.push_back(Pkg("pkg" + std::to_string(i), "1." + std::to_string(i)));
  auto make = [&] { return BinaryDocument(Cfg(3), many); };
  auto log = std::make_shared<CaptureLogger>();
  logger::SetLogger(log);
  auto streamed = make();
  std::string read(std::istreambuf_iterator<char>(*streamed), {});
  EXPECT_GT(read.size(), std::size_t{400} << 10);  // several pieces
  EXPECT_EQ(json::parse(read)["components"].size(), 3000u);

  auto wholeDoc = make();
  auto* whole = dynamic_cast<PiecewiseDocument*>(wholeDoc.get());
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(MaskRunValues(whole->TakeRest()), MaskRunValues(read));
  auto sinkDoc = make();
  int count = 0;
  std::string pieces = WriteAllPieces(*sinkDoc, count);
  EXPECT_GE(count, 3);
  EXPECT_EQ(MaskRunValues(pieces), MaskRunValues(read));

  auto rest = make();
  char head[100];
  rest->read(head, sizeof head);
  std::string taken = std::string(head, sizeof head) + dynamic_cast<PiecewiseDocument&>(*rest).TakeRest();
  EXPECT_EQ(MaskRunValues(taken), MaskRunValues(read));
  logger::SetLogger(nullptr);
  EXPECT_EQ(log->Infos(), std::vector<std::string>(4, "encoded 3001 components"));
}

TEST(CDXEncoderTest, SinkErrorStopsTheDocument) {
  std::vector<FindingPtr> many;
  for (int i = 0; i < 3000; ++i) many.push_back(Pkg("pkg" + std::to_string(i), "1"));
  auto enc = NewBinaryCDXSBOMEncoder(Cfg(3), "app");
  ASSERT_THAT(enc, IsOk());
  auto doc = enc.value()->FindingsToSBOM(many);
  ASSERT_THAT(doc, IsOk());
  auto log = std::make_shared<CaptureLogger>();
  logger::SetLogger(log);
  int calls = 0;
  Error full = Error::New("no space left on device");
  Error err = dynamic_cast<PiecewiseDocument&>(*doc.value()).WriteTo([&](std::string_view) {
    ++calls;
    return full;
  });
  logger::SetLogger(nullptr);
  EXPECT_TRUE(err == full);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log->Infos().empty());  // never finished
}

// A finding that says it takes one reference and takes three: its range is
// encoded again in order, and so are those after it.
struct MiscountedFinding : Finding {
  Component EncodeToCycloneDXComponent(BOMRefCounter& counter, const config::Config&) const override {
    Component c;
    c.BOMRef = counter.GenerateNewBOMRef();
    c.Type = "file";
    c.Name = "miscounted";
    counter.GenerateNewBOMRef();
    counter.GenerateNewBOMRef();
    return c;
  }
};

// Every kind of finding, some with nested packages (several references
// each), properties the document leaves out, null entries and a miscounted
// finding, enough for the worker threads.
std::vector<FindingPtr> MixedFindings(int n) {
  std::vector<FindingPtr> out;
  for (int i = 0; i < n; ++i) {
    switch (i % 7) {
      case 0: {
        auto f = Pkg("lib" + std::to_string(i), "2." + std::to_string(i));
        f->AppendSourceAnalyzerProperties("npm", "package-lock");
        f->AppendSourcePathProperty("/app/package-lock.json");
        out.push_back(f);
        break;
      }
      case 1: {
        auto f = findingFactory::NewPackageFinding("deb" + std::to_string(i), "library");
        f->SetVersion("1");
        f->SetPURL(packageurl::NewPackageURL("deb", "debian", "deb" + std::to_string(i), "1"));
        f->AppendSourcePathProperty("/var/lib/dpkg/status");
        f->AppendComponentProperty({{Prefixed("layer_diff_id"), "squashed_layer"}, {"kept", "yes"}});
        f->AppendHash({{"SHA-256", std::string(64, 'a')}});
        f->AppendLicense({"MIT"});
        out.push_back(f);
        break;
      }
      case 2: {
        auto f = Pkg("app" + std::to_string(i), "3");
        std::vector<findings::PackageFindingPtr> nested;
        for (int k = 0; k <= i % 4; ++k) nested.push_back(Pkg("inner" + std::to_string(k), std::to_string(i)));
        f->AppendNestedPackage(nested);
        out.push_back(f);
        break;
      }
      case 3:
        out.push_back(findingFactory::NewCertificateFinding("/etc/ssl/certs/c" + std::to_string(i) + ".pem"));
        break;
      case 4: {
        auto d = std::make_shared<findings::MergedDockerfileFinding>();
        d->Filename = "Dockerfile." + std::to_string(i);
        d->Affected.push_back({"DF-001", "1-2"});
        out.push_back(d);
        break;
      }
      case 5:
        out.push_back(i % 5 == 0 ? FindingPtr() : Pkg("p<&>\"" + std::to_string(i), "1"));
        break;
      default:
        if (i == 6 * 7 + 6 || i == n / 2 + 6 - (n / 2) % 7) {
          out.push_back(std::make_shared<MiscountedFinding>());
        } else {
          out.push_back(Pkg("q" + std::to_string(i), ""));
        }
    }
  }
  return out;
}


// Big texts compared without a diff of megabytes: where they part, if they do.
::testing::AssertionResult SameText(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = at < 80 ? 0 : at - 80;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << at << ":\n got: " << got.substr(from, 160) << "\nwant: " << want.substr(from, 160);
}

// A big list is encoded on worker threads: the same bytes as one thread
// gives, through a sink, the stream (read, >>, iterator) and taken whole,
// with the right count logged once per document.
TEST(CDXEncoderTest, WorkerThreadsWriteTheSerialDocument) {
  if (TaskGroup::DefaultWidth(4) < 2) GTEST_SKIP() << "needs at least two processors";
  const int n = 20000;
  auto many = MixedFindings(n);
  auto cfg = Cfg(3);
  cfg->ShouldCollectLicenses = true;
  auto make = [&] { return BinaryDocument(cfg, many); };
  auto log = std::make_shared<CaptureLogger>();
  logger::SetLogger(log);
  std::string raw;
  {
    testutil::OneProcessor pin;
    ASSERT_EQ(TaskGroup::DefaultWidth(4), 1u);
    auto doc = make();
    raw = dynamic_cast<PiecewiseDocument&>(*doc).TakeRest();
  }
  const std::string serial = MaskRunValues(raw);
  json j = json::parse(raw);
  const auto& comps = j["components"];
  int refs = 1;  // the subject
  std::size_t miscounted = 0;
  for (const auto& c : comps) {
    EXPECT_EQ(c["bom-ref"], "comp-" + std::to_string(++refs));
    if (c.contains("components")) {
      for (const auto& inner : c["components"]) EXPECT_EQ(inner["bom-ref"], "comp-" + std::to_string(++refs));
    }
    if (c["name"] == "miscounted") {
      refs += 2;
      ++miscounted;
    }
  }
  EXPECT_EQ(miscounted, 2u);
  EXPECT_EQ(serial.find("squashed_layer"), std::string::npos);
  EXPECT_EQ(serial.find("package-lock\""), std::string::npos);
  ASSERT_NE(serial.find("\"MIT\""), std::string::npos);

  auto sinkDoc = make();
  int count = 0;
  std::string pieces = WriteAllPieces(*sinkDoc, count);
  EXPECT_GE(count, 10);
  EXPECT_TRUE(SameText(MaskRunValues(pieces), serial));

  auto streamed = make();
  EXPECT_TRUE(SameText(MaskRunValues(std::string(std::istreambuf_iterator<char>(*streamed), {})), serial));

  // Part read by read() and operator>>, the rest taken whole.
  auto mixed = make();
  std::string head(300000, '\0');
  mixed->read(head.data(), static_cast<std::streamsize>(head.size()));
  ASSERT_EQ(mixed->gcount(), 300000);
  *mixed >> std::noskipws;
  for (int i = 0; i < 100; ++i) {
    char c = 0;
    *mixed >> c;
    head += c;
  }
  std::string taken = head + dynamic_cast<PiecewiseDocument&>(*mixed).TakeRest();
  EXPECT_TRUE(SameText(MaskRunValues(taken), serial));

  auto whole = make();
  EXPECT_TRUE(SameText(MaskRunValues(dynamic_cast<PiecewiseDocument&>(*whole).TakeRest()), serial));
  logger::SetLogger(nullptr);
  EXPECT_EQ(log->Infos(), std::vector<std::string>(5, "encoded " + std::to_string(refs) + " components"));
}

// A sink that fails part-way ends the writing with its error; the workers
// are stopped and joined with the document, read to its end or not.
TEST(CDXEncoderTest, SinkErrorStopsTheWorkers) {
  auto many = MixedFindings(30000);
  Error full = Error::New("no space left on device");
  for (int failAt : {1, 2, 7}) {
    auto doc = BinaryDocument(Cfg(3), many);
    ASSERT_NE(doc, nullptr);
    auto log = std::make_shared<CaptureLogger>();
    logger::SetLogger(log);
    int calls = 0;
    Error err = dynamic_cast<PiecewiseDocument&>(*doc).WriteTo([&](std::string_view) {
      return ++calls == failAt ? full : Error();
    });
    logger::SetLogger(nullptr);
    EXPECT_TRUE(err == full) << failAt;
    EXPECT_EQ(calls, failAt);
    EXPECT_TRUE(log->Infos().empty()) << failAt;  // never finished
  }
  // Never read at all, or read only in part.
  for (int readBytes : {0, 200000}) {
    auto doc = BinaryDocument(Cfg(3), many);
    ASSERT_NE(doc, nullptr);
    std::string part(static_cast<std::size_t>(readBytes), '\0');
    doc->read(part.data(), readBytes);
    EXPECT_EQ(doc->gcount(), readBytes);
  }
}

// A finding that cannot be encoded.
struct ThrowingFinding : Finding {
  explicit ThrowingFinding(int at) : at(at) {}
  Component EncodeToCycloneDXComponent(BOMRefCounter&, const config::Config&) const override {
    throw std::runtime_error("finding " + std::to_string(at));
  }
  int at;
};

// A finding that throws ends the document with its exception, in its turn:
// the one of the first such finding in the list, whichever thread (a
// worker, or the reader encoding ahead while it would wait) met it first;
// what reached the sink before is the serial document's start.
TEST(CDXEncoderTest, FailingFindingEndsTheDocumentInItsTurn) {
  if (TaskGroup::DefaultWidth(4) < 2) GTEST_SKIP() << "needs at least two processors";
  const int n = 20000;
  struct Case {
    std::vector<int> throwAt;
    std::string want;
  } cases[] = {
      {{3}, "finding 3"}, {{9000}, "finding 9000"}, {{19990}, "finding 19990"}, {{600, 12000}, "finding 600"},
      // The later one is met first: the reader's range ahead is at the end.
      {{19000, 19999}, "finding 19000"},
  };
  auto attempt = [&](const std::vector<FindingPtr>& list, std::string& written) {
    auto doc = BinaryDocument(Cfg(3), list);
    std::string thrown;
    try {
      Error err = dynamic_cast<PiecewiseDocument&>(*doc).WriteTo([&](std::string_view p) {
        written += p;
        return Error();
      });
      EXPECT_FALSE(err);
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    return thrown;
  };
  for (const auto& tc : cases) {
    auto list = MixedFindings(n);
    for (int at : tc.throwAt) list[static_cast<std::size_t>(at)] = std::make_shared<ThrowingFinding>(at);
    std::string parallel, serial;
    EXPECT_EQ(attempt(list, parallel), tc.want);
    {
      testutil::OneProcessor pin;
      EXPECT_EQ(attempt(list, serial), tc.want);
    }
    // Pieces end elsewhere on one thread: the shorter text starts the longer.
    parallel = MaskRunValues(parallel);
    serial = MaskRunValues(serial);
    const std::string& shorter = parallel.size() < serial.size() ? parallel : serial;
    const std::string& longer = parallel.size() < serial.size() ? serial : parallel;
    EXPECT_TRUE(SameText(longer.substr(0, shorter.size()), shorter)) << tc.want;
    EXPECT_EQ(longer.find("\"name\": \"q" + std::to_string(tc.throwAt[0] + 1) + "\""), std::string::npos) << tc.want;
  }
}

TEST(CDXEncoderTest, NullConfigReadsAsDefault) {
  json j = json::parse(Encode(NewContainerCDXSBOMEncoder(nullptr, *Sys("", "", ""), {}, {})));
  EXPECT_EQ(j["metadata"]["tools"]["components"][0]["type"], "library");
  EXPECT_EQ(j["metadata"]["component"]["name"], "");
}

}  // namespace
}  // namespace kestrix::sbomencoder::cyclonedx
