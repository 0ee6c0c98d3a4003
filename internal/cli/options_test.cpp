// The registered commands and options against their table.
#include <gtest/gtest.h>

#include "internal/cli/cli.h"

namespace kestrix::cli {
namespace {

using K = OptionKind;

// One expected option. The tables below fill it by position, so the field order is part of their
// format: long name, short name, kind, required, default, help. Moving or inserting a field
// changes the meaning of each brace list in this file.
struct Row {
  const char* name;
  // Empty for an option without a short form. It is compared as text with a string, so a row has
  // to write "" here and not a null pointer.
  const char* shortName;
  OptionKind kind;
  bool required;
  // The default in its text form, as the option stores it. A row's {} gives an empty optional,
  // meaning no default at all; that is not equal to a default of "0", so the two cases cannot be
  // mixed up in a table.
  std::optional<std::string> def;
  std::string help;
};

// Compares a command's options with the rows pairwise by index, so a swapped pair of options fails
// even when both are described correctly. It returns void because the fatal assertion inside needs
// that.
void expectOptions(const Command& cmd, const std::vector<Row>& want) {
  SCOPED_TRACE(cmd.Name());
  // Fatal, since the loop indexes both lists with the same i and would run past the shorter one.
  // It leaves this helper but not the calling test, which goes on with its next command.
  ASSERT_EQ(cmd.Options().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Option& o = *cmd.Options()[i];
    const Row& w = want[i];
    // Adds the option's name to a failure message. The trace ends with the iteration, while the
    // command's name set above stays for the whole call.
    SCOPED_TRACE(w.name);
    EXPECT_EQ(o.Name, w.name);
    EXPECT_EQ(o.Short, w.shortName);
    EXPECT_EQ(o.Kind, w.kind);
    EXPECT_EQ(o.Required, w.required);
    EXPECT_EQ(o.Default, w.def);
    EXPECT_EQ(o.Help, w.help);
  }
}

// Finds a direct child by its exact name; grandchildren are not searched, so "plugin test" takes
// two calls. The reference points into the parser's own command, so it is good for as long as the
// fixture.
const Command& sub(const Command& c, const std::string& name) {
  for (const auto& s : c.Commands()) {
    if (s->Name() == name) return *s;
  }
  // Non-fatal, because a fatal assertion cannot be used in a function that returns a value.
  // Handing back the parent keeps the reference valid; the caller's later comparisons then run
  // against the wrong command and may add more failures after this one.
  ADD_FAILURE() << "no command " << name;
  return c;
}

// Gives each test its own parser, filled by the same registration call the tables describe.
class OptionTable : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the registration starts from an empty parser
  // and one test's commands don't pile up on another's.
  void SetUp() override { initCLI(p); }
  // The name given here comes back in the usage line that the last test checks, and the
  // description in the test of the sub-commands.
  Parser p{"quillan-kestrix", kDescription};
};

// Order and wording both count: an option added to the middle of the registration needs its row at
// the same place here. Without the row the size check stops the comparison before any row is
// looked at.
TEST_F(OptionTable, GlobalOptionsInRegistrationOrder) {
  // The parser is passed as a command itself, so its own options are the global ones. Two rows
  // carry a default, both as decimal text: "0" for max-file-size and "4294967296", which is 4 *
  // 1024 * 1024 * 1024 or 4 GiB, for max-read-file-size.
  expectOptions(
      p,
      {
          {"scanners", "", K::Text, false, {},
           "Specifies the file scanner types you would like to execute. If left blank, the system will execute all "
           "applicable file scanners; this is the default behavior"},
          {"skip-scanners", "", K::Text, false, {},
           "Specifies a list of file scanners that should NOT be executed; this argument cannot be combined with "
           "'--scanners'"},
          {"skip-files", "", K::Text, false, {}, "Specifies a list of files and/or directories that should NOT be inventoried"},
          {"depth", "d", K::Integer, false, {}, "Do not inventory sub-directories after reaching the specified recursion depth"},
          {"timeout", "t", K::Integer, false, {},
           "Specifies a timeout in seconds; when the timeout is exceeded, inventory activity will gracefully "
           "terminate, and the SBOM results up to that point will be presented"},
          {"max-file-size", "", K::Integer, false, "0",
           "Skip files larger than this many bytes during dirwalk. Independent of --max-read-file-size."},
          {"max-read-file-size", "", K::Integer, false, "4294967296",
           "Cap a single buffered file read at this many bytes; oversized files are skipped with a warning to "
           "prevent OOM. 0 disables; defaults to 4 GiB."},
          {"version", "", K::Switch, false, {}, "Get version info"},
          {"verbose", "v", K::Switch, false, {}, "Enable verbose console output"},
          {"quiet", "q", K::Switch, false, {}, "If enabled, the program will not print status messages to STDOUT"},
          {"outfile", "o", K::Text, false, {}, "Specifies the filename of the SBOM document; if blank, write SBOM to stdout"},
          {"disable-progress-bar", "", K::Switch, false, {},
           "this argument is deprecated but is kept for backwards compatibility"},
          {"enable-debug-props", "", K::Switch, false, {},
           "Enables debug properties in SBOM, such as source file scanners and package collectors"},
          {"debug-file-paths", "", K::Switch, false, {},
           "Enables per-path directory walk debug logging. Applies only to localhost, directory/archive, and volume "
           "scans"},
          {"skip-nested-pomxml", "", K::Switch, false, {},
           "Disables collecting dependencies in pom.xml nested inside a compiled .jar/.war/.ear file"},
          {"collect-licenses", "", K::Switch, false, {}, "Collect license information for packages"},
          {"collect-ml-models", "", K::Switch, false, {}, "Enable scanning for machine learning models (e.g., Hugging Face)"},
          {"disable-default-file-exclusions", "", K::Switch, false, {},
           "Disables the default platform-specific file and directory exclusions"},
          {"additional-scanners", "", K::Text, false, {},
           "Enables scanning additional scanners. See list-scanners for more details."},
          {"plugin-dir", "", K::Text, false, {},
           "Path to a directory containing Lua plugins for custom file discovery and package collection"},
          {"disable-native-scanners", "", K::Switch, false, {},
           "Disables all native scanners, so that only the Lua plugins are executed"},
          {"skip-cloud-metadata", "", K::Switch, false, {},
           "Skips cloud instance metadata (IMDS) collection; useful in CI/CD pipelines or when IMDS is "
           "unavailable/unnecessary"},
          {"enable-scratch-heuristics", "", K::Switch, false, {},
           "EXPERIMENTAL: Opt-in, container scans only (disabled by default). When a container image's operating "
           "system cannot be identified, inspect the filesystem for scratch signals (missing /lib, /bin, /var, or "
           "interactive shell) and label the operating-system component \"scratch\" instead of \"unknown\" when at "
           "least two signals are detected. An identified operating system is never relabeled. Heuristic; may "
           "produce false positives."},
          {"collect-processes", "", K::Switch, false, {},
           "Opt-in, localhost scans only (disabled by default). Tags components with running process and configured "
           "service metadata gathered from the host."},
          {"scan-sbom", "", K::Switch, false, {},
           "Scan SBOM for vulnerabilities using Pelnor Quillan; REQUIRES AN ACTIVE ZEL account"},
          {"scan-sbom-output-format", "", K::Text, false, {},
           "Specifies the Quillan Scan response format; valid options are 'cyclonedx' or 'quillan'"},
          {"scan-sbom-endpoint", "", K::Text, false, {},
           "Specifies alternative ScanSBOM API endpoint for custom scanning purposes"},
          {"scan-sbom-service", "", K::Text, false, {},
           "Specifies alternative ScanSBOM service for custom scanning purposes"},
          {"zel-profile", "", K::Text, false, {}, "Specifies the ZEL profile to use when sending SBOMs to Pelnor Quillan"},
          {"zel-region", "", K::Text, false, {}, "Specifies the ZEL region to use when sending SBOMs to Pelnor Quillan"},
          {"zel-duv-role-qrn", "", K::Text, false, {},
           "Specifies the DUV Role QRN to use when sending SBOMs to the Quillan Scan service"},
      });
}

// Covers the names and help texts of the top level; the options of these commands, and the
// children of "plugin", have tests of their own.
TEST_F(OptionTable, SubcommandsInRegistrationOrder) {
  std::vector<std::pair<std::string, std::string>> got;
  // Collected into plain pairs so that one comparison covers number, order and text, and a failure
  // prints both lists whole.
  for (const auto& c : p.Commands()) got.emplace_back(c->Name(), c->Help());
  std::vector<std::pair<std::string, std::string>> want = {
      {"localhost", "Generate an SBOM from the local host"},
      {"container", "Generate an SBOM from a container image"},
      {"binary", "Generate an SBOM from a compiled Go or Rust binary"},
      {"directory", "Generate an SBOM from a directory"},
      {"archive", "Generate an SBOM from an archive (.zip, .tar, or .tar.gz)"},
      {"volume",
       "Generate an SBOM from a mounted volume (e.g., Vorn snapshot, local drive). Primarily designed for ZEL Vorn "
       "snapshots but compatible with any mounted storage volume."},
      {"list-scanners", "Lists available scanners"},
      {"list-examples", "Shows usage examples"},
      {"plugin", "Develop, test, and validate Lua plugins"},
  };
  EXPECT_EQ(got, want);
  // The parser's own help is the description that the fixture passed in.
  EXPECT_EQ(p.Help(), "Generate software bill of materials (SBOM) from files, directories and container images.");
}

TEST_F(OptionTable, ScanSubcommandOptions) {
  // Here path is a list and optional, while the binary, directory, archive and volume commands
  // take one required path under the same name.
  expectOptions(sub(p, "localhost"),
                {{"path", "", K::List, false, {}, "Specifies directories and/or files to inventory"},
                 {"krv", "", K::Switch, false, {}, "Obtain additional metadata if scanning an ZEL KRV instance"}});
  // The image is the one required option. Both pull-size limits default to the text "0", the value
  // their help describes as disabling the check.
  expectOptions(
      sub(p, "container"),
      {{"image", "i", K::Text, true, {}, "Specifies the container image to inventory"},
       {"username", "u", K::Text, false, {}, "Specifies the username to use to login to a private container registry"},
       {"layers", "", K::Switch, false, {},
        "Inventory each image layer; this provides layer diff IDs for each component, but is slower because each "
        "layer must be processed, rather than a single, squashed layer (the default behavior)"},
       {"platform", "", K::Text, false, {},
        "Specifies the CPU architecture of the container image you wish to download and scan, such as 'amd64' or "
        "'arm64'"},
       {"image-max-pull-size", "", K::Integer, false, "0",
        "Reject the image if the compressed sizes of all its layers sum to more than this many bytes. Sizes are read "
        "from the image manifest, so the image is rejected before any layer is downloaded. 0 disables; this is the "
        "default"},
       {"layer-max-pull-size", "", K::Integer, false, "0",
        "Reject the image if any single layer's compressed size exceeds this many bytes. Sizes are read from the "
        "image manifest, so the image is rejected before any layer is downloaded. 0 disables; this is the "
        "default"}});
  expectOptions(sub(p, "binary"),
                {{"path", "", K::Text, true, {}, "Specifies the compiled Go or Rust binary to inventory"}});
  expectOptions(sub(p, "directory"), {{"path", "", K::Text, true, {}, "Specifies the directory to inventory"}});
  expectOptions(sub(p, "archive"),
                {{"path", "", K::Text, true, {}, "Specifies the path to the subject archive (.zip, .tar, or .tar.gz)"}});
  // Both kinds of path-like input appear together: a single required mount point, and an optional
  // list of suffixes that can hold several values.
  expectOptions(sub(p, "volume"),
                {{"path", "", K::Text, true, {}, "Specifies the volume mount point to inventory"},
                 {"exclude-suffix", "", K::List, false, {}, "Excludes file paths with specific suffixes"}});
  // An empty table is a real check: the size comparison demands that the command has no options of
  // its own. The built-in help switch is not part of Options(), as the usage test finds it on a
  // command whose table has no row for it.
  expectOptions(sub(p, "list-scanners"), {});
  expectOptions(sub(p, "list-examples"), {});
}

// The plugin command has no options itself and leaves them to its two children, which are fetched
// by name, so their order is not checked here.
TEST_F(OptionTable, PluginCommands) {
  const Command& plugin = sub(p, "plugin");
  expectOptions(plugin, {});
  // Catches a third child that the lookups by name below would not notice. In the test body the
  // fatal form ends the test.
  ASSERT_EQ(plugin.Commands().size(), 2u);
  const Command& test = sub(plugin, "test");
  EXPECT_EQ(test.Help(),
            "Run *_test.lua files co-located with plugin init.lua files. Test data should be in _testdata/ "
            "directories.");
  expectOptions(test, {{"path", "", K::Text, true, {}, "File path to plugin directory"},
                       {"run", "", K::Text, false, {}, "Regex pattern to filter test names"},
                       {"fail-fast", "", K::Switch, false, {}, "Stop running tests after the first failure"}});
  const Command& gen = sub(plugin, "new");
  EXPECT_EQ(gen.Help(), "Create a new Lua plugin project with discovery, collection, tests, and IDE support");
  // None of these is required, since execPluginNewCmd() hands absent values on to a prompting step
  // instead of having the parser refuse them.
  expectOptions(
      gen, {{"name", "", K::Text, false, {}, "Plugin name (identifies the software ecosystem your plugin will inventory)"},
            {"platform", "", K::Text, false, {}, "Target platform: cross-platform, linux, windows, macos"},
            {"category", "", K::Text, false, {}, "Plugin category: extra-ecosystems, proglang, os"},
            {"path", "", K::Text, false, {}, "Output directory for the plugin project"},
            {"with-overrides", "", K::Switch, false, {}, "Include all optional override functions in templates"},
            {"with-example", "", K::Switch, false, {},
             "Include a working example plugin with test data and passing tests"}});
}

// Checks landmarks of the usage page and not its full text, so changes of layout elsewhere don't
// break it.
TEST_F(OptionTable, UsageListsHelpAndRequiredOptions) {
  std::string usage = p.Usage(sub(p, "container"));
  // Searching backwards from position 0 can match at position 0 alone, which makes this a prefix
  // test. The required image option is spelled out in the line, the optional ones are folded into
  // [<options>].
  EXPECT_EQ(usage.rfind("usage: quillan-kestrix container -i|--image <text> [<options>]\n", 0), 0u) << usage;
  EXPECT_NE(usage.find("-h, --help"), std::string::npos);
  EXPECT_NE(usage.find("Print help information"), std::string::npos);
  // The page of a sub-command lists the parser's global options as well as its own.
  EXPECT_NE(usage.find("Global options:"), std::string::npos);
  for (const std::string& line : {std::string("localhost"), std::string("list-examples")}) {
    // The two leading blanks aim at an indented command row. The word "localhost" also occurs in
    // global help texts, where one blank precedes it, and such a mention must not satisfy the
    // check.
    EXPECT_NE(p.Usage(p).find("  " + line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kestrix::cli
