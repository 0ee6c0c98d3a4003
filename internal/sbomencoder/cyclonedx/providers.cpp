#include "internal/sbomencoder/cyclonedx/providers.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/sbomencoder/cyclonedx/utils/pathclean.h"

namespace kestrix::sbomencoder::cyclonedx {
namespace {

bool EqualFold(const std::string& a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsDHI(const std::string& osID) { return EqualFold(osID, "dhi"); }

constexpr std::string_view kDHISuffix = " (Docker Hardened Image)";
constexpr std::string_view kDHIPrefix = "Docker Hardened Images (";

properties::Property HardenedVendorProperty(const std::string& vendor) {
  return {properties::Prefixed("hardened_image:vendor"), vendor};
}

Result<std::string> Abs(const std::string& path) {
  if (!path.empty() && path.front() == '/') return utils::CleanPath(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return PathError("getwd", ".", errno);
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return utils::CleanPath(cwd + "/" + path);
}

}  // namespace

std::string GetHardenedVendor(const std::string& osID, const std::string& osName) {
  if (IsDHI(osID)) return "Docker";
  if (EqualFold(osID, "hummingbird")) return "Red Hat";
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"Chainguard", "Chainguard"}, {"MinimOS", "Minimus"}, {"Docker Hardened Images", "Docker"}, {"Echo", "Echo"}};
  for (const auto& [key, vendor] : kTable) {
    if (osName.find(key) != std::string::npos) return std::string(vendor);
  }
  return {};
}

std::string NormalizeHardenedOSName(const std::string& osID, const std::string& osName) {
  std::string_view n = osName;
  if (IsDHI(osID)) {
    if (n.ends_with(kDHISuffix)) return osName;
    return osName + std::string(kDHISuffix);
  }
  if (n.size() >= kDHIPrefix.size() + 1 && n.starts_with(kDHIPrefix) && n.ends_with(")")) {
    std::string_view inner = n.substr(kDHIPrefix.size(), n.size() - kDHIPrefix.size() - 1);
    return std::string(inner) + std::string(kDHISuffix);
  }
  return osName;
}

std::vector<Component> buildOSComponentList(const std::string& id, const std::string& name,
                                            const std::string& version, const PropertyList& props) {
  if (name.empty()) return {};
  Component c;
  c.Type = "operating-system";
  c.Name = NormalizeHardenedOSName(id, name);
  c.Version = version;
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
  std::string vendor = GetHardenedVendor(osID, osName);
  if (!vendor.empty()) props.push_back(HardenedVendorProperty(vendor));
  c.Properties = std::move(props);  // written even when empty
  return std::optional<Component>(std::move(c));
}

Result<std::optional<Component>> directoryComponentsProvider::provideMetadataComponent() {
  auto abs = Abs(artifactPath);
  if (!abs.ok()) return Errorf("failed to get absolute artifact path: %s: %w", artifactPath, abs.error());
  Component c;
  c.Type = "file";
  c.Name = std::move(abs).value();
  c.MIMEType = mimeType;
  if (!artifactHash.empty()) c.Hashes.push_back({"SHA-256", artifactHash});
  PropertyList props = properties;
  if (!artifactSize.empty()) props.push_back({properties::Prefixed("file_size_bytes"), artifactSize});
  if (!props.empty()) c.Properties = std::move(props);
  return std::optional<Component>(std::move(c));
}

std::vector<Component> localhostComponentsProvider::provideComponents() {
  PropertyList props = properties;
  props.insert(props.end(), osProperties.begin(), osProperties.end());
  std::string vendor = GetHardenedVendor(osID, osName);
  if (!vendor.empty()) props.push_back(HardenedVendorProperty(vendor));
  return buildOSComponentList(osID, osName, osVersion, props);
}

}  // namespace kestrix::sbomencoder::cyclonedx
