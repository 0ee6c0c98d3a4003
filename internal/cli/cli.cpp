// The road of a command-line run.
#include "internal/cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "internal/cli/logConf.h"
#include "internal/common/duration.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/sbomencoder/sbomencoder.h"
#include "internal/termination/termination.h"
#include "pkg/sbomclientFactory/sbomclientFactory.h"

namespace kestrix::cli {
namespace {

#if defined(__linux__)
constexpr const char* kBuildOS = "linux";
#elif defined(__APPLE__)
constexpr const char* kBuildOS = "darwin";
#elif defined(__FreeBSD__)
constexpr const char* kBuildOS = "freebsd";
#else
constexpr const char* kBuildOS = "unknown";
#endif

#if defined(__x86_64__)
constexpr const char* kBuildArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kBuildArch = "arm64";
#elif defined(__i386__)
constexpr const char* kBuildArch = "386";
#else
constexpr const char* kBuildArch = "unknown";
#endif

std::string& programNameCell() {
  static std::string name = "quillan-kestrix";
  return name;
}

// 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

// Whether the bare words of the arguments name a scan, and nothing that
// ends the run before one. A wrong no only starts the self-hash later, at
// the scan; a wrong yes hashes on a detached thread that the process's end
// stops.
bool looksLikeScan(const std::vector<std::string>& args) {
  bool scan = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help" || a == "--version" || a == "list-scanners" || a == "list-examples" ||
        a == "plugin") {
      return false;
    }
    scan = scan || a == "localhost" || a == "container" || a == "binary" || a == "directory" || a == "archive" ||
           a == "volume";
  }
  return scan;
}

}  // namespace

void StartSelfHashIfScan(const std::vector<std::string>& args) {
  if (looksLikeScan(args)) sbomencoder::StartAppSHA256();
}

std::string version() {
  std::string v = kVersionText;
  const char* blanks = " \t\r\n";
  v.erase(0, v.find_first_not_of(blanks));
  v.erase(v.find_last_not_of(blanks) + 1);
  return v;
}

const Error& ErrCommandHandled() {
  static const Error& sentinel = Error::Sentinel("command handled");
  return sentinel;
}

std::shared_ptr<sbomclient::SBOMClient>& kestrixClient() {
  static std::shared_ptr<sbomclient::SBOMClient> client;
  return client;
}

const std::string& programName() { return programNameCell(); }

RegisteredCommands& registeredCommands() {
  static RegisteredCommands cmds;
  return cmds;
}

void writeStdout(const std::string& s) { writeAll(STDOUT_FILENO, s); }
void writeStderr(const std::string& s) { writeAll(STDERR_FILENO, s); }

void initCLI(Parser& p) {
  registeredCommands() = {};
  initGlobalArgs(p);
  initLocalhostSubCommand(p);
  initContainerSubCommand(p);
  initBinarySubCommand(p);
  initDirectorySubCommand(p);
  initArchiveSubCommand(p);
  initVolumeSubCommand(p);
  initListScannersSubCommand(p);
  initListExamplesSubCommand(p);
  initPluginSubCommand(p);
}

bool showVersionIfSetViaCLI(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--version") == args.end()) return false;
  writeStdout(version() + "\n");
  return true;
}

bool showPluginHelpIfRequested(const std::vector<std::string>& args) {
  if (args.size() < 2) return false;
  auto rest = std::vector<std::string>(args.begin() + 1, args.end());
  bool plugin = std::find(rest.begin(), rest.end(), "plugin") != rest.end();
  bool help = std::find(rest.begin(), rest.end(), "-h") != rest.end() ||
              std::find(rest.begin(), rest.end(), "--help") != rest.end();
  if (!plugin || !help) return false;
  writeStdout(pluginUsage("plugin", ""));
  return true;
}

std::string bannerText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return Sprintf("quillan-kestrix v%s - %s %s - Copyright %d Pelnor and its affiliates. All rights reserved.",
                 version(), kBuildOS, kBuildArch, tm.tm_year + 1900);
}

void showBanner(const std::vector<std::string>& args) {
  logger::Info(bannerText());
  logger::Info(maskSecrets(args));
}

Error processArgs() {
  auto client = sbomclientFactory::NewSBOMClient();
  if (!client) return client.error();
  kestrixClient() = *client;
  kestrixClient()->SetSaneDefaults();
  if (Error err = setGlobalArgs()) return err;
  initCLILogger();
  return processSubCommand();
}

Error processSubCommand() {
  const RegisteredCommands& c = registeredCommands();
  auto given = [](const Command* cmd) { return cmd != nullptr && cmd->Happened(); };
  if (given(c.localhost)) return execLocalhostCmd();
  if (given(c.container)) return execContainerCmd();
  if (given(c.binary)) return execBinaryCmd();
  if (given(c.listScanners)) return execListScannersCmd();
  if (given(c.listExamples)) execListExamplesCmd();
  if (given(c.directory)) return execDirectoryCmd();
  if (given(c.archive)) return execArchiveCmd();
  if (given(c.volume)) return execVolumeCmd();
  if (given(c.plugin)) return execPluginCmd();
  return Error::New("invalid sub-command provided");
}

