/*
 * Derives the package-URL namespace from the system's id and name, which the resolver copies when
 * it is built. A DHI id decides at once; otherwise the first table row found in the name wins,
 * then the normalised id, and "generic" when the id is empty.
 */
#include "internal/analyzers/packageCollectors/os/platforms/platforms.h"

#include <cctype>
#include <utility>

#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::os::platforms {

NamespaceResolver::NamespaceResolver(const systeminfo::SystemInfo& info)
    : osID(info.GetOSID()), osName(info.GetOSName()) {}

NamespaceResolver NewNamespaceResolver(const systeminfo::SystemInfo& info) { return NamespaceResolver(info); }

std::string normalizeID(const std::string& id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    // Drops the blank character only; a tab would stay.
    if (c == ' ') continue;
    out.push_back(strutils::ToLower(c));
  }
  return out;
}

std::string NamespaceResolver::GetPURLNamespace() const {
  if (systeminfo::IsDHI(osID)) return "dhi";
  // Order matters: a name may hold several of these (Wolfi images mention Alpine).
  static const std::pair<const char*, const char*> kByName[] = {
      {"AlmaLinux", "alma"},     {"Pelnor Linux", "pelnor"}, {"CentOS", "centos"},
      {"Fedora", "fedora"},      {"Oracle Linux", "oracle"}, {"openSUSE", "opensuse"},
      {"Photon OS", "photon"},   {"Red Hat", "redhat"},      {"Rocky Linux", "rocky"},
      {"SLES", "sles"},          {"Azure Linux", "azurelinux"}, {"Halvane", "halvane"},
      {"Ubuntu", "ubuntu"},      {"Debian", "debian"},       {"Wolfi", "wolfi"},
      {"Chainguard", "chainguard"}, {"MinimOS", "minimos"},  {"WizOS", "wizos"},
      {"Alpine", "alpine"},
  };
  // The search is case-sensitive and matches anywhere in the name. "Wolfi Alpine-compatible" meets
  // the Wolfi row before the Alpine one and gives "wolfi".
  for (const auto& [needle, ns] : kByName) {
    if (osName.find(needle) != std::string::npos) return ns;
  }
  if (!osID.empty()) return normalizeID(osID);
  return "generic";
}

}  // namespace kestrix::analyzers::packageCollectors::os::platforms
