// The client's operations that do work: the SBOM run, the scan hand-off and
// the scanner listing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <tuple>

#include "internal/analyzers/registry/registry.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/core/coreV1/coreV1.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/luaplugin.h"
#include "internal/sbomclient/clientv1/clientv1.h"
#include "pkg/quillanscanclient/quillanscanclient.h"

namespace kestrix::sbomclient::clientv1 {
namespace {

namespace qsc = quillanscanclient;

// Built on the first call, which C++ makes thread-safe for a function's static, and so independent
// of the order in which other globals are set up. A type without an entry is left to the caller's
// default.
const std::map<std::string, std::string>& scanErrorTypes() {
  static const std::map<std::string, std::string> table = {
      {qsc::kValidationError, errtype::QuillanScanValidation},
      {qsc::kPayloadTooLarge, errtype::QuillanScanPayloadTooLarge},
      {qsc::kThrottlingError, errtype::QuillanScanThrottling},
      {qsc::kAccessDenied, errtype::QuillanScanAccessDenied},
      {qsc::kInternalError, errtype::QuillanScanInternal},
  };
  return table;
}

Result<std::string> userHomeDir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as undefined; otherwise the work directory would end up at
  // "/.quillan-kestrix".
  if (home == nullptr || *home == '\0') return Error::New("$HOME is not defined");
  return std::string(home);
}

Result<std::string> workingDir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return PathError("getwd", ".", errno);
  return std::string(buf);
}

// Creates path and its missing parents with the given mode; an existing
// directory is success, an existing non-directory is not.
Error mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  // stat follows symbolic links, so a link to an existing directory is accepted as the directory.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  // Trailing slashes go first so that the last slash found separates the real parent: "/a/b/"
  // becomes "/a/b", the slash is at index 2, and "/a" is made before the path itself.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  auto slash = parent.rfind('/');
  // Ends the recursion: a bare relative name has no slash, and a slash at index 0 means the parent
  // is the root.
  if (slash != std::string::npos && slash > 0) {
    RETURN_IF_ERROR(mkdirAll(parent.substr(0, slash), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved at once because the lstat below may overwrite errno, and the reported error must be
    // that of mkdir.
    int e = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, e);
  }
  return {};
}

}  // namespace

// An unknown home directory is logged and worked around, but an unreadable current directory is
// returned as the error, since no place is left to try.
Error createKestrixWorkDir() {
  std::string base;
  if (auto home = userHomeDir()) {
    base = *home;
  } else {
    logger::Errorf(
        "unable to get current user home directory; error states: '%v'. Falling back to current working directory",
        home.error());
    ASSIGN_OR_RETURN(auto cwd, workingDir());
    base = cwd;
  }
  // Adds a separator only where one is lacking, so a base of "/" gives "/.quillan-kestrix" and
  // "/home/u" gives "/home/u/.quillan-kestrix".
  if (base.empty() || base.back() != '/') base += '/';
  return mkdirAll(base + ".quillan-kestrix", 0700);
}

// As also finds a ScanError wrapped inside err, so callers may add context before converting. The
// text comes from err itself and keeps that context.
Error convertQuillanScanError(const Error& err) {
  std::string type = errtype::PelnorQuillanScanSbomFailed;
  if (const auto* scanErr = err.As<qsc::ScanError>()) {
    auto it = scanErrorTypes().find(scanErr->Type);
    if (it != scanErrorTypes().end()) type = it->second;
  }
  return NewKestrixError(type, err.Message());
}

namespace {

Error initWorkDir() {
  // Keeps the message and adds the type, so callers can tell a failed setup from a failed scan.
  if (Error err = createKestrixWorkDir()) return NewKestrixError(errtype::WorkDirInitFailed, err.Message());
  return {};
}

}  // namespace

namespace {
// The end of a run that started at start, when a time limit is set.
std::optional<Context::Clock::time_point> runDeadline(const config::Config& c, Context::Clock::time_point start) {
  if (!c.IsTimeoutSet()) return std::nullopt;
  // With a Timeout of 30, a run started at t has to end by t + 30 s.
  return start + std::chrono::seconds(c.Timeout);
}
}  // namespace

