/*
 * Registers the archive subcommand and, when it is executed, hands the path collected by the
 * parser to the shared client.
 */
#include "internal/cli/cli.h"

namespace kestrix::cli {
namespace {

// Has to outlive parsing, because the option keeps a pointer to it.
std::string archivePath;

}  // namespace

void initArchiveSubCommand(Parser& p) {
  Command& cmd = p.AddCommand("archive", "Generate an SBOM from an archive (.zip, .tar, or .tar.gz)");
  registeredCommands().archive = &cmd;
  cmd.Text(archivePath, "", "path", "Specifies the path to the subject archive (.zip, .tar, or .tar.gz)").Require();
}

Error execArchiveCmd() {
  auto& c = *kestrixClient();
  c.SetResourceType(sbomclient::kArchive);
  // An empty path is reported by the artifact.
  if (!archivePath.empty()) c.SetPathToInputArtifact(archivePath);
  return {};
}

}  // namespace kestrix::cli
