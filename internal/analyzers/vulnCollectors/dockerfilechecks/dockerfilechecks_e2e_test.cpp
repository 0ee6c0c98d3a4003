// Dockerfiles and image history scanned by the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::vulnCollectors::dockerfilechecks {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace stdfs = std::filesystem;

const std::string kFinding = "pelnor:quillan:sbom_generator:dockerfile_finding:";

class DockerfileRun : public testutil::ProgramRun {
 protected:
  DockerfileRun() : ProgramRun("kx-dockerfile-") {}

  // Component name -> "id=affected lines" of each of its findings.
  std::map<std::string, std::multiset<std::string>> dockerfileComponents() {
    std::ifstream in(dir_ / "out.json");
    auto doc = nlohmann::json::parse(in);
    std::map<std::string, std::multiset<std::string>> out;
    for (const auto& c : doc.value("components", nlohmann::json::array())) {
      std::string name = c.value("name", "");
      if (!name.starts_with("dockerfile:")) continue;
      EXPECT_EQ(c.value("type", ""), "file");
      auto& found = out[name];
      for (const auto& p : c.value("properties", nlohmann::json::array())) {
        std::string n = p.value("name", "");
        std::string v = p.value("value", "");
        EXPECT_TRUE(n.starts_with(kFinding) && v.starts_with("affected_lines:")) << n << "=" << v;
        found.insert(n.substr(kFinding.size()) + "=" + v.substr(std::string("affected_lines:").size()));
      }
    }
    return out;
  }
};

TEST_F(DockerfileRun, DirectoryWithADockerfile) {
  if (IsSkipped() || HasFatalFailure()) return;
  testutil::WriteFile((dir_ / "proj/Dockerfile").string(),
                      "FROM debian:12\n"
                      "RUN apt-get update\n"
                      "RUN sudo apt install -y make\n"
                      "RUN curl -k https://example.org/get.sh -o /tmp/get.sh\n"
                      "ENV NODE_TLS_REJECT_UNAUTHORIZED=0\n"
                      "RUN rm -rf /var/lib/rpm/rpmdb.sqlite\n"
                      "RUN apt-get install -y \\\n"
                      "      curl \\\n"
                      "      git\n"
                      "USER root\n");
  ASSERT_EQ(Run("directory --path proj --outfile out.json"), 0) << Logs();
  EXPECT_EQ(testutil::Validate((dir_ / "out.json").string()).status, 0);
  // Paths are named as the scan was given them.
  std::string file = "dockerfile:proj/Dockerfile";
  std::map<std::string, std::multiset<std::string>> want = {
      {file,
       {"QL-DOCKER-001=2-2", "QL-DOCKER-002=3-3", "QL-DOCKER-004=3-3", "QL-DOCKER-005-008=4-4", "QL-DOCKER-006-004=5-5",
        "QL-DOCKER-008-003=6-6", "QL-DOCKER-001=7-9", "QL-DOCKER-003=10-10"}},
  };
  EXPECT_EQ(dockerfileComponents(), want) << Logs();
}

TEST_F(DockerfileRun, ImageHistoryAndDockerfileInAnImage) {
  if (IsSkipped() || HasFatalFailure()) return;
  if (!stdfs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs python3 to write the image";
  testutil::WriteFile((dir_ / "layer/etc/os-release").string(), "ID=debian\nVERSION_ID=12\n");
  testutil::WriteFile((dir_ / "layer/app/Dockerfile").string(), "FROM x\nRUN curl -k https://e.org\n");
  testutil::WriteFile((dir_ / "cfg.json").string(), R"({"history": [
    {"created_by": "/bin/sh -c #(nop) ADD file:abc in / "},
    {"created_by": "/bin/sh -c apt-get update && TOKEN=s3cr3t ./fetch"},
    {"created_by": "RUN /bin/sh -c sudo apt-get update # buildkit"},
    {"created_by": "ENV NODE_TLS_REJECT_UNAUTHORIZED=0"},
    {"created_by": "/bin/sh -c #(nop)  USER root"}]})");
  std::string mkimage = std::string(KX_SOURCE_DIR) + "/internal/artifacts/container/testdata/mkimage.py";
  auto made = testutil::RunShell("cd " + testutil::ShellQuote(dir_.string()) + " && python3 " +
                                 testutil::ShellQuote(mkimage) + " img.tar --layer layer --config cfg.json");
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(Run("container --image img.tar --outfile out.json -v"), 0) << Logs();
  std::map<std::string, std::multiset<std::string>> want = {
      {"dockerfile:comp-1.Dockerfile",
       {"QL-DOCKER-001=3-3", "QL-DOCKER-002=3-3", "QL-DOCKER-006-004=4-4", "QL-DOCKER-003=5-5"}},
      {"dockerfile:/app/Dockerfile", {"QL-DOCKER-005-008=2-2"}},
  };
  EXPECT_EQ(dockerfileComponents(), want) << Logs();
  // Build commands are not written to the log: they may carry secrets.
  EXPECT_THAT(Logs(), HasSubstr("Unknown container build instruction in image config history: /bin/sh"));
  EXPECT_THAT(Logs(), Not(HasSubstr("s3cr3t")));
}

}  // namespace
}  // namespace kestrix::analyzers::vulnCollectors::dockerfilechecks
