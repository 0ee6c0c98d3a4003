#include "internal/artifacts/base/baseartifact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/findingFactory/findingFactory.h"
#include "internal/findings/dockerchecks/dockerchecks.h"
#include "internal/sbomencoder/cyclonedx/cyclonedx.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

namespace kestrix::artifacts::base {
namespace {

using testutil::IsOk;

// The store and encoder side alone, with the volume's encoder.
class store final : public HostArtifact {
 public:
  store() : HostArtifact(nullptr, NewEventBus(), nullptr) { setConfig(std::make_shared<config::Config>()); }
  Error Analyze(const Context&) override { return {}; }
  void Exit() override {}
  Error Init(const Context&, std::shared_ptr<config::Config>) override { return {}; }
  Error PreProcess(const Context&) override { return {}; }
  Error PostProcess(const Context&) override {
    storeNormalizedFindings(deduplicatedPackageFindings(), [](const std::string& p) { return p; });
    return {};
  }
  Result<std::unique_ptr<std::istream>> EncodeFindings() override {
    return encodeWithOSComponent(sbomencoder::cyclonedx::NewVolumeCDXSBOMEncoder);
  }
};

PackageFindingPtr Pkg(const std::string& collector, const std::string& path, const std::string& type,
                      const std::string& name, const std::string& scanner = "scanner", const std::string& extra = "") {
  auto f = findingFactory::NewPackageFinding(name, "library");
  f->SetVersion("1.0");
  f->SetPURL(packageurl::NewPackageURL(type, "", name, "1.0"));
  f->AppendSourceProperties(scanner, collector, path, false);
  if (!extra.empty()) f->AppendComponentProperty({{"pelnor:quillan:sbom_generator:note", extra}});
  return f;
}

DockerFindingPtr Docker(const std::string& file, const std::string& lines, const std::string& id) {
  auto f = std::make_shared<findings::dockerchecks::DockerFinding>();
  f->SetFile(file);
  f->SetLineNumbers(lines);
  f->SetEnrichmentID(id);
  return f;
}

// The document of one store fed the findings in the order given (each
// push as a collector would make it), without its serial number and time.
nlohmann::json Document(const std::vector<std::vector<PackageFindingPtr>>& pushes,
                        const std::vector<DockerFindingPtr>& docker, const std::vector<std::size_t>& order) {
  testutil::ScopedLogCapture quiet;
  store s;
  for (std::size_t i : order) s.PushPackageFinding(pushes[i]);
  std::vector<std::size_t> reversed(order.rbegin(), order.rend());
  for (std::size_t i : reversed) {
    if (i < docker.size()) s.PushDockerFinding({docker[i]});
  }
  EXPECT_THAT(s.PostProcess(*Context::Background()), IsOk());
  auto out = s.EncodeFindings();
  EXPECT_THAT(out, IsOk());
  if (!out.ok()) return {};
  std::string text((std::istreambuf_iterator<char>(**out)), std::istreambuf_iterator<char>());
  auto doc = nlohmann::json::parse(text);
  doc.erase("serialNumber");
  doc["metadata"].erase("timestamp");
  return doc;
}

// Collectors finish in any order: whatever order their findings arrive in,
// the document is the same, duplicates (the same package from the same
// file handed over by two scanners, with different extra properties)
// included.
TEST(BaseArtifactOrder, DocumentDoesNotDependOnPushOrder) {
  const std::string kSix = "/usr/lib/python3/dist-packages/six-1.16.0.dist-info/METADATA";
  const std::vector<std::vector<PackageFindingPtr>> pushes = {
      {Pkg("dpkg", "/var/lib/dpkg/status", "deb", "bash"), Pkg("dpkg", "/var/lib/dpkg/status", "deb", "zlib1g")},
      {Pkg("python", kSix, "pypi", "six", "dist-info", "from dist-info")},
      {Pkg("python", kSix, "pypi", "six", "egg-info", "from egg-info")},
      {Pkg("npm", "/app/package-lock.json", "npm", "left-pad"), Pkg("npm", "/app/package-lock.json", "npm", "chalk")},
      {Pkg("lua", "/opt/tool", "generic", "tool")},
  };
  const std::vector<DockerFindingPtr> docker = {Docker("/b/Dockerfile", "3", "D1"), Docker("/a/Dockerfile", "1", "D2"),
                                                Docker("/a/Dockerfile", "9", "D3")};
  std::vector<std::size_t> order = {0, 1, 2, 3, 4};
  const auto first = Document(pushes, docker, order);
  ASSERT_TRUE(first.contains("components"));
  // Every rotation, forwards and backwards (each document hashes the
  // program, so not every permutation).
  for (int reversed = 0; reversed < 2; ++reversed) {
    for (std::size_t r = 0; r < order.size(); ++r) {
      std::vector<std::size_t> o = order;
      std::rotate(o.begin(), o.begin() + static_cast<std::ptrdiff_t>(r), o.end());
      if (reversed) std::reverse(o.begin(), o.end());
      ASSERT_EQ(Document(pushes, docker, o), first) << "rotation " << r << (reversed ? ", reversed" : "");
    }
  }
  // Six packages after de-duplication, then two Dockerfile components.
  std::vector<std::string> names;
  for (const auto& c : first["components"]) {
    if (c["type"] != "operating-system") names.push_back(c["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"bash", "zlib1g", "tool", "left-pad", "chalk", "six",
                                             "dockerfile:/a/Dockerfile", "dockerfile:/b/Dockerfile"}));
}

}  // namespace
}  // namespace kestrix::artifacts::base
