/*
 * Registers the plugin command with its children "test" and "new", and runs whichever of them was
 * given. Registration ties the options to two file-level structs and stores the commands'
 * addresses in registeredCommands(); the exec functions later read both, so registration and
 * parsing have to come first. Running tests goes through a report that holds the texts and the
 * exit status, while creating a project copies the arguments into scaffold options, prompts and
 * then generates. Failed tests and a failed generation end the process here with a non-zero
 * status.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "internal/cli/cli.h"
#include "internal/cli/scaffold/scaffold.h"
#include "internal/common/format.h"

namespace kestrix::cli {
namespace {

// File-level, because the options are registered against these fields in one function and read in
// another after parsing.
struct {
  std::string path;
  std::string run;
  bool failFast = false;
} testArgs;

struct {
  std::string name;
  std::string platform;
  std::string category;
  std::string path;
  bool withOverrides = false;
  bool withExample = false;
} newArgs;

}  // namespace

// The pointers stored here are dereferenced without a check by execPluginCmd(). They refer to
// commands of the parser given as p, and a later call with another parser replaces them. Option
// order and texts are matched word for word by the option table tests.
void initPluginSubCommand(Parser& p) {
  Command& plugin = p.AddCommand("plugin", "Develop, test, and validate Lua plugins");
  registeredCommands().plugin = &plugin;

  Command& test = plugin.AddCommand(
      "test", "Run *_test.lua files co-located with plugin init.lua files. Test data should be in _testdata/ directories.");
  registeredCommands().pluginTest = &test;
  test.Text(testArgs.path, "", "path", "File path to plugin directory").Require();
  test.Text(testArgs.run, "", "run", "Regex pattern to filter test names");
  test.Switch(testArgs.failFast, "", "fail-fast", "Stop running tests after the first failure");

  Command& gen = plugin.AddCommand("new", "Create a new Lua plugin project with discovery, collection, tests, and IDE support");
  registeredCommands().pluginNew = &gen;
  gen.Text(newArgs.name, "", "name", "Plugin name (identifies the software ecosystem your plugin will inventory)");
  gen.Text(newArgs.platform, "", "platform", "Target platform: cross-platform, linux, windows, macos");
  gen.Text(newArgs.category, "", "category", "Plugin category: extra-ecosystems, proglang, os");
  gen.Text(newArgs.path, "", "path", "Output directory for the plugin project");
  gen.Switch(newArgs.withOverrides, "", "with-overrides", "Include all optional override functions in templates");
  gen.Switch(newArgs.withExample, "", "with-example",
             "Include a working example plugin with test data and passing tests");
}

Error execPluginCmd() {
  if (registeredCommands().pluginTest->Happened()) return execPluginTestCmd();
  if (registeredCommands().pluginNew->Happened()) return execPluginNewCmd();
  // The parser requires one of the two; this is a guard.
  return Error::New("invalid sub-command provided");
}

// Turns a result into texts and a status without writing or exiting. A runner error comes first,
// as there are no counts to read then. With 3 passed and 2 failed it gives "FAIL: 3/5 tests
// passed" and status 1; with no tests at all it gives "ok", 0 passed and status 0.
PluginTestReport reportPluginTests(const Result<luaplugin::luatest::CLIResult>& result) {
  if (!result) return {"", Sprintf("FAIL: %v\n", result.error()), 1};
  if (result->Failed > 0) {
    return {Sprintf("FAIL: %d/%d tests passed\n", result->Passed, result->Passed + result->Failed), "", 1};
  }
  return {Sprintf("ok\t%d tests passed\n", result->Passed), "", 0};
}

Error execPluginTestCmd() {
  // A negative timeout is raised to 0 before it becomes a duration: -5 gives 0 seconds, 30 stays
  // 30. The type is spelled out so that both arguments of max agree.
  PluginTestReport report =
      reportPluginTests(luaplugin::luatest::RunCLI(testArgs.path, testArgs.run, globalArgs().verbose, testArgs.failFast,
                                                   std::chrono::seconds(std::max<std::int64_t>(globalArgs().timeout, 0))));
  writeStdout(report.out);
  writeStderr(report.err);
  // Both texts have to be written before this, as exit does not return.
  if (report.status != 0) std::exit(report.status);
  return ErrCommandHandled();
}

Error execPluginNewCmd() {
  scaffold::Options opts;
  opts.Name = newArgs.name;
  opts.Platform = newArgs.platform;
  opts.Category = newArgs.category;
  opts.Path = newArgs.path;
  opts.WithOverrides = newArgs.withOverrides;
  opts.WithExample = newArgs.withExample;
  opts.Verbose = globalArgs().verbose;
  // May fill in opts, so it has to run before the generation. Its error goes back to the caller,
  // whereas an error of the generation is printed here and ends the process.
  RETURN_IF_ERROR(scaffold::PromptMissing(opts));
  if (Error err = scaffold::Run(opts)) {
    writeStderr(Sprintf("Error: %v\n", err));
    std::exit(1);
  }
  return ErrCommandHandled();
}

// Written by hand and not built from the registered options, so a change in initPluginSubCommand()
// has to be repeated here. The command name is ignored: the same page serves plugin, test and new.
// A non-empty message goes above it, followed by a blank line.
std::string pluginUsage(const std::string& /*command*/, const std::string& message) {
  std::string out;
  if (!message.empty()) out += message + "\n\n";
  out += Sprintf("usage: %s plugin <command> [<args>]\n", programName());
  out +=
      "\n"
      "Develop, test, and validate Lua plugins\n"
      "\n"
      "commands:\n"
      "  new     Create a new Lua plugin project with discovery, collection, tests, and IDE support\n"
      "  test    Run *_test.lua files co-located with plugin init.lua files\n"
      "\n"
      "common arguments:\n"
      "  -v, --verbose      Enable verbose output (show files created, test names, etc.)\n"
      "\n"
      "new arguments:\n"
      "  --name             Plugin name (identifies the software ecosystem your plugin will inventory)\n"
      "  --platform         Target platform: cross-platform, linux, windows, macos\n"
      "  --category         Plugin category: extra-ecosystems, proglang, os\n"
      "  --path             Output directory for the plugin project\n"
      "  --with-overrides   Include all optional override functions in templates\n"
      "  --with-example     Include a working example plugin with test data and passing tests\n"
      "\n"
      "test arguments:\n"
      "  --path         File path to plugin directory [required]\n"
      "  --run          Regex pattern to filter test names\n"
      "  --fail-fast    Stop running tests after the first failure\n";
  return out;
}

}  // namespace kestrix::cli
