#pragma once
// The command-line front end: options and subcommands, the library client
// they fill, and the road of a run.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/cli/argparse.h"
#include "internal/common/context.h"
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

// Where the document goes: the output file or, without a path, standard
// output with one more line end after the document.
//
// A regular output file is never written in place: Open makes a temporary
// file in the output's folder (unnamed where the file system allows, else
// named after the output and this process, see stagingdir::TempEntryName),
// and Finish(true) renames it over the output once the document is whole.
// A failed run (Finish(false)), a signal that ends the run (through
// termination::AtStop) and a killed one leave the old document as it was
// and no temporary file (a killed run may leave a named one, which a later
// run removes once the process is gone). A new file gets mode 0600; an old
// one's mode is kept. A link is written through, also to a target that does
// not exist yet. A file this user may write in a folder that takes no new
// file is written over in place, once the document is whole (kept aside in
// the temporary directory until then). An output that exists and is no
// regular file (a device, a pipe) is written directly; a named pipe is
// opened once it has a reader. No lock is held across a call that may block
// (opening a pipe, writing to one): a signal or the deadline (the run's
// time limit) always ends the wait. Each failure is logged where it happens.
class SBOMWriter {
 public:
  explicit SBOMWriter(std::string path, std::optional<Context::Clock::time_point> deadline = std::nullopt);
  SBOMWriter(const SBOMWriter&) = delete;
  SBOMWriter& operator=(const SBOMWriter&) = delete;
  ~SBOMWriter();
  // Makes the temporary file (or opens the device): the folder is checked
  // before the scan. Write opens at its first piece when Open was not called.
  Error Open();
  Error Write(std::string_view piece);
  Error Finish(bool succeeded);

 private:
  Error openFile();
  Error writePiece(std::string_view piece);
  // Drops the temporary file; later writes fail.
  void takeBackLocked();

  std::mutex mu_;  // never held across a call that may block
  std::string path_;
  std::optional<Context::Clock::time_point> deadline_;
  std::string final_;  // the file the document ends up in (links resolved)
  std::string named_;  // the temporary file's name, when it has one
  int fd_ = -1;
  int inPlaceFd_ = -1;     // the output written over at the end
  bool stdout_ = false;    // the document descriptor (no -o, or -o naming it)
  bool direct_ = false;    // no regular file: written in place
  bool unnamed_ = false;   // O_TMPFILE: linked in at the end
  bool opened_ = false;
  bool finished_ = false;
  bool stopped_ = false;
  std::uint64_t stopKey_ = 0;
};

// The descriptor the document goes to when there is no output file: the
// program's standard output as it was at start, after keepStdoutForDocument.
int documentFd();
// For a scan without an output file: the document alone goes to standard
// output; from here on everything else written to standard output (log
// lines, a plug-in's print, the password prompt) goes to standard error.
void keepStdoutForDocument();
// Whether path is the file standard output is (-o /dev/stdout, or the
// file it is redirected to).
bool namesStandardOutput(const std::string& path);
// The output path that names standard output: a writer for it writes the
// document descriptor (call before keepStdoutForDocument moves the log).
void writeOutputToStandardOutput(const std::string& path);

// The output file names the scan target itself (the same file): refused
// before the scan, else the document would replace what it describes.
Error checkOutputIsNotTarget(sbomclient::SBOMClient& client);
// A Warn line when the output file lies inside a scanned tree: the scan
// reads what is there now and the document then replaces it.
void warnIfOutputInsideTarget(sbomclient::SBOMClient& client);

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
