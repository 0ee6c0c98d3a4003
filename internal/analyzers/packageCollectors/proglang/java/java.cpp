/*
 * Checks Maven versions and record paths against RE2 patterns that are compiled once, on first
 * use.
 */
#include "internal/analyzers/packageCollectors/proglang/java/java.h"

#include <re2/re2.h>

#include <string>

namespace kestrix::analyzers::packageCollectors::proglang::java {

namespace {

const RE2& resolvedPattern() {
  static const RE2 re(R"(^([A-Za-z0-9]+)(\.[A-Za-z0-9]+)*(-[A-Za-z0-9]+(\.[A-Za-z0-9]+)*)*$)");
  return re;
}

// The leading greedy ".*" picks the last BOOT-INF/lib stretch of the path.
const RE2& bootLibPattern() {
  static const RE2 re(
      R"(.*[\\/]{1}BOOT-INF[\\/]{1}lib[\\/]{1}([^\\/]+?)-([^-\\/]+)\.jar[\\/]{1}META-INF[\\/]{1}maven[\\/]{1}[^\\/]+[\\/]{1}([^\\/]+)[\\/]{1}.*)");
  return re;
}

}  // namespace

bool IsResolvedVersion(std::string_view version) {
  // "latest" fits the pattern and has to be excluded by name; the comparison is case-sensitive, so
  // "LATEST" passes.
  return version != "latest" && RE2::FullMatch(version, resolvedPattern());
}

bool IsTransitiveDependency(std::string_view path, std::string_view artifactId, std::string_view version) {
  std::string lib, ver, art;
  if (!RE2::PartialMatch(path, bootLibPattern(), &lib, &ver, &art)) return false;
  // For guava-31.1.jar the pattern gives lib "guava" and ver "31.1"; the record is the library's
  // own only if both, and the Maven folder, agree with it.
  return !(lib == art && art == artifactId && ver == version);
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::java
