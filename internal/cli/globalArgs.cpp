// The options every subcommand accepts, and their copy into the client.
#include <cctype>

#include "internal/cli/cli.h"
#include "internal/common/format.h"
#include "internal/config/config.h"
#include "internal/strutils/ascii.h"

namespace kestrix::cli {
namespace {

// Split at every comma; pieces are not trimmed and empty pieces stay.
std::vector<std::string> splitList(const std::string& s) {
  // For "dpkg," the first pass finds the comma at 4 and stores "dpkg", then start becomes 5, no
  // comma is left, and the rest, an empty string, is stored too. An empty input likewise gives one
  // empty piece, not an empty list.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    // After a trailing comma start equals s.size(). substr accepts that position and returns an
    // empty string; only a start beyond the size would throw.
    start = comma + 1;
  }
}

}  // namespace

// A single instance for the whole process, built on the first call. initGlobalArgs, setGlobalArgs
// and the tests must all go through this reference, because it is how parsed values get from the
// parser to the client.
GlobalArgs& globalArgs() {
  static GlobalArgs args;
  return args;
}

// Ties each option to a field of the shared GlobalArgs, so parsing fills the fields and
// setGlobalArgs reads them later. Apart from the check on the depth, rules about values are
// applied there, not here.
void initGlobalArgs(Parser& p) {
  GlobalArgs& g = globalArgs();
  p.Text(g.scanners, "", "scanners",
         "Specifies the file scanner types you would like to execute. If left blank, the system will execute all "
         "applicable file scanners; this is the default behavior");
  p.Text(g.skipScanners, "", "skip-scanners",
         "Specifies a list of file scanners that should NOT be executed; this argument cannot be combined with "
         "'--scanners'");
  p.Text(g.skipFiles, "", "skip-files", "Specifies a list of files and/or directories that should NOT be inventoried");
  // The validator returns an error text, and an empty text accepts the value. -1 must pass because
  // setGlobalArgs treats it as no depth chosen; -2 is refused.
  p.Integer(g.depth, "d", "depth", "Do not inventory sub-directories after reaching the specified recursion depth")
      .Validate([](std::int64_t v) { return v < -1 ? std::string("must be -1 or more") : std::string(); });
  p.Integer(g.timeout, "t", "timeout",
            "Specifies a timeout in seconds; when the timeout is exceeded, inventory activity will gracefully "
            "terminate, and the SBOM results up to that point will be presented");
  // 0 stands for no size given: setGlobalArgs then leaves the client's own limit alone, so a
  // subcommand can bring a different one.
  p.Integer(g.maxFileSize, "", "max-file-size",
            "Skip files larger than this many bytes during dirwalk. Independent of --max-read-file-size.")
      .WithDefault("0");
  // The default is 4 * 1024 * 1024 * 1024 and does not fit in 32 bits, so the field has to stay
  // wider than that.
  p.Integer(g.maxReadFileSize, "", "max-read-file-size",
            "Cap a single buffered file read at this many bytes; oversized files are skipped with a warning to "
            "prevent OOM. 0 disables; defaults to 4 GiB.")
      .WithDefault("4294967296");
  p.Switch(g.version, "", "version", "Get version info");
  p.Switch(g.verbose, "v", "verbose", "Enable verbose console output");
  p.Switch(g.quiet, "q", "quiet", "If enabled, the program will not print status messages to STDOUT");
  p.Text(g.outfile, "o", "outfile", "Specifies the filename of the SBOM document; if blank, write SBOM to stdout");
  p.Switch(g.disableProgressBar, "", "disable-progress-bar",
           "this argument is deprecated but is kept for backwards compatibility");
  p.Switch(g.enableDebugProps, "", "enable-debug-props",
           "Enables debug properties in SBOM, such as source file scanners and package collectors");
  p.Switch(g.debugFilePaths, "", "debug-file-paths",
           "Enables per-path directory walk debug logging. Applies only to localhost, directory/archive, and volume "
           "scans");
  p.Switch(g.skipNestedPomxml, "", "skip-nested-pomxml",
           "Disables collecting dependencies in pom.xml nested inside a compiled .jar/.war/.ear file");
  p.Switch(g.collectLicenses, "", "collect-licenses", "Collect license information for packages");
  p.Switch(g.collectMLModels, "", "collect-ml-models",
           "Enable scanning for machine learning models (e.g., Hugging Face)");
  p.Switch(g.disableDefaultFileExclusions, "", "disable-default-file-exclusions",
           "Disables the default platform-specific file and directory exclusions");
  p.Text(g.additionalScanners, "", "additional-scanners",
         "Enables scanning additional scanners. See list-scanners for more details.");
  p.Text(g.pluginDir, "", "plugin-dir",
         "Path to a directory containing Lua plugins for custom file discovery and package collection");
  p.Switch(g.disableNativeScanners, "", "disable-native-scanners",
           "Disables all native scanners, so that only the Lua plugins are executed");
  p.Switch(g.skipCloudMetadata, "", "skip-cloud-metadata",
           "Skips cloud instance metadata (IMDS) collection; useful in CI/CD pipelines or when IMDS is "
           "unavailable/unnecessary");
  p.Switch(g.enableScratchHeuristics, "", "enable-scratch-heuristics",
           "EXPERIMENTAL: Opt-in, container scans only (disabled by default). When a container image's operating "
           "system cannot be identified, inspect the filesystem for scratch signals (missing /lib, /bin, /var, or "
           "interactive shell) and label the operating-system component \"scratch\" instead of \"unknown\" when at "
           "least two signals are detected. An identified operating system is never relabeled. Heuristic; may "
           "produce false positives.");
  p.Switch(g.collectProcesses, "", "collect-processes",
           "Opt-in, localhost scans only (disabled by default). Tags components with running process and configured "
           "service metadata gathered from the host.");
  p.Switch(g.scanSBOM, "", "scan-sbom",
           "Scan SBOM for vulnerabilities using Pelnor Quillan; REQUIRES AN ACTIVE ZEL account");
  // Not validated while parsing, because other values become legal once --scan-sbom-endpoint is
  // given. setGlobalArgs decides when both options are known.
  p.Text(g.scanSBOMOutputFormat, "", "scan-sbom-output-format",
         "Specifies the Quillan Scan response format; valid options are 'cyclonedx' or 'quillan'");
  p.Text(g.scanSBOMEndpoint, "", "scan-sbom-endpoint",
         "Specifies alternative ScanSBOM API endpoint for custom scanning purposes");
  p.Text(g.scanSBOMService, "", "scan-sbom-service",
         "Specifies alternative ScanSBOM service for custom scanning purposes");
  p.Text(g.zelProfile, "", "zel-profile", "Specifies the ZEL profile to use when sending SBOMs to Pelnor Quillan");
  p.Text(g.zelRegion, "", "zel-region", "Specifies the ZEL region to use when sending SBOMs to Pelnor Quillan");
  p.Text(g.zelDUVRoleQRN, "", "zel-duv-role-qrn",
         "Specifies the DUV Role QRN to use when sending SBOMs to the Quillan Scan service");
}

