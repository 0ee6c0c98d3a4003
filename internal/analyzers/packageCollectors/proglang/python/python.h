#pragma once
// Rules shared by the Python collectors.
#include <string>
#include <string_view>

namespace kestrix::analyzers::packageCollectors::proglang::python {

// True when operator is "===" or "==" and version has the canonical
// release form (no wildcard, no local segment in upper case).
bool IsResolvedVersion(std::string_view version, std::string_view op);

// True when the name, in upper case, is a valid distribution name.
bool IsValidName(std::string_view name);

// The package-URL name of a distribution: the name in lower case.
std::string PurlName(std::string_view name);

}  // namespace kestrix::analyzers::packageCollectors::proglang::python
