/*
 * Builds the components that differ by kind of artifact: the document's subject and the
 * operating-system entry. Each provider fills a Component from its own fields, which must be set
 * beforehand, and works on copies of its property lists, so repeated calls do not pile up entries.
 * Container and localhost share buildOSComponentList. Of the subjects built here, only the
 * directory's can fail, as it needs an absolute path.
 */
#include "internal/sbomencoder/cyclonedx/providers.h"

#include <unistd.h>

#include <cerrno>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/sbomencoder/cyclonedx/utils/pathclean.h"
#include "internal/systeminfo/systeminfo.h"

namespace kestrix::sbomencoder::cyclonedx {
namespace {

properties::Property HardenedVendorProperty(const std::string& vendor) {
  return {properties::Prefixed("hardened_image:vendor"), vendor};
}

Result<std::string> Abs(const std::string& path) {
  if (!path.empty() && path.front() == '/') return utils::CleanPath(path);
  std::string cwd(4096, '\0');
  // ERANGE means the buffer was too small, so it doubles and tries again; other errors are
  // returned.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return PathError("getwd", ".", errno);
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the buffer at the terminator; otherwise the padding NULs would stand between the
  // directory and the path.
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return utils::CleanPath(cwd + "/" + path);
}

}  // namespace

std::vector<Component> buildOSComponentList(const std::string& id, const std::string& name,
                                            const std::string& version, const PropertyList& props) {
  // Without a name there is no entry, and the version and properties are dropped with it.
  if (name.empty()) return {};
  Component c;
  c.Type = "operating-system";
  c.Name = systeminfo::NormalizeHardenedOSName(id, name);
  c.Version = version;
  // Left unset when empty, so the key is not written.
  if (!props.empty()) c.Properties = props;
  std::vector<Component> out;
  out.push_back(std::move(c));
  return out;
}

Result<std::optional<Component>> binaryComponentsProvider::provideMetadataComponent() {
  Component c;
  c.Type = "file";
  c.Name = artifactName;
  return std::optional<Component>(std::move(c));
}

std::vector<Component> containerComponentsProvider::provideComponents() {
  return buildOSComponentList(osID, osName, osVersion, osProperties);
}

Result<std::optional<Component>> containerComponentsProvider::provideMetadataComponent() {
  Component c;
  c.Type = "container";
  c.Name = artifactName;
  PropertyList props = properties;
  std::string vendor = systeminfo::GetHardenedVendor(osID, osName);
  // The vendor goes on the subject here, not on the operating-system entry.
  if (!vendor.empty()) props.push_back(HardenedVendorProperty(vendor));
  c.Properties = std::move(props);  // written even when empty
  return std::optional<Component>(std::move(c));
}

Result<std::optional<Component>> directoryComponentsProvider::provideMetadataComponent() {
  ASSIGN_OR_RETURN(auto abs, Abs(artifactPath), _ << "failed to get absolute artifact path: " << artifactPath);
  Component c;
  c.Type = "file";
  c.Name = std::move(abs);
  c.MIMEType = mimeType;
  // An unknown hash or size adds no entry, rather than one with an empty value.
  if (!artifactHash.empty()) c.Hashes.push_back({"SHA-256", artifactHash});
  PropertyList props = properties;
  if (!artifactSize.empty()) props.push_back({properties::Prefixed("file_size_bytes"), artifactSize});
  if (!props.empty()) c.Properties = std::move(props);
  return std::optional<Component>(std::move(c));
}

std::vector<Component> localhostComponentsProvider::provideComponents() {
  PropertyList props = properties;
  props.insert(props.end(), osProperties.begin(), osProperties.end());
  std::string vendor = systeminfo::GetHardenedVendor(osID, osName);
  // This kind has no subject, so the vendor joins the operating system's properties, after both
  // lists.
  if (!vendor.empty()) props.push_back(HardenedVendorProperty(vendor));
  return buildOSComponentList(osID, osName, osVersion, props);
}

}  // namespace kestrix::sbomencoder::cyclonedx