SBOMWriter::~SBOMWriter() {
  if (stopKey_ != 0) termination::ForgetAtStop(stopKey_);
  if (fd_ >= 0) ::close(fd_);
}

void SBOMWriter::takeBackLocked() {
  stopped_ = true;
  if (fd_ < 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    if (created_) {
      ::unlink(path_.c_str());
    } else if (::ftruncate(fd_, 0) != 0) {
      logger::Error(PathError("truncate", path_, errno).Message());
    }
  }
  ::close(fd_);
  fd_ = -1;
}

Error SBOMWriter::Write(std::string_view piece) {
  if (!path_.empty() && stopKey_ == 0) {
    // A signal that ends the run from the opening of the file on must not
    // leave half a document behind. Registered before our lock is taken: a
    // running stop function holds the list's lock and waits for ours.
    stopKey_ = termination::AtStop([this] {
      std::lock_guard<std::mutex> lock(mu_);
      takeBackLocked();
    });
  }
  std::lock_guard<std::mutex> lock(mu_);
  Error err;
  if (stopped_) {
    // The run is ending on a signal, whose watcher logs it.
    return Error::New("the run is ending: the document is not written");
  }
  if (path_.empty()) {
    // A document that cannot be written is lost: that is a failed run.
    if (int e = writeAll(STDOUT_FILENO, piece)) err = PathError("write", "/dev/stdout", e);
  } else {
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      created_ = fd_ >= 0;
      // An old document is written over and cut to the new length at the
      // end: emptying it first frees all its blocks at once, which on a file
      // system that discards freed blocks waits for the disk.
      if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd_ < 0) err = PathError("open", path_, errno);
      struct stat st {};
      overwrites_ = fd_ >= 0 && !created_ && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    }
    if (!err) {
      if (int e = writeAll(fd_, piece)) err = PathError("write", path_, e);
      written_ += piece.size();
    }
  }
  if (err) logger::Error(err.Message());
  return err;
}

Error SBOMWriter::Finish(bool succeeded) {
  // Before the lock: a running stop function holds the list's lock and
  // waits for ours.
  if (stopKey_ != 0) termination::ForgetAtStop(stopKey_);
  stopKey_ = 0;
  std::unique_lock<std::mutex> lock(mu_);
  Error err;
  if (path_.empty()) {
    lock.unlock();
    if (succeeded) err = Write("\n");
    return err;
  }
  if (fd_ < 0) return err;
  if (!succeeded) {
    takeBackLocked();
    return err;
  }
  if (overwrites_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) err = PathError("truncate", path_, errno);
  if (::close(fd_) != 0 && !err) err = PathError("close", path_, errno);
  fd_ = -1;
  if (err) logger::Error(err.Message());
  return err;
}

namespace {

// True when the output is a regular file that is not where the log goes, or
// is not there yet: the log may share standard output or a terminal, a pipe
// or a device, where a line logged while the document is written would fall
// inside it.
bool outputTakesPieces(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat log {};
    if (::fstat(fd, &log) == 0 && log.st_dev == st.st_dev && log.st_ino == st.st_ino) return false;
  }
  return true;
}

}  // namespace

Error produceSBOM(sbomclient::SBOMClient& client) {
  std::string path = client.GetSBOMOutputPath();
  if (!outputTakesPieces(path)) {
    auto sbom = client.GetSBOM();
    if (!sbom) return sbom.error();
    return writeSBOM(*sbom);
  }
  // A file gets the document as it is encoded: it is never held whole.
  SBOMWriter out(path);
  Error err = client.WriteSBOM([&out](std::string_view piece) { return out.Write(piece); });
  Error done = out.Finish(!err);
  return err ? err : done;
}

Error writeSBOM(const std::string& bytes) {
  SBOMWriter out(kestrixClient()->GetSBOMOutputPath());
  Error err = out.Write(bytes);
  Error done = out.Finish(!err);
  return err ? err : done;
}

Error InvokeCLI(const std::vector<std::string>& args) {
  programNameCell() = args.empty() ? "quillan-kestrix" : args[0];
  if (showVersionIfSetViaCLI(args)) return {};
  if (showPluginHelpIfRequested(args)) return {};

  Parser parser(programName(), kDescription);
  initCLI(parser);
  if (Error err = parser.Parse(args)) {
    writeStdout("\n" + parser.Usage(parser.Deepest()) + "\n");
    return err;
  }
  if (parser.HelpRequested()) {
    writeStdout(parser.Usage(parser.Deepest()));
    return {};
  }

  if (Error err = processArgs()) {
    if (err.Is(ErrCommandHandled())) return {};
    return err;
  }

  showBanner(args);
  // Every run from here on encodes a document, which names this program's
  // SHA-256: hash it while the scan sets up and runs (the program starts it
  // before main when the arguments show a scan).
  sbomencoder::StartAppSHA256();
  auto& client = *kestrixClient();
  client.SetRunAsApplication(true);
  if (Error err = client.ValidateConfig()) return err;
  auto start = std::chrono::steady_clock::now();
  if (Error err = produceSBOM(client)) return err;
  auto elapsed = std::chrono::steady_clock::now() - start;
  logger::Info("Elapsed time: ", FormatDuration(RoundDuration(elapsed, std::chrono::milliseconds(1))));
  return {};
}

}  // namespace kestrix::cli
