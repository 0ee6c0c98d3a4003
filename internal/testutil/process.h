#pragma once
// Running the built program, shell commands and the CycloneDX document
// checker from tests.
#include <string>
#include <vector>

namespace kestrix::testutil {

// The built program, <build directory>/quillan-kestrix.
const std::string& ProgramPath();
// The document checker of the repository (scripts/cyclonedx-validate): exit
// 0 valid, 1 invalid, 2 not set up here (scripts/install-deps.sh sets it up).
const std::string& ValidatorPath();
// True when path names a file this process may execute.
bool IsExecutable(const std::string& path);

// s in single quotes for /bin/sh.
std::string ShellQuote(const std::string& s);

struct Outcome {
  int status = -1;  // the exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the other elements as arguments and standard
// input from /dev/null, capturing both output streams. dir: the working
// directory ("" keeps this process's). env: the whole environment as
// KEY=VALUE texts (null keeps this process's).
Outcome RunProcess(const std::vector<std::string>& argv, const std::string& dir = "",
                   const std::vector<std::string>* env = nullptr);
// Runs a /bin/sh command line the same way.
Outcome RunShell(const std::string& cmdline);
// Exit status of a /bin/sh command line whose streams are this process's;
// -1 when it did not exit normally.
int Sh(const std::string& cmdline);
// Standard output of a /bin/sh command line.
std::string Capture(const std::string& cmdline);
// True when /bin/sh finds tool on the PATH.
bool HaveTool(const std::string& tool);

// Live processes (zombies count as gone) whose command line holds mark. A
// process that ends while it is looked at counts as gone.
std::vector<int> LiveProcessesWith(const std::string& mark);

// Runs the document checker on a document file. When the checker cannot
// run, status is 2 and err says how to install it: tests fail, never skip.
Outcome Validate(const std::string& documentPath);

}  // namespace kestrix::testutil
