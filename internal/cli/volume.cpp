/*
 * Declares the volume subcommand and hands its arguments to the shared client. The parser fills
 * volumeArgs through the references bound in initVolumeSubCommand, so parsing has to happen before
 * execVolumeCmd reads them.
 */
#include "internal/cli/cli.h"

namespace kestrix::cli {
namespace {

struct {
  std::string path;
  std::vector<std::string> excludeSuffixes;
} volumeArgs;

}  // namespace

void initVolumeSubCommand(Parser& p) {
  Command& cmd = p.AddCommand("volume",
                              "Generate an SBOM from a mounted volume (e.g., Vorn snapshot, local drive). Primarily "
                              "designed for ZEL Vorn snapshots but compatible with any mounted storage volume.");
  // This keeps a plain pointer, valid only as long as the Command stays at this address.
  registeredCommands().volume = &cmd;
  cmd.Text(volumeArgs.path, "", "path", "Specifies the volume mount point to inventory").Require();
  cmd.List(volumeArgs.excludeSuffixes, "", "exclude-suffix", "Excludes file paths with specific suffixes");
}

Error execVolumeCmd() {
  auto& c = *kestrixClient();
  c.SetResourceType(sbomclient::kVolume);
  // Empty arguments are not passed on, which leaves the client's own setting untouched.
  if (!volumeArgs.path.empty()) c.SetPathToInputArtifact(volumeArgs.path);
  if (!volumeArgs.excludeSuffixes.empty()) c.SetExcludeSuffixList(volumeArgs.excludeSuffixes);
  return {};
}

}  // namespace kestrix::cli
