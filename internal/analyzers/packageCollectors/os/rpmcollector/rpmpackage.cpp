/*
 * Turns decoded rpm headers into package records and derives version strings, source package
 * names, streams, kernel status and package URLs from them. buildSourcePackageList drives the
 * work: it scans the headers for signing keys, then has createRPMPackage fill and mark each
 * record. The namespace picks the layout, either one record per header or one per source package
 * with its binaries attached. Grouping depends on getSourcePkgName and GetVersion agreeing on the
 * joined version text, as one is stripped from the source file name by the other's result.
 */
#include "internal/analyzers/packageCollectors/os/rpmcollector/rpmpackage.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "internal/analyzers/packageCollectors/os/platforms/platforms.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/strutils.h"

namespace kestrix::analyzers::packageCollectors::os::rpmcollector {

namespace {

bool noSource(const std::string& source) { return source.empty() || source == "(none)"; }

}  // namespace

std::string versionRelease(const std::string& version, const std::string& release) {
  std::string v(strutils::Trim(version));
  if (v.empty()) return {};
  std::string r(strutils::Trim(release));
  return r.empty() ? v : v + "-" + r;
}

std::string RPMPackage::GetVersion() const { return versionRelease(Version, Release); }

// Keeps the last 8 characters, so a long id and a short one for the same key compare equal:
// "00112233ABCD1234" becomes "abcd1234". Shorter text is kept whole.
std::string shortKeyID(const std::string& text) {
  std::string s = strutils::ToLower(strutils::Trim(text));
  return s.size() > 8 ? s.substr(s.size() - 8) : s;
}

// The id has to end the text, since shortKeyID keeps the final 8 characters of whatever follows
// the marker.
std::string extractShortKeyID(const std::string& signature) {
  static const std::string kMarker = "Key ID ";
  auto at = signature.rfind(kMarker);
  if (at == std::string::npos) return {};
  return shortKeyID(signature.substr(at + kMarker.size()));
}

Keyring buildPelnorLinuxKeyring(const std::vector<rpmdb::PackageInfo>& headers) {
  Keyring out;
  for (const auto& h : headers) {
    // The key id is the Version of a gpg-pubkey entry. The summary is lowered first because the
    // address constant is lower-case.
    if (h.Name == "gpg-pubkey" && strutils::ToLower(h.Summary).find(kPelnorLinuxSigningAddress) != std::string::npos) {
      out.insert(shortKeyID(h.Version));
    }
  }
  return out;
}

bool isSignedByPelnorLinux(const rpmdb::PackageInfo& header, const Keyring& keyring) {
  // PGP is read only when RSAHeader is empty; an RSAHeader without a key id does not fall back to
  // it.
  const std::string& sig = header.RSAHeader.empty() ? header.PGP : header.RSAHeader;
  std::string id = extractShortKeyID(sig);
  return !id.empty() && keyring.count(id) > 0;
}

RPMPackage createRPMPackage(const rpmdb::PackageInfo& header, const std::string& ns, const Keyring& keyring) {
  RPMPackage p;
  p.Epoch = std::to_string(header.EpochNum());
  p.Name = header.Name;
  p.Version = header.Version;
  p.Release = header.Release;
  p.License = header.License;
  p.Vendor = header.Vendor;
  p.CpuArch = header.Arch;
  p.Source = header.SourceRpm;
  p.ModularityLabel = header.Modularitylabel;
  p.OSType = ns;
  p.VendorShipped = isSignedByPelnorLinux(header, keyring);
  return p;
}

std::string getSourcePkgName(const std::string& source, const std::string& versionRelease) {
  std::string s = source;
  static const std::string kSrc = ".src.rpm";
  // The order matters, as the version-release ends the name only once ".src.rpm" is gone:
  // "bash-5.1.8-6.el9.src.rpm" becomes "bash-5.1.8-6.el9", then "bash-", then "bash". A
  // version-release that does not match stays in the name.
  if (s.ends_with(kSrc)) s.resize(s.size() - kSrc.size());
  if (s.ends_with(versionRelease)) s.resize(s.size() - versionRelease.size());
  if (!s.empty() && s.back() == '-') s.pop_back();
  return s;
}

bool isRPMKernelName(const std::string& name) {
  if (name == "kernel" || name.rfind("kernel-", 0) == 0) return true;
  // A digit must follow, so "kernel64k" passes and "kernelshark" does not. The size test comes
  // first to keep name[6] in range.
  return name.size() > 6 && name.rfind("kernel", 0) == 0 && std::isdigit(static_cast<unsigned char>(name[6]));
}

bool RPMPackage::IsKernelPackage() const {
  if (OSType == "photon") {
    static const std::set<std::string> kPhotonKernels = {"linux", "linux-rt", "linux-esx", "linux-secure",
                                                          "linux-zel"};
    return kPhotonKernels.count(Name) > 0;
  }
  return isRPMKernelName(Name);
}

std::string RPMPackage::getStream() const {
  if (ModularityLabel.empty()) return {};
  auto parts = strutils::Split(ModularityLabel, ":");
  if (parts.size() != 4) {
    logger::Warn("insufficient stream parts: ", ModularityLabel);
    return {};
  }
  return parts[0] + ":" + parts[1];
}

std::string RPMPackage::getSource() const { return Source == "(none)" ? std::string() : Source; }

bool RPMPackage::isSourceDifferentFromPackageName() const {
  if (noSource(Source)) return false;
  return getSourcePkgName(Source, GetVersion()) != Name;
}

// A binary and the source record made for it give the same key: "a-libs" takes its base "a" from
// the source file name, the renamed record takes it from Name.
std::string RPMPackage::getSourcePackageMapKey() const {
  std::string base = isSourceDifferentFromPackageName() ? getSourcePkgName(Source, GetVersion()) : Name;
  return ArtifactKey(base, GetVersion());
}

std::string RPMPackage::vendorQualifier() const {
  return OSType == "pelnor" && !VendorShipped ? "false" : "";
}

packageurl::PackageURLPtr RPMPackage::GeneratePURL(const std::string& distro, const systeminfo::SystemInfo& info) const {
  // The URL's namespace comes from info, while vendorQualifier goes by OSType.
  std::string ns = platforms::NewNamespaceResolver(info).GetPURLNamespace();
  auto p = packageurl::NewPackageURL("rpm", ns, Name, GetVersion());
  p->AddQualifier("epoch", Epoch);
  p->AddQualifier("distro", distro);
  p->AddQualifier("arch", GetCpuArch());
  p->AddQualifier("stream", getStream());
  p->AddQualifier("source", getSource());
  p->AddQualifier("vendor", vendorQualifier());
  return p;
}

namespace {

std::vector<RPMPackage> buildSourcePackageListStandard(const std::vector<rpmdb::PackageInfo>& headers,
                                                       const std::string& ns, const Keyring& keyring) {
  std::vector<RPMPackage> out;
  out.reserve(headers.size());
  for (const auto& h : headers) out.push_back(createRPMPackage(h, ns, keyring));
  return out;
}

// Two passes: the first makes one record per source key and collects the binaries, the second
// attaches them. Headers without a source become records of their own.
std::vector<RPMPackage> buildSourcePackageListWithBinaries(const std::vector<rpmdb::PackageInfo>& headers,
                                                           const std::string& ns, const Keyring& keyring) {
  std::vector<RPMPackage> out;
  std::map<std::string, std::vector<PackageMetadataPtr>> members;
  for (const auto& h : headers) {
    RPMPackage rec = createRPMPackage(h, ns, keyring);
    if (noSource(rec.Source)) {
      out.push_back(std::move(rec));
      continue;
    }
    std::string key = rec.getSourcePackageMapKey();
    if (!members.count(key)) {
      RPMPackage src = createRPMPackage(h, ns, keyring);
      // Only the name is replaced; architecture, licence and the other fields stay those of the
      // first header seen for this source.
      src.Name = getSourcePkgName(rec.Source, rec.GetVersion());
      out.push_back(std::move(src));
      // An empty entry marks the key as seen, even if no binary follows.
      members[key];
    }
    // A package named like its source is already stood for by the source record, so it is not
    // listed as a binary.
    if (rec.isSourceDifferentFromPackageName()) members[key].push_back(std::make_shared<RPMPackage>(rec));
  }
  for (auto& rec : out) {
    auto it = members.find(rec.getSourcePackageMapKey());
    if (it != members.end()) {
      rec.Binaries.insert(rec.Binaries.end(), it->second.begin(), it->second.end());
    }
  }
  return out;
}

}  // namespace

std::vector<RPMPackage> buildSourcePackageList(const std::vector<rpmdb::PackageInfo>& headers, const std::string& ns) {
  // Built from the whole list first, since a key entry may come after the packages it signed.
  Keyring keyring = buildPelnorLinuxKeyring(headers);
  if (ns == "photon" || ns == "azurelinux") return buildSourcePackageListWithBinaries(headers, ns, keyring);
  return buildSourcePackageListStandard(headers, ns, keyring);
}

}  // namespace kestrix::analyzers::packageCollectors::os::rpmcollector
