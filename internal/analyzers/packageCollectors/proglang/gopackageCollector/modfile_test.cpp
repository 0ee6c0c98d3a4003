/*
 * Pins down what the strict go.mod parser accepts, how it fills its result and how its errors are
 * worded. One test parses a single text that mixes one-line and block directives and reads the
 * result back field by field. A table of malformed texts then checks the message for each, and the
 * last test covers the directory-path rule by itself.
 */
#include "internal/analyzers/packageCollectors/proglang/gopackageCollector/modfile.h"

#include <gtest/gtest.h>

namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector {
namespace {

// The text mixes quoted and raw-quoted paths, comments at line ends and inside a block, and a
// blank line within a block. The result has no field for godebug or tool, so those lines only have
// to parse.
TEST(GoModGrammar, Directives) {
  auto mod = ParseModFile("go.mod", R"(// leading comment
module "example.com/app" // quoted path

go 1.21rc1
toolchain go1.21.4
godebug default=go1.21

require example.com/single v1.2 // indirect
require (
	example.com/a v1.0.0
	`example.com/raw` v2.0.0+incompatible
	// a comment line inside the block

	example.com/b v0.0.0-20230101120000-0123456789ab // indirect
)
exclude example.com/a v0.9.0
replace (
	example.com/a => example.com/fork v1.1.0
	example.com/b v0.1.0 => ../b
)
retract [v1.0.0, v1.0.5] // bad releases
retract v0.9.1
tool example.com/cmd/gen
)");
  // Stops the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(mod.ok()) << mod.error().Message();
  EXPECT_EQ(*mod->Module, "example.com/app");
  EXPECT_EQ(*mod->Go, "1.21rc1");
  EXPECT_EQ(*mod->Toolchain, "go1.21.4");
  // One from the single line and three from the block, in file order. The comment and the blank
  // line add none, so index 3 is example.com/b.
  ASSERT_EQ(mod->Require.size(), 4u);
  EXPECT_EQ(mod->Require[0].Path, "example.com/single");
  EXPECT_EQ(mod->Require[0].Version, "v1.2.0");  // canonical form
  EXPECT_EQ(mod->Require[2].Path, "example.com/raw");
  EXPECT_EQ(mod->Require[2].Version, "v2.0.0+incompatible");
  EXPECT_EQ(mod->Require[3].Version, "v0.0.0-20230101120000-0123456789ab");
  ASSERT_EQ(mod->Replace.size(), 2u);
  EXPECT_EQ(mod->Replace[0].New.Path, "example.com/fork");
  EXPECT_EQ(mod->Replace[0].New.Version, "v1.1.0");
  EXPECT_EQ(mod->Replace[1].Old.Version, "v0.1.0");
  EXPECT_EQ(mod->Replace[1].New.Path, "../b");
  EXPECT_EQ(mod->Replace[1].New.Version, "");
  ASSERT_EQ(mod->Retract.size(), 2u);
  EXPECT_EQ(mod->Retract[0].High, "v1.0.5");
  EXPECT_EQ(mod->Exclude.size(), 1u);
}

TEST(GoModGrammar, StrictFormRejects) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"module a\nfrobnicate x\n", "go.mod:2: unknown directive: frobnicate"},
      {"go 1.21.x\n", "go.mod:1: invalid go version '1.21.x': must match format 1.23.0"},
      {"go 1.21\ngo 1.22\n", "go.mod:2: repeated go statement"},
      {"require a\n", "go.mod:1: usage: require module/path v1.2.3"},
      {"require a 1.0.0\n", "go.mod:1: require a: version \"1.0.0\" invalid: must be of the form v1.2.3"},
      {"require (\n\ta v1.0.0\n", "go.mod:1: unexpected EOF in require block"},
      {"replace a => b\n", "go.mod:1: replacement module without version must be directory path (rooted or starting with . or ..)"},
      {"replace a => ../b v1.0.0\n", "go.mod:1: replacement module directory path must not have version"},
      {"replace a b\n", "go.mod:1: usage: replace module/path [v1.2.3] => other/module v1.4\n\t or replace module/path [v1.2.3] => ../local/directory"},
      {"retract [v1.0.0 v1.0.1]\n", "go.mod:1: usage: retract version or retract [low, high]"},
      {"toolchain 1.21\n", "go.mod:1: invalid toolchain version '1.21': must match format go1.23.0 or default"},
      {"/* block */\n", "go.mod:1: mod files must use // comments, not /* */ comments"},
      {"require \"unterminated v1.0.0\n", "go.mod:1: unexpected newline in string"},
      {"module a b\n", "go.mod:1: usage: module module/path"},
  };
  for (const auto& c : cases) {
    auto mod = ParseModFile("go.mod", c.text);
    ASSERT_FALSE(mod.ok()) << c.text;
    // A row with a null message would check only that parsing fails.
    if (c.error) {
      EXPECT_EQ(mod.error().Message(), c.error) << c.text;
    }
  }
}

TEST(GoModGrammar, DirectoryPaths) {
  for (const char* dir : {".", "..", "./a", "../a", "/abs", "C:\\mod", ".\\a"}) EXPECT_TRUE(IsDirectoryPath(dir)) << dir;
  // A leading dot is not enough: ".hidden/x" is a module path, because its first element is
  // neither "." nor "..".
  for (const char* mod : {"example.com/a", "a", ".hidden/x"}) EXPECT_FALSE(IsDirectoryPath(mod)) << mod;
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector
