#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/artifacts/artifact.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::javascript {

namespace {

// The name without surrounding blanks and slashes.
std::string_view trimmed(std::string_view name) { return TrimChar(strutils::Trim(name), '/'); }

// A scoped name's scope and name, as views of it.
struct Split {
  std::string_view ns, name;
};

Split split(std::string_view clean) {
  const auto slash = clean.find('/');
  if (slash == std::string_view::npos) return {{}, clean};
  return {clean.substr(0, slash), clean.substr(slash + 1)};
}

}  // namespace

std::string Sanitize(std::string_view name) { return std::string(trimmed(name)); }

packageurl::PackageURLPtr GeneratePURL(std::string_view name, std::string_view version) {
  const Split parts = split(trimmed(name));
  return packageurl::NewPackageURL("npm", parts.ns, parts.name, version);
}

std::string FolderVersion(artifacts::FS& files, const std::string& lockPath, std::string_view version) {
  if (!version.starts_with("file:")) return std::string(version);
  std::string folder(version.substr(5));
  const std::string manifest = strutils::Join(strutils::Dir(lockPath), strutils::Join(folder, "package.json"));
  auto text = files.ReadFile(manifest);
  if (!text.ok()) return std::string(version);
  static const jsonfields::Shape shape = jsonfields::Shape::Fields({{"version", jsonfields::Shape::Whole()}});
  auto doc = jsonfields::Parse(*text, shape);
  std::string found;
  if (!doc.ok() || jsonfields::Object(*doc, jsonfields::Key{"version", found}) || found.empty()) {
    return std::string(version);
  }
  return found;
}

Package NpmPackage(std::string_view name, std::string version) {
  Package p;
  const std::string_view clean = trimmed(name);
  const Split parts = split(clean);
  // The pieces are read where they stand in the name, not made texts of their own first.
  p.Name.assign(clean);
  p.PurlNamespace.assign(parts.ns);
  p.PurlName.assign(parts.name);
  p.Version = std::move(version);
  p.PurlType = "npm";
  return p;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript
