/*
 * Obtains credentials by running an external command and parsing the JSON it prints on standard
 * output. Retrieve calls executeCredentialProcess, which takes an argument vector from the
 * builder, spawns it in its own process group, collects the output through a pipe and hands back
 * the text once the command has exited with status 0. Retrieve then checks the types of the fields
 * before it checks the version and the required values. One deadline covers both the reading and
 * the wait for the exit. The group must be signalled before its leader is reaped, because the
 * leader's pid is also the group id.
 */
#include "zel-sdk-v2/credentials/processcreds/provider.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "internal/common/environment.h"
#include "internal/common/format.h"
#include "internal/termination/termination.h"
#include "wexby/time/time.h"


namespace zel::credentials::processcreds {

using kestrix::Errorf;
using kestrix::UserEnvironmentBlock;
using Clock = std::chrono::steady_clock;

namespace {

Error providerError(Error e) { return Error::Make<ProviderError>(std::move(e)); }

// Looks for the exact name first, then for one that differs only in ASCII case, so "Version" wins
// over "version" when both are present. The argument must be an object, as it.key() throws on an
// array. The pointer refers into obj and lasts no longer than it does.
const nlohmann::json* member(const nlohmann::json& obj, const char* name) {
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != std::strlen(name)) continue;
    bool eq = true;
    // The casts matter: std::tolower is undefined for a negative char, which a UTF-8 byte can be.
    for (std::size_t i = 0; i < k.size() && eq; ++i) eq = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (eq) return &*it;
  }
  return nullptr;
}

// An absent member and a null one both give an empty string, so the checks in Retrieve treat
// missing, null and "" alike.
kestrix::Result<std::string> textMember(const nlohmann::json& obj, const char* name) {
  const auto* m = member(obj, name);
  if (!m || m->is_null()) return std::string();
  if (!m->is_string()) return Errorf("json: cannot unmarshal %s into field %s of type string", std::string(m->type_name()), name);
  return m->get<std::string>();
}

// Expects a raw status from waitpid, not an exit code: after "exit 1" the macros extract 1 and the
// text is "exit status 1".
std::string exitText(int status) {
  if (WIFEXITED(status)) return kestrix::Sprintf("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    return sig == SIGKILL ? "signal: killed" : kestrix::Sprintf("signal: %s", std::string(strsignal(sig)));
  }
  return "unknown exit state";
}

}  // namespace

// Blanks are not in the set, but '=' is: "helper --profile dev" runs directly, while "helper
// --profile=dev" goes through the shell.
bool HasShellSyntax(const std::string& command) { return command.find_first_of("|&;<>()$`\\\"'*?[]#~=%{}!\n") != std::string::npos; }

kestrix::Result<Command> DefaultNewCommandBuilder::NewCommand(const ContextPtr&) {
  if (Args.empty() || (Args.size() == 1 && Args[0].find_first_not_of(" \t") == std::string::npos))
    return providerError(Error::New("failed to prepare command: command must not be empty"));
  Command c;
  // Two or more Args go to the shell even if none of them holds shell syntax.
  if (Args.size() == 1 && !HasShellSyntax(Args[0])) {
    // A plain program and its arguments: no shell sees the line.
    const std::string& line = Args[0];
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
      // Trailing blanks leave i and j both at the end of the line, and this test keeps them from
      // adding an empty argument. For "a  b " the pieces are [0,1) and [3,4), then nothing.
      if (j > i) c.Argv.push_back(line.substr(i, j - i));
      i = j;
    }
    return c;
  }
  c.Argv = {"sh", "-c"};
  // The shell takes the first of Args as its script and the others as $0, $1 and so on.
  c.Argv.insert(c.Argv.end(), Args.begin(), Args.end());
  return c;
}

