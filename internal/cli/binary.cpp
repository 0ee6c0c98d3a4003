/*
 * Registers the binary command and, when that command was named on the line, hands its --path
 * value to the SBOM client as the artifact to scan.
 */
#include "internal/cli/cli.h"

namespace kestrix::cli {
namespace {

// The registered option writes through a pointer to this cell, so it must outlive the parser.
std::string binaryPath;

}  // namespace

void initBinarySubCommand(Parser& p) {
  Command& cmd = p.AddCommand("binary", "Generate an SBOM from a compiled Go or Rust binary");
  registeredCommands().binary = &cmd;
  cmd.Text(binaryPath, "", "path", "Specifies the compiled Go or Rust binary to inventory").Require();
}

Error execBinaryCmd() {
  auto& c = *kestrixClient();
  c.SetResourceType(sbomclient::kBinary);
  if (binaryPath.empty()) {
    return Error::New("path to compiled Go or Rust binary not provided; specify using the '--path' argument");
  }
  c.SetPathToInputArtifact(binaryPath);
  return {};
}

}  // namespace kestrix::cli
