#pragma once
// Turns the Dockerfiles of an event, and a container image's build history,
// into instruction lines for the Dockerfile checks. Every path is read and
// parsed once per scan however many checks ask for it.
#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "internal/artifacts/artifact.h"
#include "internal/artifacts/imageconfig.h"
#include "internal/dockerfile/parser.h"

namespace kestrix::analyzers::vulnCollectors::dockerfileparser {

// Names a container image's build history rather than a file.
inline constexpr const char* kImageHistoryPath = "comp-1.Dockerfile";
// Dockerfiles of this size or more are not read.
inline constexpr std::int64_t kMaxDockerfileBytes = 128000;
// Rejected instructions after which a file is taken for something else.
inline constexpr int kMaxUnparsableLines = 10;

struct DockerfileLine {
  // Upper-cased for files; as the history writes it for image history lines.
  std::string Instruction;
  std::string Argument;
  // "first-last" physical lines; "n-n" for the n-th history entry.
  std::string LineNumbers;
  bool operator==(const DockerfileLine&) const = default;
};
using DockerfileLines = std::shared_ptr<const std::vector<DockerfileLine>>;

struct ParsedDockerfile {
  std::string Path;
  DockerfileLines Lines;  // shared with the cache
};

// The 18 instruction keywords as one alternation.
extern const char* const kInstructionNames;
// Optional blanks, a keyword in any case and at least one blank, at the start.
const RE2& KeywordPrefixPattern();
// A keyword in any case anywhere.
const RE2& KeywordPattern();

// Not safe for concurrent use: its callers run one at a time under the
// artifact's event bus.
class DockerfileParser {
 public:
  // One entry per path in order; the image history only where the artifact
  // offers an image configuration.
  std::vector<ParsedDockerfile> GetDockerLines(artifacts::Artifact& art, const std::string& scannerName,
                                               const std::vector<std::string>& paths);
  DockerfileLines ParseDockerfileInstructions(artifacts::Artifact& art, const std::string& path);
  // cfg may be null; path only keys the cache.
  DockerfileLines ParseDockerInstructionsFromConfig(const artifacts::ImageConfigFile* cfg, const std::string& path);

 private:
  DockerfileLines cached(const std::string& path) const;
  DockerfileLines remember(const std::string& path, std::vector<DockerfileLine> lines);
  std::vector<DockerfileLine> buildLines(const std::string& path, const std::vector<dockerfile::Instruction>& ins);

  std::vector<ParsedDockerfile> parsedDockerfilesCache;
};
using DockerfileParserPtr = std::shared_ptr<DockerfileParser>;

DockerfileParserPtr NewDockerfileParser();

// The argument of an instruction: its first heredoc body, else its source
// text, without the leading keyword, CR LF as LF, trimmed.
std::string dockerfileArgumentStringBuilder(const dockerfile::Instruction& ins);

}  // namespace kestrix::analyzers::vulnCollectors::dockerfileparser
