#include "internal/cli/cli.h"

namespace kestrix::cli {
namespace {

std::string directoryPath;

}  // namespace

void initDirectorySubCommand(Parser& p) {
  Command& cmd = p.AddCommand("directory", "Generate an SBOM from a directory");
  registeredCommands().directory = &cmd;
  cmd.Text(directoryPath, "", "path", "Specifies the directory to inventory").Require();
}

Error execDirectoryCmd() {
  auto& c = *kestrixClient();
  c.SetResourceType(sbomclient::kDirectory);
  // An empty path is reported by the artifact.
  if (!directoryPath.empty()) c.SetPathToInputArtifact(directoryPath);
  return {};
}

}  // namespace kestrix::cli
