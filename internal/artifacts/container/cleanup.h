#pragma once
// Making sure the staging directory does not outlive an interrupted or
// crashed container scan.
#include <functional>
#include <string>

#include "internal/common/error.h"

namespace kestrix::artifacts::container {

// Installs the watcher once per process: the first SIGINT or SIGTERM logs
// "process has been terminated with the following status: <signal>",
// deletes the staging directory and ends the process with status 1.
void CleanupOnExit();

// Deletes the staging directory and ends the process with status 1.
[[noreturn]] void DeleteStagingDirAndExit();

// The stack of the calling task, cut to at most 4096 bytes.
std::string GetStackTrace();

// Runs step; an exception escaping it logs "the system encountered a fatal
// error with code: <what>", writes the stack to standard error and runs
// onFatal (which may end the process); the step then gives an error.
Error RunGuarded(const std::function<Error()>& step, const std::function<void()>& onFatal);

// The signal name as the system library gives it ("interrupt", "terminated").
std::string signalName(int sig);

}  // namespace kestrix::artifacts::container
