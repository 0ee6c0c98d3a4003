// The road of a command-line run.
#include "internal/cli/cli.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <thread>

#include "internal/cli/logConf.h"
#include "internal/common/duration.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/sbomencoder/sbomencoder.h"
#include "internal/stagingdir/leftovers.h"
#include "internal/strutils/filepath.h"
#include "internal/termination/termination.h"
#include "pkg/sbomclient/types.h"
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

// The -o value that names standard output as the program got it.
std::string& stdoutOutputCell() {
  static std::string path;
  return path;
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

// The hidden prefix of the temporary names beside an output file.
std::string tempPrefixFor(const std::string& finalPath) { return "." + strutils::Base(finalPath) + "."; }

// The temporary name beside the output: hidden, named after the output and
// this process.
std::string tempNameFor(const std::string& finalPath, const std::string& suffix) {
  return strutils::Join(strutils::Dir(finalPath), tempPrefixFor(finalPath) + stagingdir::TempEntryName(suffix));
}

// A run killed between writing and renaming leaves its named temporary
// file beside the output: removed here once its process is gone, when this
// user owns it, as the other leftovers are.
void sweepOutputLeftovers(const std::string& finalPath) {
  const std::string folder = strutils::Dir(finalPath), prefix = tempPrefixFor(finalPath);
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  std::vector<std::string> gone;
  std::size_t looked = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (++looked > 100000) break;
    std::string_view n = e->d_name;
    if (!n.starts_with(prefix)) continue;
    long pid = stagingdir::TempEntryOwner(n.substr(prefix.size()));
    if (pid > 0 && stagingdir::ProcessGone(pid)) gone.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& n : gone) {
    std::string p = strutils::Join(folder, n);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    logger::Debug("removing the leftover of an earlier run: ", p);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) logger::Debug(PathError("remove", p, errno).Message());
  }
}

// The file a chain of links ends in when its last target does not exist
// yet (the path itself when it is no link); an error for a loop.
Result<std::string> linkTargetToBe(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return PathError("readlink", p, errno);
    std::string target(buf.data(), static_cast<std::size_t>(n));
    p = target.starts_with("/") ? target : strutils::Join(strutils::Dir(p), target);
  }
  return PathError("open", path, ELOOP);
}

using Clock = Context::Clock;
constexpr auto kWaitStep = std::chrono::milliseconds(50);

// The writer's answer once a signal ends the run: never logged, since the
// watcher's line must come last.
Error stoppedError() {
  static const Error stopped = Error::New("the run is ending: the document is not written");
  return stopped;
}
void logUnlessStopped(const Error& err) {
  if (err && !err.Is(stoppedError()) && !termination::Stopping()) logger::Error(err.Message());
}

// Why a wait for the output must end now: a signal ends the run, or the
// time limit passed. No error: wait on.
Error waitEnds(const std::string& name, const std::optional<Clock::time_point>& deadline) {
  if (termination::Stopping()) return stoppedError();
  if (deadline && Clock::now() >= *deadline) {
    return sbomclient::NewKestrixError(sbomclient::errtype::TimeLimitExceeded,
                                       Sprintf("time limit exceeded while writing the SBOM to %s", name));
  }
  return {};
}

// Opens an output that is no regular file. A named pipe is opened only once
// it has a reader, waited for in steps, so that a signal or the time limit
// ends the wait; the descriptor stays non-blocking.
Result<int> openDirect(const std::string& path, bool fifo, const std::optional<Clock::time_point>& deadline) {
  if (!fifo) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return PathError("open", path, errno);
    return fd;
  }
  bool told = false;
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != ENXIO) return PathError("open", path, errno);
    if (!told) {
      logger::Info(Sprintf("waiting for a reader of the named pipe %s", path));
      told = true;
    }
    RETURN_IF_ERROR(waitEnds(path, deadline));
    std::this_thread::sleep_for(kWaitStep);
  }
}

