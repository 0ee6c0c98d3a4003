/*
 * Defines the localhost command and turns its parsed options into settings on the shared client.
 * The parser writes into localhostArgs, so parsing must come before execLocalhostCmd(), which only
 * configures the client and starts no scan itself.
 */
#include "internal/cli/cli.h"

namespace kestrix::cli {
namespace {

struct {
  std::vector<std::string> paths;
  bool krv = false;
} localhostArgs;

}  // namespace

void initLocalhostSubCommand(Parser& p) {
  Command& cmd = p.AddCommand("localhost", "Generate an SBOM from the local host");
  registeredCommands().localhost = &cmd;
  cmd.List(localhostArgs.paths, "", "path", "Specifies directories and/or files to inventory");
  cmd.Switch(localhostArgs.krv, "", "krv", "Obtain additional metadata if scanning an ZEL KRV instance");
}

Error execLocalhostCmd() {
  auto& c = *kestrixClient();
  c.SetResourceType(sbomclient::kLocalhost);
  if (!localhostArgs.paths.empty()) c.SetMultiScanPaths(localhostArgs.paths);
  if (localhostArgs.krv) c.SetKRVOption(true);
  return {};
}

}  // namespace kestrix::cli