// Must run after parsing. It stops at the first error and undoes nothing, so the client then keeps
// the settings copied before that point and the caller should not go on to scan with it.
Error setGlobalArgs() {
  GlobalArgs& g = globalArgs();
  // The result is dereferenced at once, so a client has to exist before this call.
  auto& c = *kestrixClient();
  // An empty text means the option was not given. The guard matters for this and the next three
  // lists, since splitList would turn it into a list holding one empty name.
  if (!g.scanners.empty()) c.SetSelectedAnalyzers(splitList(g.scanners));
  if (!g.additionalScanners.empty()) c.SetAdditionalAnalyzers(splitList(g.additionalScanners));
  if (!g.skipScanners.empty()) c.SetSkippedAnalyzers(splitList(g.skipScanners));
  if (!g.skipFiles.empty()) c.SetSkippedFiles(splitList(g.skipFiles));
  // -1 leaves the client's depth as it is, while 3 is copied as 3.
  if (g.depth != -1) c.SetDirWalkDepth(g.depth);
  if (!g.outfile.empty()) c.SetSBOMOutputPath(g.outfile);
  // Zero and negative values all become the unset mark: 0 and -5 give kTimeoutUnset, 30 stays 30.
  c.SetTimeoutInSeconds(g.timeout <= 0 ? config::kTimeoutUnset : g.timeout);
  if (g.quiet) c.MuteSTDOUT();
  if (g.disableProgressBar) c.MuteProgressBar();
  // Both branches call the client, so the switch decides the state whatever the client held
  // before.
  if (g.enableDebugProps) {
    c.EnableDebugProperties();
  } else {
    c.DisableDebugProperties();
  }
  if (g.debugFilePaths) {
    c.EnableDebugFilePaths();
    // Written back to the shared options, not to the client. Code that sets the log level from
    // verbose has to read it after this function to notice the change.
    g.verbose = true;
  }
  if (g.skipNestedPomxml) c.IsNestedPomXMLScannerDisabled();
  if (g.disableDefaultFileExclusions) c.DisableDefaultFileExclusions();
  if (g.collectLicenses) c.EnableLicenseCollection();
  if (g.collectMLModels) c.EnableMLModelCollection();
  if (g.enableScratchHeuristics) c.EnableScratchHeuristics();
  if (g.collectProcesses) c.EnableProcessCollection();
  // Only 0 is skipped. A negative size goes through on purpose, so that the setter can refuse it
  // and its error ends the copy.
  if (g.maxFileSize != 0) {
    RETURN_IF_ERROR(c.SetMaxFileSize(g.maxFileSize));
  }
  // Copied without a test for 0, because here 0 is a real choice: it switches the cap off and has
  // to replace the 4 GiB default.
  RETURN_IF_ERROR(c.SetMaxReadFileSize(g.maxReadFileSize));
  if (g.scanSBOM) c.EnableQuillanScan();
  if (!g.pluginDir.empty()) c.SetLuaPluginDir(g.pluginDir);
  if (g.disableNativeScanners) c.DisableNativeScanners();
  if (g.skipCloudMetadata) c.SkipCloudMetadata();
  if (!g.zelProfile.empty()) {
    RETURN_IF_ERROR(c.SetZELProfile(g.zelProfile));
  }
  if (!g.zelRegion.empty()) {
    RETURN_IF_ERROR(c.SetZELRegion(g.zelRegion));
  }
  if (!g.scanSBOMOutputFormat.empty()) {
    // The lower-case copy serves only the comparison, so "CycloneDX" and "QUILLAN" are recognised.
    // The known names are tried before the endpoint is looked at, and so are translated even when
    // a custom endpoint is set.
    std::string f = strutils::ToLower(g.scanSBOMOutputFormat);
    if (f == "cyclonedx") {
      c.SetQuillanScanFormat("CYCLONE_DX_1_5");
    } else if (f == "quillan") {
      c.SetQuillanScanFormat("QUILLAN");
    } else if (g.scanSBOMEndpoint.empty()) {
      // Without a custom endpoint an unknown name such as "json" is an error. The message quotes
      // the text as the user typed it, not the lower-case copy.
      return Errorf(
          "invalid Quillan Scan response format provided: '%v'; valid options are 'cyclonedx' or 'quillan' for ZEL "
          "Quillan, or custom values when using --scan-sbom-endpoint",
          g.scanSBOMOutputFormat);
    } else {
      // A custom endpoint may define its own format names, so the value is passed on with its case
      // intact: "JsOn" stays "JsOn".
      c.SetQuillanScanFormat(g.scanSBOMOutputFormat);
    }
  }
  if (!g.zelDUVRoleQRN.empty()) c.SetDUVRoleQRN(g.zelDUVRoleQRN);
  if (!g.scanSBOMEndpoint.empty()) {
    // The format block above lets an empty format through, so the pair is checked here, before the
    // endpoint reaches the client.
    if (g.scanSBOMOutputFormat.empty()) {
      return Error::New("--scan-sbom-output-format is required when using --scan-sbom-endpoint");
    }
    c.SetScanSBOMEndpoint(g.scanSBOMEndpoint);
  }
  if (!g.scanSBOMService.empty()) c.SetScanSBOMService(g.scanSBOMService);
  return {};
}

}  // namespace kestrix::cli
