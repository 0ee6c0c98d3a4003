#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/cli/cli.h"
#include "internal/cli/logConf.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/termination/termination.h"

namespace kestrix::cli {
namespace {

// The per-file size limit of container scans when --max-file-size is absent.
constexpr std::int64_t kContainerMaxFileSize = 209715200;

struct {
  std::string image;
  std::string username;
  bool layers = false;
  std::string platform;
  std::int64_t imageMaxPullSize = 0;
  std::int64_t layerMaxPullSize = 0;
} containerArgs;

// One line from standard input with echo switched off.
Result<std::string> readPassword() {
  struct termios old {};
  if (::tcgetattr(STDIN_FILENO, &old) != 0) {
    if (errno == ENOTTY || errno == EBADF) {
      return Error::New(
          "no terminal is available to prompt for the registry password; give it in the QUILLAN_KESTRIX_PASSWORD "
          "environment variable");
    }
    return Error::New(std::strerror(errno));
  }
  struct termios silent = old;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  silent.c_lflag |= ICANON | ISIG;
  silent.c_iflag |= ICRNL;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &silent) != 0) return Error::New(std::strerror(errno));
  std::string line;
  Error err;
  while (true) {
    char ch;
    ssize_t n = ::read(STDIN_FILENO, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = Error::New(std::strerror(errno));
      break;
    }
    if (n == 0) {
      if (line.empty()) err = Error::New("EOF");
      break;
    }
    if (ch == '\n') break;
    line += ch;
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  if (err) return err;
  return line;
}

}  // namespace

void initContainerSubCommand(Parser& p) {
  Command& cmd = p.AddCommand("container", "Generate an SBOM from a container image");
  registeredCommands().container = &cmd;
  cmd.Text(containerArgs.image, "i", "image", "Specifies the container image to inventory").Require();
  cmd.Text(containerArgs.username, "u", "username",
           "Specifies the username to use to login to a private container registry");
  cmd.Switch(containerArgs.layers, "", "layers",
             "Inventory each image layer; this provides layer diff IDs for each component, but is slower because "
             "each layer must be processed, rather than a single, squashed layer (the default behavior)");
  cmd.Text(containerArgs.platform, "", "platform",
           "Specifies the CPU architecture of the container image you wish to download and scan, such as 'amd64' or "
           "'arm64'");
  cmd.Integer(containerArgs.imageMaxPullSize, "", "image-max-pull-size",
              "Reject the image if the compressed sizes of all its layers sum to more than this many bytes. Sizes "
              "are read from the image manifest, so the image is rejected before any layer is downloaded. 0 "
              "disables; this is the default")
      .WithDefault("0");
  cmd.Integer(containerArgs.layerMaxPullSize, "", "layer-max-pull-size",
              "Reject the image if any single layer's compressed size exceeds this many bytes. Sizes are read from "
              "the image manifest, so the image is rejected before any layer is downloaded. 0 disables; this is the "
              "default")
      .WithDefault("0");
}

Error execContainerCmd() {
  auto& c = *kestrixClient();
  c.SetResourceType(sbomclient::kContainerImage);
  if (!containerArgs.image.empty()) c.SetPathToInputArtifact(containerArgs.image);
  if (!containerArgs.username.empty()) c.SetContainerRegistryUsername(containerArgs.username);
  if (globalArgs().maxFileSize == 0) {
    RETURN_IF_ERROR(c.SetMaxFileSize(kContainerMaxFileSize));
  }
  if (containerArgs.layers) c.EnableInventoryByLayer();
  if (!containerArgs.platform.empty()) c.SetContainerCPUArch(containerArgs.platform);
  Error imageErr = c.SetImageMaxPullSize(containerArgs.imageMaxPullSize);
  Error layerErr = c.SetLayerMaxPullSize(containerArgs.layerMaxPullSize);
  if (imageErr) return imageErr;
  if (layerErr) return layerErr;
  if (shouldSetPassword(c)) {
    c.SetContainerRegistryPassword(getRegistryPasswordFromStdin(c.GetContainerRegistryUsername()));
  }
  return {};
}

bool shouldSetPassword(sbomclient::SBOMClient& client) {
  return !client.GetContainerRegistryUsername().empty() && client.GetContainerRegistryPassword().empty();
}

std::string getRegistryPasswordFromStdin(const std::string& user) {
  std::string prompt = Sprintf("Enter container registry password or token for user '%v': ", user);
  if (colorsAllowed()) prompt = "\x1b[36m" + prompt + "\x1b[0m";
  writeStdout(prompt + "\n");
  auto password = readPassword();
  if (!password) {
    logger::Error(password.error().Message());
    // Under --quiet the logger writes nothing: the run still ends with its line.
    if (kestrixClient()->ShouldMuteSTDOUT()) termination::WriteFinalLine(password.error().Message());
    std::exit(1);
  }
  writeStdout("\n");
  return std::string(strutils::Trim(*password));
}

}  // namespace kestrix::cli
