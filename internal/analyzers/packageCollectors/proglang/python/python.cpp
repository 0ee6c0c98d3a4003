#include "internal/analyzers/packageCollectors/proglang/python/python.h"

#include <re2/re2.h>

#include "internal/analyzers/packageCollectors/proglang/frame.h"

namespace kestrix::analyzers::packageCollectors::proglang::python {

namespace {

const RE2& namePattern() {
  static const RE2 re("^([A-Z0-9]|[A-Z0-9][A-Z0-9._-]*[A-Z0-9])$");
  return re;
}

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
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return RE2::FullMatch(upper, namePattern());
}

std::string PurlName(std::string_view name) { return ToLowerASCII(name); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::python
