#pragma once
// Fixture folders that a script makes once per build tree for every test and
// test program that asks: building Go and Rust executables costs seconds of
// CPU (minutes with a cold Go build cache), and ctest runs each test in a
// process of its own.
#include <string>
#include <vector>

namespace kestrix::testutil {

// The Go build cache of the tests, under the build folder: never the user's.
const std::string& GoBuildCache();

// The folder `sh script OUT args...` makes, under <build>/test-fixtures/.
// Its key is the script's text, args and what each command of
// versionCommands prints, so that a changed script or a new toolchain makes
// it again. Made under a lock (concurrent tests wait for one build) into a
// folder of its own, renamed into place when whole. The folder is shared:
// a test that changes what is in it works on a copy (CopyTree). On failure
// the test fails and "" is given.
std::string SharedFixture(const std::string& name, const std::string& script, const std::vector<std::string>& args,
                          const std::vector<std::string>& versionCommands);

// internal/gobuildinfo/testdata/make-go-fixtures.sh's executables (app.elf,
// app.exe, app.macho, solo.elf), built with GoBuildCache().
std::string GoFixtures();
// internal/rustdeps/testdata/make-rust-fixtures.sh's executables.
std::string RustFixtures();

// Copies the tree at from to to (made as needed), modes kept; false (and the
// test fails) when it cannot, or when from is "" (a fixture that failed).
bool CopyTree(const std::string& from, const std::string& to);

}  // namespace kestrix::testutil
