// The road of a command-line run.
#include "internal/cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>

#include "internal/cli/logConf.h"
#include "internal/common/duration.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/sbomencoder/sbomencoder.h"
#include "internal/stagingdir/leftovers.h"
#include "internal/strutils/filepath.h"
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
  static const Error sentinel = Error::New("command handled");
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
  ASSIGN_OR_RETURN(auto client, sbomclientFactory::NewSBOMClient());
  kestrixClient() = client;
  kestrixClient()->SetSaneDefaults();
  RETURN_IF_ERROR(setGlobalArgs());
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

namespace {

int& documentFdCell() {
  static int fd = STDOUT_FILENO;
  return fd;
}

// Through /proc/self/fd an unnamed temporary file can be given its name.
bool canLinkUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string randomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string out(6, 'x');
  for (char& c : out) c = kChars[rd() % (sizeof kChars - 1)];
  return out;
}

// The temporary name beside the output: hidden, named after the output and
// this process.
std::string tempNameFor(const std::string& finalPath, const std::string& suffix) {
  return strutils::Join(strutils::Dir(finalPath), "." + strutils::Base(finalPath) + "." +
                                                      stagingdir::TempEntryName(suffix));
}

}  // namespace

int documentFd() { return documentFdCell(); }

void keepStdoutForDocument() {
  int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(saved);
    return;
  }
  documentFdCell() = saved;
}

SBOMWriter::SBOMWriter(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  // A signal that ends the run takes the temporary file back. Registered
  // here, before any lock of ours is held: a running stop function holds
  // the list's lock and then takes ours.
  stopKey_ = termination::AtStop([this] {
    std::lock_guard<std::mutex> l(mu_);
    if (!finished_) takeBackLocked();
  });
}

SBOMWriter::~SBOMWriter() {
  if (stopKey_ != 0) termination::ForgetAtStop(stopKey_);
  std::lock_guard<std::mutex> lock(mu_);
  if (!finished_) takeBackLocked();
}

void SBOMWriter::takeBackLocked() {
  stopped_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!named_.empty()) ::unlink(named_.c_str());
  named_.clear();
}

Error SBOMWriter::Open() {
  if (path_.empty()) return {};
  std::lock_guard<std::mutex> lock(mu_);
  Error err = openLocked();
  if (err) logger::Error(err.Message());
  return err;
}

Error SBOMWriter::openLocked() {
  if (opened_) return fd_ >= 0 || finished_ ? Error() : Error::New("the document is not written");
  opened_ = true;
  final_ = path_;
  mode_t mode = 0600;
  struct stat st {};
  bool exists = ::stat(path_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return PathError("open", path_, errno);
  struct stat link {};
  bool dangling = !exists && ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (exists && S_ISDIR(st.st_mode)) return PathError("open", path_, EISDIR);
  if (exists && S_ISREG(st.st_mode)) {
    if (char* r = ::realpath(path_.c_str(), nullptr)) {
      final_ = r;
      std::free(r);
    }
    mode = st.st_mode & 07777;
  }
  // A device or pipe, a file reached through /proc (/dev/stdout) and a link
  // to nothing yet are written in place: there is no file to rename over.
  direct_ = (exists && !S_ISREG(st.st_mode)) || final_.starts_with("/proc/") || dangling;
  if (direct_) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return PathError("open", path_, errno);
  } else {
    std::string folder = strutils::Dir(final_);
    if (canLinkUnnamed()) {
      fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      unnamed_ = fd_ >= 0;
      if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return PathError("open", path_, errno);
      }
    }
    if (fd_ < 0) {
      std::string name = tempNameFor(final_, "XXXXXX");
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ < 0) return PathError("open", path_, errno);
      named_ = name;
    }
    // The old document's mode (and owner, where this process may set it) stay.
    if (::fchmod(fd_, mode) != 0) {
      Error err = PathError("chmod", path_, errno);
      takeBackLocked();
      return err;
    }
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) (void)!::fchown(fd_, st.st_uid, st.st_gid);
  }
  return {};
}

Error SBOMWriter::Write(std::string_view piece) {
  std::lock_guard<std::mutex> lock(mu_);
  Error err;
  if (stopped_) {
    // The run is ending on a signal, whose watcher logs it.
    return Error::New("the run is ending: the document is not written");
  }
  if (path_.empty()) {
    // A document that cannot be written is lost: that is a failed run.
    if (int e = writeAll(documentFd(), piece)) err = PathError("write", "/dev/stdout", e);
  } else {
    err = openLocked();
    if (!err && fd_ < 0) err = Error::New("the document is not written");
    if (!err) {
      if (int e = writeAll(fd_, piece)) err = PathError("write", path_, e);
    }
  }
  if (err) logger::Error(err.Message());
  return err;
}

