#pragma once
// The command-line front end: options and subcommands, the library client
// they fill, and the road of a run.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/cli/argparse.h"
#include "internal/common/error.h"
#include "internal/common/result.h"
#include "internal/luaplugin/luatest/luatest.h"
#include "pkg/sbomclient/sbomclient.h"

namespace kestrix::cli {

// The version as stored with the program; every use trims it.
inline constexpr const char* kVersionText = "1.16.0\n";
std::string version();

inline constexpr const char* kDescription =
    "Generate software bill of materials (SBOM) from files, directories and container images.";

// The road of a run; argument vector with the program name first.
Error InvokeCLI(const std::vector<std::string>& args);

// Starts hashing the program (sbomencoder::StartAppSHA256) when the bare
// words of the arguments show a scan, before they are parsed: every scan's
// document names the sum, and a short scan otherwise ends up waiting for it.
// The program calls it before main; InvokeCLI starts the hash at any rate
// once the arguments are parsed.
void StartSelfHashIfScan(const std::vector<std::string>& args);

// Returned by an action that has done all there is to do; InvokeCLI turns
// it into success.
const Error& ErrCommandHandled();

// The process-wide client, made by processArgs.
std::shared_ptr<sbomclient::SBOMClient>& kestrixClient();

// The program name of the current run (first argument).
const std::string& programName();

// Cells of the global options.
struct GlobalArgs {
  std::string scanners;
  std::string skipScanners;
  std::string skipFiles;
  std::int64_t depth = 0;
  std::int64_t timeout = 0;
  std::int64_t maxFileSize = 0;
  std::int64_t maxReadFileSize = 0;
  bool version = false;
  bool verbose = false;
  bool quiet = false;
  std::string outfile;
  bool disableProgressBar = false;
  bool enableDebugProps = false;
  bool debugFilePaths = false;
  bool skipNestedPomxml = false;
  bool collectLicenses = false;
  bool collectMLModels = false;
  bool disableDefaultFileExclusions = false;
  std::string additionalScanners;
  std::string pluginDir;
  bool disableNativeScanners = false;
  bool skipCloudMetadata = false;
  bool enableScratchHeuristics = false;
  bool collectProcesses = false;
  bool scanSBOM = false;
  std::string scanSBOMOutputFormat;
  std::string scanSBOMEndpoint;
  std::string scanSBOMService;
  std::string zelProfile;
  std::string zelRegion;
  std::string zelDUVRoleQRN;
};
GlobalArgs& globalArgs();

// The registered commands, for their given-marks.
struct RegisteredCommands {
  Command* localhost = nullptr;
  Command* container = nullptr;
  Command* binary = nullptr;
  Command* directory = nullptr;
  Command* archive = nullptr;
  Command* volume = nullptr;
  Command* listScanners = nullptr;
  Command* listExamples = nullptr;
  Command* plugin = nullptr;
  Command* pluginTest = nullptr;
  Command* pluginNew = nullptr;
};
RegisteredCommands& registeredCommands();

// Registration: global options, then the subcommands in their order.
void initCLI(Parser& p);
void initGlobalArgs(Parser& p);
void initLocalhostSubCommand(Parser& p);
void initContainerSubCommand(Parser& p);
void initBinarySubCommand(Parser& p);
void initDirectorySubCommand(Parser& p);
void initArchiveSubCommand(Parser& p);
void initVolumeSubCommand(Parser& p);
void initListScannersSubCommand(Parser& p);
void initListExamplesSubCommand(Parser& p);
void initPluginSubCommand(Parser& p);

// Makes and fills the process-wide client, installs the logger and runs the
// subcommand's action.
Error processArgs();
// Copies the global option cells into the client.
Error setGlobalArgs();
Error processSubCommand();

Error execLocalhostCmd();
Error execContainerCmd();
Error execBinaryCmd();
Error execDirectoryCmd();
Error execArchiveCmd();
Error execVolumeCmd();
Error execListScannersCmd();
// Prints the examples and ends the process with status 0.
[[noreturn]] void execListExamplesCmd();
Error execPluginCmd();
Error execPluginTestCmd();
Error execPluginNewCmd();

// The result of the plug-in tests as execPluginTestCmd prints it: the text
// for standard output or standard error, and the exit status.
struct PluginTestReport {
  std::string out;
  std::string err;
  int status = 0;
};
PluginTestReport reportPluginTests(const Result<luaplugin::luatest::CLIResult>& result);

// Where the document goes: the output file (mode 0600 when made) or, without
// a path, standard output with one more line end after the document. The
// file is opened at the first piece (the empty one that comes when encoding
// starts), so a run that fails before its
// document leaves the file as it was; Finish(false) after a failed run
// removes a file this run made and empties one it overwrote, so no
// half-written document is left; so does a signal that ends the run while
// the file is open (through termination::AtStop). An old file is written
// over and cut to the document's length by Finish(true). Each failure is
// logged where it happens.
class SBOMWriter {
 public:
  explicit SBOMWriter(std::string path) : path_(std::move(path)) {}
  SBOMWriter(const SBOMWriter&) = delete;
  SBOMWriter& operator=(const SBOMWriter&) = delete;
  ~SBOMWriter();
  Error Write(std::string_view piece);
  Error Finish(bool succeeded);

 private:
  // Removes or empties the open file; later writes fail.
  void takeBackLocked();

  std::mutex mu_;
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool overwrites_ = false;  // an old regular file, cut to written_ at the end
  std::uint64_t written_ = 0;
  bool stopped_ = false;
  std::uint64_t stopKey_ = 0;
};

// Writes the whole document as the run does.
Error writeSBOM(const std::string& bytes);
// Runs the scan and writes its document: to an output file in pieces as it
// is encoded, elsewhere whole after the run.
Error produceSBOM(sbomclient::SBOMClient& client);

// A user name is known (option or environment) and no password.
bool shouldSetPassword(sbomclient::SBOMClient& client);
// Asks for the registry password without echo; a failed read ends the
// process with status 1.
std::string getRegistryPasswordFromStdin(const std::string& user);

bool showVersionIfSetViaCLI(const std::vector<std::string>& args);
bool showPluginHelpIfRequested(const std::vector<std::string>& args);
void showBanner(const std::vector<std::string>& args);
// The banner line: product and version, build platform, rights notice.
std::string bannerText();

std::string pluginUsage(const std::string& command, const std::string& message);
std::string exampleText();

// Whole writes to the standard streams, unbuffered like the logger's.
void writeStdout(const std::string& s);
void writeStderr(const std::string& s);

}  // namespace kestrix::cli
