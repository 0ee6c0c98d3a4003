#include "internal/analyzers/vulnCollectors/dockerfilechecks/dockerfilechecks.h"

#include <algorithm>
#include <initializer_list>

#include "internal/common/format.h"
#include "internal/findings/dockerchecks/dockerchecks.h"

namespace kestrix::analyzers::vulnCollectors::dockerfilechecks {

VulnCollector::VulnCollector(std::string collectorName, DockerfileParserPtr parser, ScanFunc scan)
    : collectorName(std::move(collectorName)), dockerfileParser(std::move(parser)), scan(std::move(scan)) {}

Error VulnCollector::Init(artifacts::Artifact& artifact) {
  art = &artifact;
  return art->SubscribeTopic(kTopic, [this](const std::string& scanner, const std::vector<std::string>& paths,
                                            const PropertyList& props) { CollectFindings(scanner, paths, props); });
}

void VulnCollector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                    const PropertyList&) {
  if (!art || !dockerfileParser) return;
  scanDockerLines(dockerfileParser->GetDockerLines(*art, scannerName, paths));
}

void VulnCollector::scanDockerLines(const std::vector<ParsedDockerfile>& files) {
  for (const auto& file : files) {
    if (!file.Lines) continue;
    scan(file, [&](const DockerfileLine& line, const std::string& regex, const std::string& id) {
      auto f = std::make_shared<findings::dockerchecks::DockerFinding>();
      f->SetName(collectorName);
      f->SetRegex(regex);
      f->SetInstruction(line.Instruction);
      f->SetArgument(line.Argument);
      f->SetLineNumbers(line.LineNumbers);
      f->SetFile(file.Path);
      f->SetEnrichmentID(id);
      art->PushDockerFinding({f});
    });
  }
}

namespace {

bool isOneOf(const std::string& instruction, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return instruction == n; });
}

// Every line of the given instructions, each tested on its own.
template <class Test>
ScanFunc eachLine(std::initializer_list<const char*> instructions, Test test) {
  std::vector<std::string> names(instructions.begin(), instructions.end());
  return [names, test](const ParsedDockerfile& file, const Report& report) {
    for (const auto& line : *file.Lines) {
      if (std::find(names.begin(), names.end(), line.Instruction) == names.end()) continue;
      test(line, report);
    }
  };
}

// One finding per rule whose expression matches the argument. The table is
// compiled at the first line it is asked about: most runs have no Dockerfile.
ScanFunc ruleTable(std::initializer_list<const char*> instructions, const std::vector<Rule>& (*rules)()) {
  return eachLine(instructions, [rules](const DockerfileLine& line, const Report& report) {
    for (const auto& r : rules()) {
      if (RE2::PartialMatch(line.Argument, *r.Regex)) report(line, r.Regex->pattern(), r.EnrichmentID);
    }
  });
}

CollectorPtr make(const char* name, DockerfileParserPtr parser, ScanFunc scan) {
  return std::make_shared<VulnCollector>(name, std::move(parser), std::move(scan));
}

}  // namespace

// The expressions below are compiled at their first use, not with the collectors.
CollectorPtr NewAptGetUsage(DockerfileParserPtr parser) {
  // Update and install belong in one instruction: either alone is a finding.
  return make("dockerfile-apt-get-usage", std::move(parser),
              eachLine({"RUN"}, [](const DockerfileLine& line, const Report& report) {
                static const RE2 update("apt-get+.*[^-]update");
                static const RE2 install("apt-get+.*[^-](upgrade|install)");
                static const std::string regex = Sprintf("%s, %s", update.pattern(), install.pattern());
                bool u = RE2::PartialMatch(line.Argument, update);
                bool i = RE2::PartialMatch(line.Argument, install);
                if (u != i) report(line, regex, "QL-DOCKER-001");
              }));
}

CollectorPtr NewSudoUsage(DockerfileParserPtr parser) {
  return make("dockerfile-sudo-usage", std::move(parser),
              eachLine({"RUN"}, [](const DockerfileLine& line, const Report& report) {
                static const RE2 sudo(R"(\b(sudo )\b)");
                if (RE2::PartialMatch(line.Argument, sudo)) report(line, sudo.pattern(), "QL-DOCKER-002");
              }));
}

CollectorPtr NewRootUsage(DockerfileParserPtr parser) {
  // Only the user a file ends with matters.
  return make("dockerfile-root-usage", std::move(parser), [](const ParsedDockerfile& file, const Report& report) {
    const DockerfileLine* last = nullptr;
    for (const auto& line : *file.Lines) {
      if (isOneOf(line.Instruction, {"USER"})) last = &line;
    }
    if (last && last->Argument == "root") report(*last, "", "QL-DOCKER-003");
  });
}

CollectorPtr NewAptUsage(DockerfileParserPtr parser) {
  return make("dockerfile-apt-usage", std::move(parser),
              eachLine({"RUN"}, [](const DockerfileLine& line, const Report& report) {
                static const RE2 apt(
                    R"((?i)apt[^a-z/.:\-].*(update|upgrade|full-upgrade|install|remove|purge|autoremove|search|show|list|edit-sources))");
                static const RE2 chained(R"(apt.(&&|\\|\s))");
                if (RE2::PartialMatch(line.Argument, apt) && !RE2::PartialMatch(line.Argument, chained)) {
                  report(line, apt.pattern(), "QL-DOCKER-004");
                }
              }));
}

CollectorPtr NewWeakArgsUsage(DockerfileParserPtr parser) {
  return make("dockerfile-weak-args-usage", std::move(parser), ruleTable({"RUN", "CMD", "ENTRYPOINT"}, WeakArgsRules));
}

CollectorPtr NewWeakEnvsUsage(DockerfileParserPtr parser) {
  return make("dockerfile-weak-envs-usage", std::move(parser), ruleTable({"ARG", "ENV", "RUN"}, WeakEnvsRules));
}

CollectorPtr NewSecretsUsage(DockerfileParserPtr parser) {
  return make("dockerfile-secrets-usage", std::move(parser), ruleTable({"ARG", "ENV", "RUN"}, SecretsRules));
}

CollectorPtr NewTamperingOSPkg(DockerfileParserPtr parser) {
  return make("dockerfile-tampering-ospkg", std::move(parser), ruleTable({"RUN"}, TamperingRules));
}

std::vector<CollectorPtr> NewVulnerabilityCollectors(const DockerfileParserPtr& parser) {
  return {NewAptUsage(parser),      NewAptGetUsage(parser),   NewRootUsage(parser),
          NewSecretsUsage(parser),  NewSudoUsage(parser),     NewWeakArgsUsage(parser),
          NewWeakEnvsUsage(parser), NewTamperingOSPkg(parser)};
}

}  // namespace kestrix::analyzers::vulnCollectors::dockerfilechecks