Error SBOMWriter::Finish(bool succeeded) {
  if (path_.empty()) {
    if (succeeded) return Write("\n");
    return {};
  }
  Error err;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A document with no pieces is still a document.
    if (succeeded && !opened_ && !stopped_) err = openLocked();
    if (err) {
      logger::Error(err.Message());
      return err;
    }
    if (!succeeded || stopped_ || fd_ < 0) {
      bool wasStopped = stopped_;
      if (!finished_) takeBackLocked();
      if (succeeded && wasStopped) return Error::New("the run is ending: the document is not written");
      return {};
    }
    if (termination::Stopping()) {
      // A signal came: the old document stays.
      takeBackLocked();
      return Error::New("the run is ending: the document is not written");
    }
    if (direct_) {
      struct stat st {};
      if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t end = ::lseek(fd_, 0, SEEK_CUR);
        if (end >= 0 && ::ftruncate(fd_, end) != 0) err = PathError("truncate", path_, errno);
      }
    } else if (unnamed_) {
      std::string from = "/proc/self/fd/" + std::to_string(fd_);
      for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = tempNameFor(final_, randomSuffix());
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          named_ = name;
          break;
        }
        if (errno != EEXIST) {
          err = PathError("link", name, errno);
          break;
        }
      }
      if (!err && named_.empty()) err = PathError("link", final_, EEXIST);
    }
    if (::close(fd_) != 0 && !err) err = PathError("close", path_, errno);
    fd_ = -1;
    if (!err && !direct_ && ::rename(named_.c_str(), final_.c_str()) != 0) err = PathError("rename", path_, errno);
    if (err) {
      takeBackLocked();
    } else {
      named_.clear();
      finished_ = true;
    }
  }
  // Outside our lock: a running stop function holds the list's lock and
  // waits for ours.
  if (stopKey_ != 0) termination::ForgetAtStop(stopKey_);
  stopKey_ = 0;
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

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Error checkOutputIsNotTarget(sbomclient::SBOMClient& client) {
  std::string out = client.GetSBOMOutputPath();
  struct stat o {};
  if (out.empty() || ::stat(out.c_str(), &o) != 0 || !S_ISREG(o.st_mode)) return {};
  std::vector<std::string> targets;
  if (client.GetResourceType() == sbomclient::kLocalhost) {
    targets = client.GetMultiScanPaths();
  } else {
    targets.push_back(client.GetPathToInputArtifact());
  }
  for (const auto& t : targets) {
    struct stat st {};
    if (!t.empty() && ::stat(t.c_str(), &st) == 0 && sameFile(st, o)) {
      return Errorf("refusing to write the SBOM to %s: it is the scan target %s", out, t);
    }
  }
  return {};
}

Error produceSBOM(sbomclient::SBOMClient& client) {
  std::string path = client.GetSBOMOutputPath();
  // A signal from here on ends the run with its line and leaves the old
  // document as it was.
  termination::CleanupOnExit();
  SBOMWriter out(path);
  // The output's folder is checked before the scan, not after it.
  RETURN_IF_ERROR(out.Open());
  if (!outputTakesPieces(path)) {
    ASSIGN_OR_RETURN(auto sbom, client.GetSBOM());
    Error err = out.Write(sbom);
    Error done = out.Finish(!err);
    return err ? err : done;
  }
  // A file gets the document as it is encoded: it is never held whole.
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

namespace {

bool scanCommandGiven() {
  const RegisteredCommands& c = registeredCommands();
  for (const Command* cmd : {c.localhost, c.container, c.binary, c.directory, c.archive, c.volume}) {
    if (cmd != nullptr && cmd->Happened()) return true;
  }
  return false;
}

}  // namespace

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
  if (scanCommandGiven() && globalArgs().outfile.empty()) {
    // The colour rule looks at standard output as the user gave it.
    (void)colorsAllowed();
    keepStdoutForDocument();
  }
  // A failing run ends with its line also when --quiet mutes the logger.
  termination::SetFinalLineWhenQuiet(globalArgs().quiet);
  // A scan stopped by a signal at any step ends with its clean-up and line.
  if (scanCommandGiven()) termination::CleanupOnExit();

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
  RETURN_IF_ERROR(client.ValidateConfig());
  RETURN_IF_ERROR(checkOutputIsNotTarget(client));
  auto start = std::chrono::steady_clock::now();
  RETURN_IF_ERROR(produceSBOM(client));
  auto elapsed = std::chrono::steady_clock::now() - start;
  logger::Info("Elapsed time: ", FormatDuration(RoundDuration(elapsed, std::chrono::milliseconds(1))));
  return {};
}

}  // namespace kestrix::cli
