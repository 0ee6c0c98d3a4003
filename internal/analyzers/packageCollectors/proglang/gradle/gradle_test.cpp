/*
 * Runs the Gradle collector on lock files given as text and compares packages, package URLs and
 * log lines with what is expected. The first test hands paths straight to the collector; the
 * second goes through the file scanner, to check which file names reach it.
 */
#include "internal/analyzers/packageCollectors/proglang/gradle/gradle.h"

#include <gtest/gtest.h>

#include "internal/analyzers/filescanners/proglang/gradle/gradle.h"
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

namespace kestrix::analyzers::packageCollectors::proglang::gradle {
namespace {

using collectortest::ExpectCatalog;

// Comment lines that must yield neither a package nor a log line.
const std::string kHead =
    "# This is a Gradle generated file for dependency locking.\n"
    "# Manual edits can break the build and are not advised.\n"
    "# This file is expected to be part of source control.\n";

// The first case covers line shapes: a carriage return is dropped, an empty right side still gives
// a package but no scope, and the comma in "[1.0,2.0)" stays in the version because only the right
// side is split at commas. In the second, 70000 characters exceed the 64 KiB line limit, so g:a:1
// is kept and g:b:2 is never reached. A file that cannot be opened gives one warning and no
// packages.
TEST(GradleCollector, LockFiles) {
  ExpectCatalog(NewPackageCollector, kTopic, {
      {.Name = "generated lock file",
       .Files = {{"/app/gradle.lockfile",
                  kHead + "com.example:lib-core:1.4.2=compileClasspath,runtimeClasspath\r\n"
                          "com.example:lib:1.0=\n"
                          "org.x:y:[1.0,2.0)=testRuntimeClasspath\n"
                          "empty=annotationProcessor,testCompileClasspath\n"
                          "a:b:1=c=d\n"
                          "a:b=c\n"
                          "a:b:c:d=e\n"
                          " # indented comment\n"
                          "   \n"}},
       .Want = {{.Name = "lib-core", .Version = "1.4.2",
                 .PURL = "pkg:maven/com.example/lib-core@1.4.2?scope=compileClasspath%2CruntimeClasspath"},
                {.Name = "lib", .Version = "1.0", .PURL = "pkg:maven/com.example/lib@1.0"},
                {.Name = "y", .Version = "[1.0,2.0)", .PURL = "pkg:maven/org.x/y@%5B1.0%2C2.0%29?scope=testRuntimeClasspath"}},
       .Logs = std::vector<std::string>{
           "D:Malformatted Gradle lockfile line: empty=annotationProcessor,testCompileClasspath",
           "D:Malformatted Gradle lockfile line: a:b:1=c=d", "D:Malformatted Gradle lockfile line: a:b=c",
           "D:Malformatted Gradle lockfile line: a:b:c:d=e",
           "D:Malformatted Gradle lockfile line:  # indented comment"}},
      {.Name = "over-long line ends the file",
       .Files = {{"/gradle.lockfile", "g:a:1=x\n" + std::string(70000, 'z') + "\ng:b:2=y\n"}},
       .Want = {{.Name = "a", .Version = "1", .PURL = "pkg:maven/g/a@1?scope=x"}}},
      {.Name = "unreadable",
       .Paths = {"/missing/gradle.lockfile"},
       .Want = {},
       .Logs = std::vector<std::string>{
           "W:Attempted to read file /missing/gradle.lockfile but received error: open /missing/gradle.lockfile: no "
           "such file or directory"}},
  });
}

// Both files hold a well-formed module line, so the single expected package shows that the scanner
// passes on gradle.lockfile and leaves out buildscript-gradle.lockfile.
TEST(GradleCollector, ThroughItsScanner) {
  ExpectCatalog(NewPackageCollector(), kTopic,
                {.Name = "only gradle.lockfile",
                 .Files = {{"/p/gradle.lockfile", "g:a:1=compileClasspath\n"},
                           {"/p/buildscript-gradle.lockfile", "g:b:1=classpath\n"}},
                 .Through = std::make_shared<filescanners::proglang::gradle::FileScanner>(
                     "java-gradle", std::vector<std::string>{"pkg-scanner"}, ""),
                 .Want = {{.Name = "a", .Version = "1", .PURL = "pkg:maven/g/a@1?scope=compileClasspath"}}});
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::gradle