// Writes s whole to fd. A regular file takes it at once; anything else (a
// pipe, a terminal, a device) is written only as far as it takes without
// blocking, and waited for in steps, so that a signal or the time limit
// always ends a wait on a reader that stopped reading.
Error writeOut(int fd, std::string_view s, const std::string& name, const std::optional<Clock::time_point>& deadline) {
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::size_t off = 0;
  while (off < s.size()) {
    std::size_t n = s.size() - off;
    if (!regular) {
      RETURN_IF_ERROR(waitEnds(name, deadline));
      struct pollfd p {fd, POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(kWaitStep.count()));
      if (r < 0 && errno != EINTR) return PathError("write", name, errno);
      if (r <= 0) continue;
      // What a pipe that polls writable takes without blocking.
      n = std::min<std::size_t>(n, PIPE_BUF);
    }
    ssize_t w = ::write(fd, s.data() + off, n);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w < 0) return PathError("write", name, errno);
    if (w == 0) return PathError("write", name, EIO);
    off += static_cast<std::size_t>(w);
  }
  return {};
}

// An unnamed file in the temporary directory (a named one removed at once).
int spoolFile() {
  const std::string tmp = stagingdir::TempDir();
  int fd = ::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = strutils::Join(tmp, stagingdir::TempEntryName("sbom-XXXXXX"));
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// Copies the whole of from into to from its start and cuts to there.
Error copyInPlace(int from, int to, const std::string& name) {
  if (::lseek(from, 0, SEEK_SET) < 0) return PathError("seek", name, errno);
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("read", name, errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(to, buf + done, static_cast<std::size_t>(n - done), at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return PathError("write", name, w < 0 ? errno : EIO);
      done += w;
      at += w;
    }
  }
  if (::ftruncate(to, at) != 0) return PathError("truncate", name, errno);
  return {};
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

bool namesStandardOutput(const std::string& path) {
  if (path.empty()) return false;
  struct stat out {}, st {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(path.c_str(), &st) != 0) return false;
  return out.st_dev == st.st_dev && out.st_ino == st.st_ino && out.st_rdev == st.st_rdev;
}

void writeOutputToStandardOutput(const std::string& path) { stdoutOutputCell() = path; }

SBOMWriter::SBOMWriter(std::string path, std::optional<Context::Clock::time_point> deadline)
    : path_(std::move(path)), deadline_(deadline) {
  stdout_ = path_.empty() || path_ == stdoutOutputCell();
  if (stdout_) return;
  // A signal that ends the run takes the temporary file back. Registered
  // here, before any lock of ours is held: a running stop function holds
  // the list's lock and then takes ours, which is never held across a call
  // that may block.
  stopKey_ = termination::AtStop([this] {
    std::lock_guard<std::mutex> l(mu_);
    stopped_ = true;
    if (!finished_ && !named_.empty()) {
      ::unlink(named_.c_str());
      named_.clear();
    }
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
  if (inPlaceFd_ >= 0) ::close(inPlaceFd_);
  inPlaceFd_ = -1;
  if (!named_.empty()) ::unlink(named_.c_str());
  named_.clear();
}

Error SBOMWriter::Open() {
  if (stdout_) return {};
  Error err = openFile();
  logUnlessStopped(err);
  return err;
}

Error SBOMWriter::openFile() {
  std::unique_lock<std::mutex> lock(mu_);
  if (stopped_) return stoppedError();
  if (opened_) return fd_ >= 0 || finished_ ? Error() : Error::New("the document is not written");
  opened_ = true;
  final_ = path_;
  mode_t mode = 0600;
  struct stat st {};
  bool exists = ::stat(path_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return PathError("open", path_, errno);
  if (exists && S_ISDIR(st.st_mode)) return PathError("open", path_, EISDIR);
  if (!exists) {
    // A link to a file not there yet: the document goes to the link's
    // target, whole or not at all, like to any other file.
    ASSIGN_OR_RETURN(final_, linkTargetToBe(path_));
  }
  if (exists && S_ISREG(st.st_mode)) {
    if (char* r = ::realpath(path_.c_str(), nullptr)) {
      final_ = r;
      std::free(r);
    }
    mode = st.st_mode & 07777;
  }
  // A device or pipe and a file reached through /proc (/dev/fd/N) are
  // written in place: there is no file to rename over.
  direct_ = (exists && !S_ISREG(st.st_mode)) || final_.starts_with("/proc/");
  if (direct_) {
    // Opening a named pipe waits for its reader: not under our lock, which
    // the stop function takes.
    const bool fifo = exists && S_ISFIFO(st.st_mode);
    lock.unlock();
    auto fd = openDirect(path_, fifo, deadline_);
    lock.lock();
    RETURN_IF_ERROR(fd);
    if (stopped_) {
      ::close(*fd);
      return stoppedError();
    }
    fd_ = *fd;
    return {};
  }
  sweepOutputLeftovers(final_);
  const std::string folder = strutils::Dir(final_);
  int e = 0;
  if (canLinkUnnamed()) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
    if (fd_ < 0) e = errno;
  }
  if (fd_ < 0 && (e == 0 || e == EOPNOTSUPP || e == EISDIR || e == EINVAL)) {
    std::string name = tempNameFor(final_, "XXXXXX");
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    e = fd_ < 0 ? errno : 0;
    if (fd_ >= 0) named_ = name;
  }
  if (fd_ < 0) {
    const bool folderRefuses = e == EACCES || e == EPERM || e == EROFS;
    if (folderRefuses && exists && S_ISREG(st.st_mode)) {
      // A file this user may write in a folder that takes no new file: the
      // document is kept aside and written over the file once whole.
      // Non-blocking: a named pipe put there meanwhile is refused, not waited for.
      int in = ::open(final_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (in >= 0) {
        int spool = spoolFile();
        if (spool < 0) {
          Error err = PathError("create a file in", stagingdir::TempDir(), errno);
          ::close(in);
          return Errorf("open %s: %v", path_, err);
        }
        inPlaceFd_ = in;
        fd_ = spool;
        return {};
      }
    }
    if (folderRefuses) return Errorf("open %s: %v", path_, PathError("create a file in", folder, e));
    return PathError("open", path_, e);
  }
  // The old document's mode (and owner, where this process may set it) stay.
  if (::fchmod(fd_, mode) != 0) {
    Error err = PathError("chmod", path_, errno);
    takeBackLocked();
    return err;
  }
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) (void)!::fchown(fd_, st.st_uid, st.st_gid);
  return {};
}

Error SBOMWriter::Write(std::string_view piece) {
  Error err = writePiece(piece);
  logUnlessStopped(err);
  return err;
}

Error SBOMWriter::writePiece(std::string_view piece) {
  if (stdout_) {
    if (termination::Stopping()) return stoppedError();
    // A document that cannot be written is lost: that is a failed run.
    return writeOut(documentFd(), piece, path_.empty() ? "/dev/stdout" : path_, deadline_);
  }
  RETURN_IF_ERROR(openFile());
  int fd;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The run is ending on a signal, whose watcher logs it.
    if (stopped_) return stoppedError();
    if (fd_ < 0) return Error::New("the document is not written");
    fd = fd_;
  }
  // Not under our lock: a pipe may block, and the stop function takes it.
  // The descriptor stays open until this thread closes it.
  return writeOut(fd, piece, path_, deadline_);
}

Error SBOMWriter::Finish(bool succeeded) {
  if (stdout_) {
    if (succeeded && path_.empty()) return Write("\n");
    return {};
  }
  // A document with no pieces is still a document.
  if (succeeded) {
    if (Error err = openFile()) {
      logUnlessStopped(err);
      return err;
    }
  }
  Error err;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!succeeded || stopped_ || fd_ < 0) {
      bool wasStopped = stopped_;
      if (!finished_) takeBackLocked();
      if (succeeded && wasStopped) return stoppedError();
      return {};
    }
    if (termination::Stopping()) {
      // A signal came: the old document stays.
      takeBackLocked();
      return stoppedError();
    }
    if (direct_) {
      struct stat st {};
      if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t end = ::lseek(fd_, 0, SEEK_CUR);
        if (end >= 0 && ::ftruncate(fd_, end) != 0) err = PathError("truncate", path_, errno);
      }
    } else if (inPlaceFd_ >= 0) {
      err = copyInPlace(fd_, inPlaceFd_, path_);
      if (!err && ::close(inPlaceFd_) != 0) err = PathError("close", path_, errno);
      inPlaceFd_ = -1;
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
    const bool renames = !direct_ && !named_.empty();
    if (!err && renames && ::rename(named_.c_str(), final_.c_str()) != 0) err = PathError("rename", path_, errno);
    if (err) {
      takeBackLocked();
    } else {
      named_.clear();
      finished_ = true;
      // From here a signal no longer takes anything back: it says so.
      termination::SetOutcomeNote(Sprintf("the SBOM document was written to %s before the run was stopped", path_));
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
  if (path.empty() || path == stdoutOutputCell()) return false;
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

std::string realPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return "";
  std::string out = r;
  std::free(r);
  return out;
}

// Where the document will be, links resolved: the file, or the name it
// will get in its (resolved) folder; empty when the folder is not there.
std::string outputLocation(const std::string& out) {
  if (std::string r = realPath(out); !r.empty()) return r;
  auto target = linkTargetToBe(out);
  if (!target.ok()) return "";
  std::string folder = realPath(strutils::Dir(*target));
  return folder.empty() ? "" : strutils::Join(folder, strutils::Base(*target));
}

std::optional<Clock::time_point> runDeadline(sbomclient::SBOMClient& client) {
  if (!client.IsTimeoutSet()) return std::nullopt;
  const std::int64_t seconds = client.GetTimeoutInSeconds();
  const auto now = Clock::now();
  if (seconds <= 0) return now;
  // A limit the clock cannot reach is no limit, as for the scan itself.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (seconds >= left) return std::nullopt;
  return now + std::chrono::seconds(seconds);
}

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

void warnIfOutputInsideTarget(sbomclient::SBOMClient& client) {
  const std::string out = client.GetSBOMOutputPath();
  const auto type = client.GetResourceType();
  if (out.empty() || out == stdoutOutputCell()) return;
  if (type != sbomclient::kLocalhost && type != sbomclient::kDirectory && type != sbomclient::kVolume &&
      type != sbomclient::kArchive) {
    return;
  }
  std::vector<std::string> targets;
  if (type == sbomclient::kLocalhost) {
    targets = client.GetMultiScanPaths();
  } else {
    targets.push_back(client.GetPathToInputArtifact());
  }
  const std::string where = outputLocation(out);
  if (where.empty()) return;
  struct stat o {};
  // A new file replaces nothing.
  if (::lstat(where.c_str(), &o) != 0) return;
  for (const auto& t : targets) {
    struct stat st {};
    if (t.empty() || ::stat(t.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string root = realPath(t);
    if (root.empty()) continue;
    if (root != "/") root += "/";
    if (!where.starts_with(root)) continue;
    logger::Warnf("the output file %s lies inside the scan target %s: the scan reads it as it is now, and the new "
                  "document then replaces it",
                  out, t);
    return;
  }
}

Error produceSBOM(sbomclient::SBOMClient& client) {
  std::string path = client.GetSBOMOutputPath();
  // A signal from here on ends the run with its line and leaves the old
  // document as it was.
  termination::CleanupOnExit();
  // The time limit is the whole run's: waiting for a reader of the output
  // counts in it.
  SBOMWriter out(path, runDeadline(client));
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
  SBOMWriter out(kestrixClient()->GetSBOMOutputPath(), runDeadline(*kestrixClient()));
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
  if (scanCommandGiven() && (globalArgs().outfile.empty() || namesStandardOutput(globalArgs().outfile))) {
    // The colour rule looks at standard output as the user gave it.
    (void)colorsAllowed();
    // -o /dev/stdout is standard output too: the document alone goes there.
    if (!globalArgs().outfile.empty()) writeOutputToStandardOutput(globalArgs().outfile);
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
  warnIfOutputInsideTarget(client);
  auto start = std::chrono::steady_clock::now();
  RETURN_IF_ERROR(produceSBOM(client));
  auto elapsed = std::chrono::steady_clock::now() - start;
  logger::Info("Elapsed time: ", FormatDuration(RoundDuration(elapsed, std::chrono::milliseconds(1))));
  return {};
}

}  // namespace kestrix::cli
