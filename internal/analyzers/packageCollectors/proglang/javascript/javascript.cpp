#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::proglang::javascript {

namespace {

struct Split {
  std::string ns, name;
};

Split split(const std::string& sanitized) {
  auto slash = sanitized.find('/');
  if (slash == std::string::npos) return {"", sanitized};
  return {sanitized.substr(0, slash), sanitized.substr(slash + 1)};
}

}  // namespace

std::string Sanitize(std::string_view name) { return std::string(TrimChar(strutils::Trim(name), '/')); }

packageurl::PackageURLPtr GeneratePURL(std::string_view name, std::string_view version) {
  auto parts = split(Sanitize(name));
  return packageurl::NewPackageURL("npm", parts.ns, parts.name, version);
}

Package NpmPackage(std::string_view name, std::string version) {
  Package p;
  const std::string_view clean = TrimChar(strutils::Trim(name), '/');
  p.Name.assign(clean);
  // The pieces are read where they stand in the name, not split into texts of their own.
  const auto slash = clean.find('/');
  if (slash == std::string_view::npos) {
    p.PurlName.assign(clean);
  } else {
    p.PurlNamespace.assign(clean.substr(0, slash));
    p.PurlName.assign(clean.substr(slash + 1));
  }
  p.Version = std::move(version);
  p.PurlType = "npm";
  return p;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript
