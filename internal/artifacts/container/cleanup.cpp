/*
 * Turns a termination signal into an orderly end by way of a pipe: the handler only writes the
 * signal number, and a detached thread waiting at the other end logs it and deletes the staging
 * directory, work that is not allowed inside a handler. Exceptions take a separate road through
 * RunGuarded, which reports them and leaves the ending to its caller's callback.
 */
#include "internal/artifacts/container/cleanup.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/stagingdir/stagingdir.h"

namespace kestrix::artifacts::container {

namespace {

constexpr std::size_t kStackLimit = 4096;
// Filled by CleanupOnExit before the handlers are installed, so onSignal finds an open writing
// end.
int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
  unsigned char b = static_cast<unsigned char>(sig);
  // The handler may interrupt code that has yet to read errno from its own failed call.
  int saved = errno;
  // Only the first signal matters; a full pipe drops the rest.
  (void)!::write(signalPipe[1], &b, 1);
  errno = saved;
}

void watch() {
  unsigned char b = 0;
  for (;;) {
    ssize_t n = ::read(signalPipe[0], &b, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  logger::Error("process has been terminated with the following status: ", signalName(b));
  DeleteStagingDirAndExit();
}

}  // namespace

std::string signalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return Sprintf("signal %d", sig);
  }
}

void CleanupOnExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      logger::Error("failed to install the interrupt handler: ", std::strerror(errno));
      return;
    }
    // The reading end blocks; the handler's end never does.
    ::fcntl(signalPipe[0], F_SETFL, ::fcntl(signalPipe[0], F_GETFL) & ~O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // A signal that comes before the thread runs waits in the pipe.
    std::thread(watch).detach();
  });
}

void DeleteStagingDirAndExit() {
  if (Error e = stagingdir::DeleteStagingDirectory()) logger::Error(e.Message());
  // _Exit runs no static destructors, which other running threads could trip over, but it need not
  // flush stdio either, hence this call.
  std::fflush(nullptr);
  std::_Exit(1);
}

std::string GetStackTrace() {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  std::string out;
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n && names != nullptr; ++i) {
    out += names[i];
    out += '\n';
    if (out.size() >= kStackLimit) break;
  }
  // The names lie in one block with the array, so a single free releases them.
  std::free(names);
  if (out.size() > kStackLimit) out.resize(kStackLimit);
  return out;
}

Error RunGuarded(const std::function<Error()>& step, const std::function<void()>& onFatal) {
  std::string what;
  try {
    return step();
  } catch (const std::exception& e) {
    // Copied because the exception's text may be gone once the handler is left.
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  logger::Warn(Sprintf("the system encountered a fatal error with code: %v", what));
  std::string stack = GetStackTrace();
  std::fwrite(stack.data(), 1, stack.size(), stderr);
  if (onFatal) onFatal();
  return Errorf("the system encountered a fatal error with code: %v", what);
}

}  // namespace kestrix::artifacts::container