Result<std::string> Client::GetSBOM() {
  // Taken before the work directory is made, so that setup also counts against the hand-off's
  // deadline.
  const auto start = Context::Clock::now();
  RETURN_IF_ERROR(initWorkDir());
  config::Config cfg = snapshotConfig();
  // Must come before the analysis call, which moves cfg away.
  auto deadline = runDeadline(cfg, start);
  auto sbom = core::coreV1::CoreV1{}.AnalyzeArtifact(std::move(cfg));
  RETURN_IF_ERROR(sbom);
  // Asks the client and not cfg, which was moved from above. With the service off, the SBOM is
  // returned just as the core built it.
  if (!IsQuillanScanEnabled()) return sbom;
  logger::Info("scanning SBOM contents for vulnerable packages with Quillan Scan service");
  // The time limit is the whole run's: the hand-off gets what the scan left.
  return ScanSBOMWithQuillanScanService(*sbom, deadline);
}

Error Client::WriteSBOM(const DocumentSink& sink) {
  // The scanning service takes and answers whole documents.
  if (IsQuillanScanEnabled()) return SBOMClient::WriteSBOM(sink);
  // The same first step as in GetSBOM. The scan branch above skips it here and leaves the work to
  // the base class.
  RETURN_IF_ERROR(initWorkDir());
  return core::coreV1::CoreV1{}.AnalyzeArtifactTo(snapshotConfig(), sink);
}

Result<std::string> Client::QuillanScanExistingSBOM(const std::string& sbom) {
  return ScanSBOMWithQuillanScanService(sbom);
}

// No run came before this call, so a time limit counts from now and covers the hand-off alone.
Result<std::string> Client::ScanSBOMWithQuillanScanService(const std::string& sbom) {
  config::Config cfg = snapshotConfig();
  return ScanSBOMWithQuillanScanService(sbom, runDeadline(cfg, Context::Clock::now()));
}

Result<std::string> Client::ScanSBOMWithQuillanScanService(const std::string& sbom, std::optional<Context::Clock::time_point> deadline) {
  std::string format = GetQuillanScanFormat();
  std::string role = GetDUVRoleQRN();
  std::string endpoint = GetScanSBOMEndpoint();
  std::string service = GetScanSBOMService();
  ContextPtr ctx = Context::Background();
  // Does nothing until WithDeadline replaces it, so the call below needs no check for whether a
  // limit was set.
  CancelFunc cancel = [] {};
  if (deadline) std::tie(ctx, cancel) = Context::WithDeadline(ctx, *deadline);
  auto answer = role.empty() ? qsc::ScanSBOM(ctx, sbom, format, role, endpoint, service)
                             : qsc::ScanSBOMUsingDUVRole(ctx, sbom, format, role, endpoint, service);
  // Called before the result is examined, so success and failure both release the deadline's
  // context.
  cancel();
  if (!answer) return convertQuillanScanError(answer.error());
  return answer;
}

namespace {

// The listing's plug-ins, loaded here as a scan's are by the core: the
// registry sits below the plug-in manager.
Result<analyzers::registry::PluginSet> loadPlugins(bool enableBuiltIn, const std::string& customDir) {
  // Shared because the closing function in the returned set holds a copy: the manager lives as
  // long as that function does, even after this one returns. If Load fails, its error is returned
  // and no set is made.
  auto mgr = std::make_shared<luaplugin::PluginManager>();
  RETURN_IF_ERROR(mgr->Load(enableBuiltIn, customDir));
  return analyzers::registry::PluginSet{mgr->scanners, mgr->collectors, [mgr] { mgr->Close(); }};
}

}  // namespace

// Passes the loader as a function, so the registry can load plug-ins without depending on their
// manager.
Result<std::vector<ScannerInfo>> Client::ListScanners() {
  return analyzers::registry::ListScanners(snapshotConfig(), loadPlugins);
}

}  // namespace kestrix::sbomclient::clientv1
