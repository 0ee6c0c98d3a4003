/*
 * Turns an image reference and the run's configuration into a registry pull. The reference is
 * parsed first, so a bad one fails before any option is built. The two append functions then fill
 * one RemoteOptions, credentials before platform, and the fetch takes it together with the
 * reference.
 */
#include "internal/artifacts/container/remote.h"

#include "internal/common/format.h"
#include "internal/logger/logger.h"

namespace kestrix::artifacts::container {

void appendAuthOption(RemoteOptions& opts, const config::Config& cfg) {
  std::string user = cfg.GetContainerRegistryUsername();
  if (!user.empty()) {
    opts.auth = BasicAuthenticator(user, cfg.GetContainerRegistryPassword());
  } else {
    opts.auth = CredentialStoreAuthenticator();
  }
}

void appendPlatformOption(RemoteOptions& opts, const config::Config& cfg) {
  const std::string& value = cfg.ContainerImageCPUArch;
  if (value.empty()) return;
  auto p = ParsePlatform(value);
  if (!p.ok()) logger::Error("failed to parse platform option: ", p.error().Message());
  // A value that parses but lacks the OS or the architecture counts as malformed too. In either
  // case opts.platform stays untouched and the pull goes on.
  if (p.ok() && !p->OS.empty() && !p->Architecture.empty()) {
    opts.platform = *p;
    return;
  }
  logger::Error(Sprintf("Received malformed platform for container image: '%s'; defaulting to 'linux/amd64'. Re-run "
                        "kestrix with the '--platform' argument if you wish to scan an alternate OS/CPU "
                        "architecture.",
                        value));
}

Result<std::shared_ptr<Image>> fetchRemoteImage(const std::string& reference, const config::Config& cfg) {
  ASSIGN_OR_RETURN(auto ref, ParseReference(reference));
  RemoteOptions opts;
  appendAuthOption(opts, cfg);
  appendPlatformOption(opts, cfg);
  logger::Info("downloading remote container image: ", ref.Name());
  return FetchRemoteImage(ref, opts);
}

}  // namespace kestrix::artifacts::container
