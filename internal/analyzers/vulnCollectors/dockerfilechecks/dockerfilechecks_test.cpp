#include "internal/analyzers/vulnCollectors/dockerfilechecks/dockerfilechecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/analyzers/packageCollectors/collectortest/catalog.h"
#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"

namespace kestrix::analyzers::vulnCollectors::dockerfilechecks {
namespace {

namespace ct = packageCollectors::collectortest;
using dockerfileparser::NewDockerfileParser;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

using Factory = CollectorPtr (*)(DockerfileParserPtr);

// One Dockerfile at /Dockerfile: "FROM x" on line 1, then the given lines.
ct::Case dockerfile(const char* name, const std::string& lines, std::vector<ct::DockerResult> want) {
  return {.Name = name, .Files = {{"/Dockerfile", "FROM x\n" + lines}}, .WantDocker = std::move(want)};
}

ct::DockerResult at(const char* id, const char* lines, const char* file = "/Dockerfile") { return {id, lines, file}; }

void expectCatalog(Factory make, const std::vector<ct::Case>& cases) {
  ct::ExpectCatalog([make] { return make(NewDockerfileParser()); }, kTopic, cases);
}

TEST(AptGetUsage, Catalog) {
  expectCatalog(NewAptGetUsage, {
      dockerfile("update alone", "RUN apt-get update\n", {at("QL-DOCKER-001", "2-2")}),
      dockerfile("update and install together", "RUN apt-get update && apt-get install -y curl\n", {}),
      dockerfile("install alone", "RUN apt-get install -y curl\n", {at("QL-DOCKER-001", "2-2")}),
      dockerfile("continued install", "RUN apt-get install -y \\\n    curl \\\n    git\n",
                 {at("QL-DOCKER-001", "2-4")}),
      dockerfile("upgrade alone", "RUN apt-get -y upgrade\n", {at("QL-DOCKER-001", "2-2")}),
      dockerfile("only RUN is tested", "CMD apt-get update\n", {}),
  });
}

TEST(SudoUsage, Catalog) {
  expectCatalog(NewSudoUsage, {
      dockerfile("sudo before a command", "RUN sudo apt-get update\n", {at("QL-DOCKER-002", "2-2")}),
      dockerfile("sudo with an option", "RUN sudo -u app make\n", {}),
      dockerfile("installing sudo", "RUN apt-get install -y sudo\n", {}),
  });
}

TEST(RootUsage, Catalog) {
  expectCatalog(NewRootUsage, {
      dockerfile("root then another user", "USER root\nRUN make\nUSER app\n", {}),
      dockerfile("last user is root", "USER app\nRUN make\nUSER root\n", {at("QL-DOCKER-003", "4-4")}),
      dockerfile("root with a group", "USER root:root\n", {}),
      dockerfile("root by number", "USER 0\n", {}),
      dockerfile("root in capitals", "USER ROOT\n", {}),
      dockerfile("no user", "RUN make\n", {}),
      {.Name = "one finding per file",
       .Files = {{"/a/Dockerfile", "FROM x\nUSER root\n"}, {"/b/Dockerfile", "FROM x\nUSER root\nUSER root\n"}},
       .WantDocker = {at("QL-DOCKER-003", "2-2", "/a/Dockerfile"), at("QL-DOCKER-003", "3-3", "/b/Dockerfile")}},
  });
}

TEST(AptUsage, Catalog) {
  expectCatalog(NewAptUsage, {
      dockerfile("apt install", "RUN apt install -y curl\n", {at("QL-DOCKER-004", "2-2")}),
      dockerfile("apt in capitals", "RUN APT install -y curl\n", {at("QL-DOCKER-004", "2-2")}),
      dockerfile("apt-get", "RUN apt-get install -y curl\n", {}),
      dockerfile("apt followed by two blanks", "RUN apt  install -y curl\n", {}),
  });
}

TEST(WeakArgsUsage, Catalog) {
  expectCatalog(NewWeakArgsUsage, {
      dockerfile("curl -k", "RUN curl -k https://example.org/x\n", {at("QL-DOCKER-005-008", "2-2")}),
      dockerfile("curl --insecure in CMD", "CMD curl --insecure https://example.org/x\n",
                 {at("QL-DOCKER-005-008", "2-2")}),
      dockerfile("the switch belongs to a later command", "RUN curl -o x https://e.org && tar -k -xf x\n", {}),
      dockerfile("yum-config-manager", "RUN yum-config-manager --setopt=sslverify false\n",
                 {at("QL-DOCKER-005-006", "2-2")}),
      dockerfile("yum --nogpgcheck", "RUN yum --nogpgcheck install -y git\n", {at("QL-DOCKER-005-007", "2-2")}),
      dockerfile("several rules on one line",
                 "ENTRYPOINT pip install --trusted-host pypi.org x && wget --no-check-certificate https://e.org\n",
                 {at("QL-DOCKER-005-004", "2-2"), at("QL-DOCKER-005-009", "2-2")}),
      dockerfile("apk, apt-get, rpm, npm, dnf",
                 "RUN apk add --allow-untrusted x\nRUN apt-get install --force-yes x\nRUN rpm -i --nosignature x.rpm\n"
                 "RUN npm config set --strict-ssl=false\nRUN dnf install --nogpgcheck x\n",
                 {at("QL-DOCKER-005-002", "2-2"), at("QL-DOCKER-005-003", "3-3"), at("QL-DOCKER-005-005", "4-4"),
                  at("QL-DOCKER-005-001", "5-5"), at("QL-DOCKER-005-010", "6-6")}),
      dockerfile("ENV is not tested", "ENV X=\"curl -k\"\n", {}),
  });
}

TEST(WeakEnvsUsage, Catalog) {
  expectCatalog(NewWeakEnvsUsage, {
      dockerfile("with =", "ENV NODE_TLS_REJECT_UNAUTHORIZED=0\n", {at("QL-DOCKER-006-004", "2-2")}),
      dockerfile("with a blank", "ENV NODE_TLS_REJECT_UNAUTHORIZED 0\n", {at("QL-DOCKER-006-004", "2-2")}),
      dockerfile("quoted", "ENV NODE_TLS_REJECT_UNAUTHORIZED=\"0\"\nARG NODE_TLS_REJECT_UNAUTHORIZED='0'\n",
                 {at("QL-DOCKER-006-004", "2-2"), at("QL-DOCKER-006-004", "3-3")}),
      dockerfile("git and pip in RUN", "RUN GIT_SSL_NO_VERIFY=1 PIP_TRUSTED_HOST=pypi.org make\n",
                 {at("QL-DOCKER-006-002", "2-2"), at("QL-DOCKER-006-003", "2-2")}),
      dockerfile("npm strict ssl off and on", "ENV NPM_CONFIG_STRICT_SSL=false\nENV NPM_CONFIG_STRICT_SSL=true\n",
                 {at("QL-DOCKER-006-001", "2-2")}),
      dockerfile("LABEL is not tested", "LABEL NODE_TLS_REJECT_UNAUTHORIZED=0\n", {}),
  });
}

TEST(SecretsUsage, Catalog) {
  expectCatalog(NewSecretsUsage, {
      dockerfile("access key id", "ENV ZEL_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\n", {at("QL-DOCKER-007-001", "2-2")}),
      dockerfile("too short an access key id", "ENV ZEL_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMP\n", {}),
      dockerfile("secret access key", "ENV ZEL_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n",
                 {at("QL-DOCKER-007-005", "2-2")}),
      dockerfile("secret access key in a command",
                 "RUN zel_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY ./deploy\n",
                 {at("QL-DOCKER-007-005", "2-2")}),
      dockerfile("registry token", "RUN login -p dckr_pat_abcdefghijklmnopqrstuvwxyz0\n",
                 {at("QL-DOCKER-007-002", "2-2")}),
      dockerfile("code-hosting tokens",
                 "ARG T=ghp_abcdefghijklmnopqrstuvwxyz0123456789\n"
                 "RUN git clone https://oauth2:glpat-abcdefghij0123456789@example.org/x\n",
                 {at("QL-DOCKER-007-003", "2-2"), at("QL-DOCKER-007-004", "3-3")}),
      dockerfile("LABEL is not tested", "LABEL k=AKIAIOSFODNN7EXAMPLE\n", {}),
  });
}

TEST(TamperingOSPkg, Catalog) {
  expectCatalog(NewTamperingOSPkg, {
      dockerfile("rpm sqlite database", "RUN rm -rf /var/lib/rpm/rpmdb.sqlite\n", {at("QL-DOCKER-008-003", "2-2")}),
      dockerfile("rpm databases", "RUN rm -f /var/lib/rpm/Packages\nRUN rm -rf /usr/lib/sysimage/rpm/*\nRUN rm -rf /var/lib/rpm\n",
                 {at("QL-DOCKER-008-003", "2-2"), at("QL-DOCKER-008-003", "3-3"), at("QL-DOCKER-008-003", "4-4")}),
      dockerfile("apk cache and database",
                 "RUN rm -rf /var/cache/apk/*\nRUN rm -f /lib/apk/db/installed\nRUN rm -rf /lib/apk/db && true\n",
                 {at("QL-DOCKER-008-001", "2-2"), at("QL-DOCKER-008-001", "3-3"), at("QL-DOCKER-008-001", "4-4")}),
      dockerfile("dpkg database", "RUN rm -rf /var/lib/dpkg/*\nRUN rm /var/lib/dpkg/status\nRUN rm -rf /var/lib/dpkg\n",
                 {at("QL-DOCKER-008-002", "2-2"), at("QL-DOCKER-008-002", "3-3"), at("QL-DOCKER-008-002", "4-4")}),
      dockerfile("package lists and look-alike directories",
                 "RUN rm -rf /var/lib/apt/lists/*\nRUN rm -rf /var/lib/dpkg-old /var/lib/rpm-state\n"
                 "RUN ls /var/lib/dpkg/status\n",
                 {}),
  });
}

TEST(Checks, ImageHistory) {
  auto cfg = std::make_shared<artifacts::ImageConfigFile>();
  for (const char* c : {"/bin/sh -c #(nop) ADD file:1 in /", "RUN /bin/sh -c sudo make # buildkit",
                        "run /bin/sh -c sudo make", "/bin/sh -c sudo make"}) {
    cfg->History.push_back({.CreatedBy = c});
  }
  expectCatalog(NewSudoUsage, {{.Name = "history lines",
                                .Paths = {"comp-1.Dockerfile"},
                                .WantDocker = {at("QL-DOCKER-002", "2-2", "comp-1.Dockerfile")},
                                .ImageConfig = cfg}});
}

TEST(Checks, PathsNamedAgainAreEvaluatedAgain) {
  packageCollectors::os::testartifact::TempTree tree;
  tree.Write("/Dockerfile", "FROM x\nRUN sudo make\n");
  auto art = packageCollectors::os::testartifact::NewTestArtifact(tree.Root());
  auto parser = NewDockerfileParser();
  auto check = NewSudoUsage(parser);
  ASSERT_FALSE(check->Init(*art));
  art->PublishEvent(kTopic, "dockerfile", {"/Dockerfile"}, {});
  art->PublishEvent(kTopic, "dockerfile", {"/Dockerfile"}, {});
  EXPECT_EQ(art->DockerFindings().size(), 2u);
}

// The eight checks over one file, as a scan runs them.
TEST(Checks, AllTogether) {
  packageCollectors::os::testartifact::TempTree tree;
  tree.Write("/app/Dockerfile",
             "FROM debian:12\n"                                  // 1
             "RUN apt-get update\n"                              // 2
             "RUN sudo apt install -y make\n"                    // 3
             "RUN curl -k https://example.org/get.sh | sh\n"     // 4
             "ENV NODE_TLS_REJECT_UNAUTHORIZED=0\n"              // 5
             "RUN rm -rf /var/lib/rpm/rpmdb.sqlite\n"            // 6
             "RUN apt-get install -y \\\n"                       // 7
             "      curl \\\n"                                   // 8
             "      git\n"                                       // 9
             "USER root\n");                                     // 10
  auto art = packageCollectors::os::testartifact::NewTestArtifact(tree.Root());
  auto checks = NewVulnerabilityCollectors(NewDockerfileParser());
  ASSERT_EQ(checks.size(), 8u);
  for (const auto& c : checks) ASSERT_FALSE(c->Init(*art));
  art->PublishEvent(kTopic, "dockerfile", {"/app/Dockerfile"}, {});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : art->DockerFindings()) {
    EXPECT_EQ(f->GetFile(), "/app/Dockerfile");
    got.emplace_back(f->GetEnrichmentID(), f->GetLineNumbers());
  }
  EXPECT_THAT(got, UnorderedElementsAreArray(std::vector<std::pair<std::string, std::string>>{
                       {"QL-DOCKER-001", "2-2"},
                       {"QL-DOCKER-002", "3-3"},
                       {"QL-DOCKER-004", "3-3"},
                       {"QL-DOCKER-005-008", "4-4"},
                       {"QL-DOCKER-006-004", "5-5"},
                       {"QL-DOCKER-008-003", "6-6"},
                       {"QL-DOCKER-001", "7-9"},
                       {"QL-DOCKER-003", "10-10"},
                   }));
}

TEST(Rules, CompileFillsFormatWithKeyAndPattern) {
  auto rules = CompileRegexExpressionMap("(%s)-(%s)", {{"k", "p", "ID"}});
  EXPECT_EQ(rules[0].Regex->pattern(), "(k)-(p)");
  rules = CompileRegexExpressionMap("%.s(?i)(%s)", {{"label", "p+", "ID"}});
  EXPECT_EQ(rules[0].Regex->pattern(), "(?i)(p+)");
  EXPECT_EQ(WeakEnvsRules()[3].Regex->pattern(), R"((?i)(NODE_TLS_REJECT_UNAUTHORIZED)(=|\s+)(['"]?0['"]?))");
  EXPECT_EQ(WeakArgsRules()[7].Regex->pattern(), R"((?i)(curl)[^\&]*\s+(((--insecure)|(-k))))");
}

}  // namespace
}  // namespace kestrix::analyzers::vulnCollectors::dockerfilechecks
