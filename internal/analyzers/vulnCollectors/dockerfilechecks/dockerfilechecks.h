#pragma once
// The eight Dockerfile checks. Each is a name and a scan over the lines of
// one parsed file on one frame: the frame subscribes to the Dockerfile
// topic, asks the shared parser for the event's files and pushes every hit
// as a Dockerfile finding of its own.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "internal/analyzers/analyzers.h"
#include "internal/analyzers/vulnCollectors/dockerfileparser/dockerfileparser.h"

namespace kestrix::analyzers::vulnCollectors::dockerfilechecks {

using dockerfileparser::DockerfileLine;
using dockerfileparser::DockerfileParserPtr;
using dockerfileparser::ParsedDockerfile;

inline constexpr const char* kTopic = "found-dockerfile";

// One rule of the table-driven checks: key, pattern, id and, once
// compiled, the expression.
struct Rule {
  std::string Key;
  std::string Pattern;
  std::string EnrichmentID;
  std::shared_ptr<const RE2> Regex{};
};

// Fills format with each rule's key and pattern (a format that begins
// "%.s" leaves the key out) and compiles it. The tables are fixed: an
// expression that does not compile ends the program.
std::vector<Rule> CompileRegexExpressionMap(std::string_view format, std::vector<Rule> rules);

// The rule tables, compiled once.
const std::vector<Rule>& WeakArgsRules();
const std::vector<Rule>& WeakEnvsRules();
const std::vector<Rule>& SecretsRules();
const std::vector<Rule>& TamperingRules();

// Reports one hit on a line: the expression text that matched and the id.
using Report = std::function<void(const DockerfileLine& line, const std::string& regex, const std::string& id)>;
// Tests the lines of one file.
using ScanFunc = std::function<void(const ParsedDockerfile& file, const Report& report)>;

class VulnCollector : public analyzers::Collector {
 public:
  VulnCollector(std::string collectorName, DockerfileParserPtr parser, ScanFunc scan);
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override;
  std::string GetCollectorType() const override { return collectorName; }
  Error Init(artifacts::Artifact& artifact) override;

 private:
  void scanDockerLines(const std::vector<ParsedDockerfile>& files);

  artifacts::Artifact* art = nullptr;  // set by Init; outlives the collector
  std::string collectorName;
  DockerfileParserPtr dockerfileParser;
  ScanFunc scan;
};

// The checks under their registered names.
CollectorPtr NewAptGetUsage(DockerfileParserPtr parser);    // "dockerfile-apt-get-usage"
CollectorPtr NewSudoUsage(DockerfileParserPtr parser);      // "dockerfile-sudo-usage"
CollectorPtr NewRootUsage(DockerfileParserPtr parser);      // "dockerfile-root-usage"
CollectorPtr NewAptUsage(DockerfileParserPtr parser);       // "dockerfile-apt-usage"
CollectorPtr NewWeakArgsUsage(DockerfileParserPtr parser);  // "dockerfile-weak-args-usage"
CollectorPtr NewWeakEnvsUsage(DockerfileParserPtr parser);  // "dockerfile-weak-envs-usage"
CollectorPtr NewSecretsUsage(DockerfileParserPtr parser);   // "dockerfile-secrets-usage"
CollectorPtr NewTamperingOSPkg(DockerfileParserPtr parser); // "dockerfile-tampering-ospkg"

// All eight, in the registry's order, sharing parser.
std::vector<CollectorPtr> NewVulnerabilityCollectors(const DockerfileParserPtr& parser);

}  // namespace kestrix::analyzers::vulnCollectors::dockerfilechecks
