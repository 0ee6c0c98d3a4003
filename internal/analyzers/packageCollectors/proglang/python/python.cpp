/*
 * Checks Python names and versions by full regular-expression match and lower-cases names for
 * package URLs. Both patterns are compiled once, on first use.
 */
#include "internal/analyzers/packageCollectors/proglang/python/python.h"

#include <re2/re2.h>

#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::proglang::python {

namespace {

// The letters here are capitals alone, so the name must be upper-cased before the match; "A"
// passes, "A-" fails.
const RE2& namePattern() {
  static const RE2 re("^([A-Z0-9]|[A-Z0-9][A-Z0-9._-]*[A-Z0-9])$");
  return re;
}

// Numbers may not lead with 0: "1.0rc1" and "1!2.0.post1" match, "01.0" and "1.*" do not.
const RE2& releasePattern() {
  static const RE2 re(
      R"(^([1-9][0-9]*!)?(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))*((a|b|rc)(0|[1-9][0-9]*))?(\.post(0|[1-9][0-9]*))?(\.dev(0|[1-9][0-9]*))?(\+[a-z0-9]+(\.[a-z0-9]+)*)?$)");
  return re;
}

}  // namespace

bool IsResolvedVersion(std::string_view version, std::string_view op) {
  if (op != "===" && op != "==") return false;
  return RE2::FullMatch(version, releasePattern());
}

bool IsValidName(std::string_view name) {
  return RE2::FullMatch(strutils::ToUpper(name), namePattern());
}

std::string PurlName(std::string_view name) { return strutils::ToLower(name); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::python
