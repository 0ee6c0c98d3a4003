/*
 * Runs commands for the tests and hands back exit codes and output. RunProcess forks with stdout
 * and stderr sent to scratch files, waits, then reads both back; RunShell wraps it with /bin/sh
 * -c, and Validate with the checker script. Sh and Capture go through the C library instead,
 * giving just a status or just standard output. LiveProcessesWith starts nothing and scans /proc.
 */
#include "internal/testutil/process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace kestrix::testutil {

namespace {

// An anonymous file for one captured stream.
int ScratchFile() {
  char tmpl[] = "/tmp/kx-capture-XXXXXX";
  int fd = ::mkstemp(tmpl);
  // Unlinked at once, so no name is left to clean up and the file vanishes when its last
  // descriptor closes.
  if (fd >= 0) ::unlink(tmpl);
  return fd;
}

// Rewinds first, because the child wrote through a duplicate that shares this file offset and left
// it at the end. It also closes fd, so the caller must not use it again.
std::string ReadBack(int fd) {
  std::string out;
  if (fd < 0) return out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

const std::string& ProgramPath() {
  static const std::string p = KX_BINARY_DIR "/quillan-kestrix";
  return p;
}

const std::string& ValidatorPath() {
  static const std::string p = KX_SOURCE_DIR "/scripts/cyclonedx-validate";
  return p;
}

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  // it's becomes 'it'\''s': end the quoted part, add an escaped quote, start a new part.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Outcome RunProcess(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>* env) {
  Outcome r;
  if (argv.empty()) return r;
  // Everything the child needs is made before fork.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env != nullptr) {
    for (const auto& kv : *env) envp.push_back(const_cast<char*>(kv.c_str()));
    envp.push_back(nullptr);
  }
  char** childEnv = env != nullptr ? envp.data() : environ;
  // Files do not block a writer the way a full pipe does, so the parent can wait first and read
  // afterwards.
  int outFd = ScratchFile(), errFd = ScratchFile();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    // Done before execve, so a relative argv[0] is resolved from dir. A failed chdir exits with
    // 127, just as a failed execve does.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execve(args[0], args.data(), childEnv);
    ::_exit(127);
  }
  if (pid > 0) {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and gives -1.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  }
  r.out = ReadBack(outFd);
  r.err = ReadBack(errFd);
  return r;
}

Outcome RunShell(const std::string& cmdline) { return RunProcess({"/bin/sh", "-c", cmdline}); }

int Sh(const std::string& cmdline) {
  int rc = std::system(cmdline.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The exit status is dropped and standard error is not collected unless cmdline redirects it.
std::string Capture(const std::string& cmdline) {
  std::string out;
  FILE* p = ::popen(cmdline.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool HaveTool(const std::string& tool) { return Sh("command -v " + tool + " >/dev/null 2>&1") == 0; }

Outcome Validate(const std::string& documentPath) {
  Outcome r = RunProcess({ValidatorPath(), documentPath});
  // Exit 2: the check could not run. Say how to set it up; never pass for it.
  if (r.status == 2 || r.status == 127 || r.status == -1) {
    r.err = "the CycloneDX document check could not run (" + ValidatorPath() +
            "); install it with: bash scripts/install-deps.sh\n" + r.err;
    // Folds 127 and -1 into 2, so that callers have one value to test for a check that did not
    // run.
    if (r.status != 2) r.status = 2;
  }
  return r;
}

namespace {
// A /proc file's text; empty when it cannot be read (its process is gone).
std::string readProcFile(const std::string& path) { return ReadBack(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }
}  // namespace

// Looks for mark in the raw command line, where NUL bytes, not spaces, part the arguments. The
// calling process is listed too when its own arguments hold mark.
std::vector<int> LiveProcessesWith(const std::string& mark) {
  std::vector<int> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readProcFile("/proc/" + name + "/cmdline").find(mark) == std::string::npos) continue;
    std::string stat = readProcFile("/proc/" + name + "/stat");
    // The command name stands in parentheses and may hold ')' itself, so the last one counts: in
    // "42 (a) b) S 1" the state S is two characters on. Z is a zombie, ended but not yet reaped,
    // and is left out.
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace kestrix::testutil
