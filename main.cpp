// The entry: the argument vector goes to the front end; an error it returns
// is printed with the date and time and ends the process with status 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <exception>
#include <string>
#include <vector>

#include "internal/cli/cli.h"
#include "internal/common/environment.h"
#include "internal/core/coreV1/coreV1.h"
#include "internal/termination/termination.h"

namespace {

constexpr bool kSkipTeardown = kestrix::core::coreV1::kMayLeaveToExit;

// Ends the process without running static destructors: after a time limit
// the scan's worker may still be inside a step, which exit would wait for.
[[noreturn]] void fail(const std::string& text) {
  // A run stopped by a signal ends by the watcher's hand, after its
  // clean-up, with its line last.
  kestrix::termination::WaitIfStopping();
  kestrix::termination::WriteFinalLine(text);
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

// The first code of ours to run, before the libraries' initialisers (one
// or two milliseconds of them): the self-hash is what a short scan ends up
// waiting for. The C library hands these functions the arguments and the
// environment but sets environ only after them, and the hash's CPU probe
// reads it.
void startEarly(int argc, char** argv, char** envp) {
  if (environ == nullptr) environ = envp;
  try {
    kestrix::cli::StartSelfHashIfScan(std::vector<std::string>(argv, argv + argc));
  } catch (...) {
    // InvokeCLI starts it after parsing.
  }
}
__attribute__((section(".preinit_array"), used)) void (*startEarlyEntry)(int, char**, char**) = startEarly;

}  // namespace

int main(int argc, char** argv) {
  kestrix::PinTimeZone();
  if (kSkipTeardown) kestrix::core::coreV1::LeaveRunsToProcessExit();
  std::vector<std::string> args(argv, argv + argc);
  try {
    if (kestrix::Error err = kestrix::cli::InvokeCLI(args)) fail(err.Message());
  } catch (const std::exception& e) {
    fail(std::string("unexpected failure: ") + e.what());
  }
  // The document is written and every directory of the run removed; the
  // rest (the client, the registry, the interpreters) the kernel frees
  // faster than their destructors would.
  kestrix::termination::WaitIfStopping();
  if (kSkipTeardown) {
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