kestrix::Result<std::string> Provider::executeCredentialProcess(const ContextPtr& in) {
  ContextPtr ctx = in ? in : kestrix::Context::Background();
  kestrix::CancelFunc cancel = [] {};
  // A negative Timeout adds no limit, but a deadline already carried by the caller's context still
  // applies.
  if (options_.Timeout >= std::chrono::nanoseconds(0)) {
    auto p = kestrix::Context::WithTimeout(ctx, std::chrono::duration_cast<kestrix::Context::Clock::duration>(options_.Timeout));
    ctx = p.first;
    cancel = p.second;
  }
  // Calls cancel on every way out of the function, early error returns included.
  struct Release {
    kestrix::CancelFunc& f;
    ~Release() { f(); }
  } release{cancel};

  ASSIGN_OR_RETURN(Command cmd, builder_->NewCommand(ctx));
  // Checked before the spawn, so an expired context starts no process.
  if (ctx->Done()) return providerError(Errorf("credential process timed out: %w", ctx->Err()));

  int fds[2];
  // With close-on-exec the child keeps just the copy that dup2 makes on descriptor 1. A stray
  // write end in the child would hold back the end of output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return providerError(Errorf("error in credential_process: %w", Error::New(std::strerror(errno))));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::vector<char*> argv;
  // These pointers refer into cmd.Argv, which must stay unchanged until the spawn returns.
  for (auto& a : cmd.Argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  UserEnvironmentBlock env;
  // A group of its own, so a time-out ends the shell and whatever it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Zero makes the child's own pid the group id, which is what lets kill(-pid) reach the whole
  // group.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno. The parent's write end is closed on
  // success and failure alike, since read would never report the end while it stayed open.
  int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), env.get());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return providerError(Errorf("error in credential_process: %w", Errorf("exec: %q: %s", cmd.Argv[0], std::string(std::strerror(rc)))));
  }

  // A signal that ends the program ends the command's group too.
  const std::uint64_t stopKey = kestrix::termination::AtStop([pid] { ::kill(-pid, SIGKILL); });

  std::string out;
  out.reserve(8192);
  bool killed = false, tooBig = false;
  char buf[8192];
  for (;;) {
    if (ctx->Done()) {
      killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // The 50 ms limit brings the loop back to the deadline check even when the command prints
    // nothing.
    int n = ::poll(&p, 1, 50);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // Zero means that the last write end was closed, which can happen before the command exits.
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
    // Exactly 1048576 bytes pass and one more fails. As the test follows the append, out can
    // exceed the cap by at most one buffer.
    if (out.size() > kMaxOutputBytes) {
      tooBig = true;
      break;
    }
  }
  ::close(fds[0]);
  // The command may close its output and go on: its end is awaited under
  // the same deadline, watched without reaping it, so the group keeps its id.
  while (!killed && !tooBig) {
    // Zeroed because WNOHANG also returns 0 while the child is running; si_pid then tells the two
    // cases apart.
    siginfo_t info{};
    int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (w == 0 && info.si_pid == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (ctx->WaitFor(std::chrono::milliseconds(10))) killed = true;
  }
  // Whatever the command started and left behind ends with it.
  ::kill(-pid, SIGKILL);
  // Must come before waitpid: once the leader is reaped its id may be reused, and the stop handler
  // would signal a stranger's group.
  kestrix::termination::ForgetAtStop(stopKey);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested first, since the kill above would otherwise make this case look like an ordinary
  // failure by signal.
  if (tooBig) return providerError(Errorf("credential process output exceeds %d bytes", kMaxOutputBytes));
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // A failure seen after the deadline counts as a time-out, but a command that finished with
  // status 0 in time is accepted even if the deadline has passed since.
  if (killed || (!ok && ctx->Done())) return providerError(Errorf("credential process timed out: %w", Error::New(exitText(status))));
  if (!ok) return providerError(Errorf("error in credential_process: %w", Error::New(exitText(status))));
  return out;
}

kestrix::Result<zel::Credentials> Provider::Retrieve(const ContextPtr& ctx) {
  ASSIGN_OR_RETURN(std::string out, executeCredentialProcess(ctx));
  auto parseFailed = [](const Error& e) { return providerError(Errorf("parse failed of process output: %w", e)); };
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded()) return parseFailed(Error::New("invalid JSON document"));
  // A null document goes on with version 0 and so ends in the wrong-version error.
  if (!j.is_object() && !j.is_null()) return parseFailed(Errorf("json: cannot unmarshal %s into the response object", std::string(j.type_name())));
  std::int64_t version = 0;
  zel::Credentials c;
  std::string expiration;
  if (j.is_object()) {
    if (const auto* v = member(j, "Version"); v && !v->is_null()) {
      // 1.0 is refused here because the parser stores it as a float.
      if (!v->is_number_integer()) return parseFailed(Errorf("json: cannot unmarshal %s into field Version of type int", std::string(v->type_name())));
      version = v->get<std::int64_t>();
    }
    ASSIGN_OR_RETURN(c.AccessKeyID, [&]() -> kestrix::Result<std::string> {
      auto r = textMember(j, "AccessKeyId");
      if (!r.ok()) return parseFailed(r.error());
      return r;
    }());
    for (auto [name, dst] : {std::pair<const char*, std::string*>{"SecretAccessKey", &c.SecretAccessKey},
                             {"SessionToken", &c.SessionToken},
                             {"AccountId", &c.AccountID},
                             {"Expiration", &expiration}}) {
      auto r = textMember(j, name);
      if (!r.ok()) return parseFailed(r.error());
      *dst = *r;
    }
  }
  std::optional<zel::TimePoint> expires;
  if (!expiration.empty()) {
    auto t = wexby::time::ParseDateTime(expiration);
    if (!t.ok()) return parseFailed(t.error());
    expires = zel::TimePoint(std::chrono::duration_cast<zel::TimePoint::duration>(t->time_since_epoch()));
  }
  // Runs after the field checks, so a member of the wrong type is reported ahead of a wrong
  // version.
  if (version != 1) return providerError(Error::New("wrong version in process output (not 1)"));
  if (c.AccessKeyID.empty()) return providerError(Error::New("missing AccessKeyId in process output"));
  if (c.SecretAccessKey.empty()) return providerError(Error::New("missing SecretAccessKey in process output"));
  c.Source = "ProcessProvider";
  if (expires) {
    c.CanExpire = true;
    c.Expires = *expires;
  }
  return c;
}

std::vector<zel::CredentialSource> Provider::ProviderSources() const {
  // A list that was set replaces the default even when it is empty.
  return options_.CredentialSources ? *options_.CredentialSources : std::vector<zel::CredentialSource>{18};
}

std::shared_ptr<Provider> NewProviderCommand(std::shared_ptr<NewCommandBuilder> builder, const std::vector<OptionFunc>& opts) {
  Options o;
  // Applied in order, so a later option overrides an earlier one.
  for (const auto& f : opts) f(o);
  return std::make_shared<Provider>(std::move(builder), std::move(o));
}

std::shared_ptr<Provider> NewProvider(const std::string& command, const std::vector<OptionFunc>& opts) {
  auto b = std::make_shared<DefaultNewCommandBuilder>();
  // An empty command leaves Args empty; construction succeeds and the error appears at Retrieve.
  if (!command.empty()) b->Args.push_back(command);
  return NewProviderCommand(b, opts);
}

}  // namespace zel::credentials::processcreds
