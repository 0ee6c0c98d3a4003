// A directory scan of a Gradle lock file, with debug output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/testutil/files.h"
#include "internal/testutil/programrun.h"

namespace kestrix::analyzers::packageCollectors::proglang::gradle {
namespace {

class GradleLockScan : public testutil::ProgramRun {
 protected:
  GradleLockScan() : ProgramRun("kx-gradle-e2e-") {}
};

TEST_F(GradleLockScan, ScopesAndTheMalformedLine) {
  // Leaves early when the fixture has skipped the test or failed fatally, as the checks below need
  // a completed run.
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string root = (dir_ / "proj").string();
  testutil::WriteFile(root + "/gradle.lockfile",
                      "# This is a Gradle generated file for dependency locking.\n"
                      "com.example:lib-core:1.4.2=compileClasspath,runtimeClasspath\n"
                      "empty=annotationProcessor,testCompileClasspath\n");
  ASSERT_EQ(Run("directory --path " + root + " --scanners java-gradle -v --outfile out.json"), 0) << Logs();
  std::ifstream in(dir_ / "out.json");
  std::set<std::string> purls;
  // A report without components reads as an empty array, so the comparison below fails with a
  // clear difference instead of an exception.
  for (const auto& c : nlohmann::json::parse(in).value("components", nlohmann::json::array())) {
    if (c.contains("purl")) purls.insert(c.value("purl", ""));
  }
  // The comma between the two configurations is escaped as %2C. Comparing the whole set also shows
  // that the "empty=" line produced no package URL.
  EXPECT_EQ(purls,
            std::set<std::string>{"pkg:maven/com.example/lib-core@1.4.2?scope=compileClasspath%2CruntimeClasspath"});
  // The line with no module coordinates must leave a trace in the debug output, quoted in full.
  EXPECT_NE(Logs().find("level=debug msg=\"Malformatted Gradle lockfile line: "
                        "empty=annotationProcessor,testCompileClasspath\""),
            std::string::npos)
      << Logs();
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gradle
