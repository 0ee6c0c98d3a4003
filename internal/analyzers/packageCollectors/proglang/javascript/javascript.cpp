#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"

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

std::string Sanitize(std::string_view name) { return std::string(TrimChar(TrimSpace(name), '/')); }

packageurl::PackageURLPtr GeneratePURL(std::string_view name, std::string_view version) {
  auto parts = split(Sanitize(name));
  return packageurl::NewPackageURL("npm", parts.ns, parts.name, version);
}

Package NpmPackage(std::string_view name, std::string version) {
  Package p;
  p.Name = Sanitize(name);
  auto parts = split(p.Name);
  p.Version = std::move(version);
  p.PurlType = "npm";
  p.PurlNamespace = std::move(parts.ns);
  p.PurlName = std::move(parts.name);
  return p;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript
