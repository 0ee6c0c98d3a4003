/*
 * Tests the generator end to end in temporary directories and its pieces on their own. The project
 * tests go through generate, which wraps Run and catches the printed text, and then look at the
 * files on disk; one of them also runs the generated Lua tests with the plug-in test runner. The
 * prompt tests feed string streams in place of standard input. The last test compares the
 * documented API names with the registered ones, so a Lua function added without its documentation
 * fails here.
 */
#include "internal/cli/scaffold/scaffold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "internal/cli/scaffold/apidoc.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/luatest/assertions.h"
#include "internal/luaplugin/luatest/luatest.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::cli::scaffold {
namespace {

using ::testing::HasSubstr;

// Sets platform and category itself because generate calls Run directly, without the defaults of
// PromptMissing.
Options opts(const std::string& name, const std::string& path) {
  Options o;
  o.Name = name;
  o.Path = path;
  o.Platform = "cross-platform";
  o.Category = "extra-ecosystems";
  return o;
}

// Runs the generator with its standard output kept.
Error generate(const Options& o, std::string* out = nullptr) {
  ::testing::internal::CaptureStdout();
  // gtest allows one stdout capture at a time, so the error is kept and returned after the capture
  // has ended, and no assertion may leave the function in between.
  Error err = Run(o);
  std::string printed = ::testing::internal::GetCapturedStdout();
  if (out) *out = printed;
  return err;
}

// Generates an example project, runs its own Lua tests and then tries to generate it again. This
// ties the example lock file, both example scripts and the example test together: a change to one
// that does not fit the others fails here.
TEST(Scaffold, ExampleProjectPassesItsTests) {
  testutil::TempDir dir;
  Options o = opts("cmake", dir / "p");
  o.WithExample = true;
  o.WithOverrides = true;
  std::string out;
  ASSERT_FALSE(generate(o, &out));
  EXPECT_THAT(out, HasSubstr("\nCreated plugin \"cmake\" in " + dir / "p" + "/\n"));
  std::string d = dir / "p/discovery/cross-platform/extra-ecosystems/cmake";
  for (const std::string& f : {d + "/init.lua", d + "/init_test.lua", d + "/_testdata/example.lock",
                               d + "/_testdata/empty/.gitkeep", dir / "p/library/kestrix.lua",
                               dir / "p/docs/kestrix-plugin-api-reference.md", dir / "p/AGENTS.md"}) {
    EXPECT_TRUE(Lstat(f).ok()) << f;
  }
  EXPECT_THAT(testutil::Slurp(d + "/init.lua"), HasSubstr("example.lock"));  // the example wins over overrides
  EXPECT_THAT(testutil::Slurp(dir / "p/.vscode/settings.json"),
              HasSubstr("\"Lua.diagnostics.globals\": [\n    \"kestrix\",\n    \"testing\"\n  ]"));
  // Log lines of the Lua run go to a capture. The logger is reset and the stdout capture ended
  // before ASSERT_TRUE, which leaves the test on failure and would skip both.
  logger::SetLogger(std::make_shared<testutil::LogCapture>());
  ::testing::internal::CaptureStdout();
  auto r = luaplugin::luatest::RunCLI(dir / "p", "", false, false);
  ::testing::internal::GetCapturedStdout();
  logger::SetLogger(nullptr);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The two are test_example_lock and test_empty_directory of testExampleTemplate.
  EXPECT_EQ(r->Passed, 2);
  EXPECT_EQ(r->Failed, 0);

  // The discovery directory now exists, so the same options are refused.
  EXPECT_EQ(generate(o).Message(), "plugin \"cmake\" already exists at " + d +
                                       "; remove the existing plugin or choose a different name");
}

// Two plug-ins go into one project. The second run must leave the edited README alone and still
// write the files of its own plug-in.
TEST(Scaffold, SharedFilesKeepTheUsersEdits) {
  testutil::TempDir dir;
  ASSERT_FALSE(generate(opts("one", dir / "p")));
  testutil::WriteFile(dir / "p/README.md", "mine\n");
  ASSERT_FALSE(generate(opts("two", dir / "p")));
  EXPECT_EQ(testutil::Slurp(dir / "p/README.md"), "mine\n");
  EXPECT_THAT(Lstat(dir / "p/collection/cross-platform/extra-ecosystems/two/init.lua"), IsOk());
}

// The event name must be the same in both scripts, or the pair would not meet. The plug-in name
// mixes "-" and "_" to cover both separators of toPascalCase.
TEST(Scaffold, OverridesUseOneEventName) {
  testutil::TempDir dir;
  Options o = opts("my-custom_tool", dir / "p");
  o.WithOverrides = true;
  ASSERT_FALSE(generate(o));
  for (const char* phase : {"discovery", "collection"}) {
    EXPECT_THAT(testutil::Slurp(dir / ("p/" + std::string(phase) + "/cross-platform/extra-ecosystems/my-custom_tool/init.lua")),
                HasSubstr("\"EventNameFoundMyCustomTool\""));
  }
  EXPECT_EQ(toPascalCase("9-lives"), "9Lives");
}

// An empty want stands for an accepted name, as the message of an empty Error is empty. The last
// name ends in a two-byte UTF-8 character, which must be reported whole and not as its first byte.
TEST(Scaffold, NamesAndOptions) {
  struct {
    std::string name, want;
  } names[] = {
      {"my_tool-2", ""},
      {"", "plugin name is required"},
      {"my.tool", "plugin name \"my.tool\" contains invalid character \".\"; use only letters, digits, hyphens, and "
                  "underscores"},
      {"caf\xC3\xA9", "plugin name \"caf\xC3\xA9\" contains invalid character \"\xC3\xA9\"; use only letters, digits, "
                      "hyphens, and underscores"},
  };
  for (const auto& c : names) EXPECT_EQ(validateName(c.name).Message(), c.want) << c.name;

  // "MacOS" shows that the comparison is case-sensitive. The input is empty, so a question asked
  // before the check would give "unexpected end of input" instead.
  for (const char* platform : {"darwin", "MacOS"}) {
    Options o;
    o.Platform = platform;
    std::istringstream in("");
    EXPECT_EQ(PromptMissing(o, in).Message(),
              Sprintf("invalid platform %q. Valid options: cross-platform, linux, windows, macos", platform));
  }
  // The platform is left empty and gets its default, so the check goes on to the category.
  Options bad;
  bad.Category = "misc";
  std::istringstream none("");
  EXPECT_EQ(PromptMissing(bad, none).Message(), "invalid category \"misc\". Valid options: extra-ecosystems, proglang, os");
}

TEST(Scaffold, Prompts) {
  ::testing::internal::CaptureStdout();
  Options o;
  // The first line answers the name and is trimmed; the blank second line takes the default
  // project directory.
  std::istringstream in("  cmake  \n\n");
  ASSERT_FALSE(PromptMissing(o, in));
  Options eof;
  // With no input at all the name question already fails, so the path is not asked for.
  std::istringstream closed("");
  Error err = PromptMissing(eof, closed);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(o.Name, "cmake");
  EXPECT_EQ(o.Path, "my-kestrix-plugins");
  EXPECT_EQ(o.Platform, "cross-platform");
  EXPECT_THAT(err, ::kestrix::testutil::HasMessage("unexpected end of input"));
  EXPECT_THAT(printed, HasSubstr("Plugin name (identifies the software ecosystem your plugin will inventory, e.g. "
                                 "debian-dpkg, rhel-rpm, python-pip, cmake) [my-custom-ecosystem]: "));
  EXPECT_THAT(printed, HasSubstr("Project directory [my-kestrix-plugins]: "));
}

// The documents describe exactly what the plug-in system registers.
TEST(Scaffold, APIDocumentsMatchTheRegisteredAPI) {
  // Sets make the comparison independent of order, and it fails both for an undocumented function
  // and for a documented one that is not registered.
  std::set<std::string> registered, documented;
  for (const auto& n : luaplugin::plugin::UnboundFunctionNames()) registered.insert(n);
  for (const auto& n : luaplugin::plugin::BoundFunctionNames()) registered.insert(n);
  for (const auto& e : KestrixFunctionDocs()) documented.insert(e.name);
  EXPECT_EQ(documented, registered);
  // The range is taken from two calls, so both must return the same container.
  std::set<std::string> testing(luaplugin::luatest::TestingFunctionNames().begin(),
                                luaplugin::luatest::TestingFunctionNames().end());
  std::set<std::string> testingDocs;
  for (const auto& e : TestingFunctionDocs()) testingDocs.insert(e.name);
  EXPECT_EQ(testingDocs, testing);
  std::string annotations = TypeAnnotations();
  // The opening bracket after the name keeps a longer name with the same beginning from matching.
  for (const auto& n : registered) EXPECT_THAT(annotations, HasSubstr("function kestrix." + n + "(")) << n;
  EXPECT_THAT(annotations, HasSubstr("SHA256 = \"SHA-256\""));
  EXPECT_THAT(APIReference(), HasSubstr("| `NAMESPACE` | `pelnor:quillan:sbom_generator:` |"));
}

}  // namespace
}  // namespace kestrix::cli::scaffold
