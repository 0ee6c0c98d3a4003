/*
 * Turns one small dpkg control file into a single finding with a deb package URL. Parse reads the
 * file whole, GetDistrolessPackage picks three fields out of its text, and the target's OS facts
 * supply the namespace and distro of the URL. An error from either step means no finding for that
 * file. The functions share no state, so the order of files does not matter.
 */
#include "internal/analyzers/packageCollectors/os/distrolessCollector/distrolessCollector.h"

#include "internal/analyzers/packageCollectors/os/linereader.h"
#include "internal/analyzers/packageCollectors/os/packagemetadata.h"
#include "internal/artifacts/directory/archive/mimetype.h"
#include "internal/common/format.h"
#include "internal/packageurl/packageurl.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::os::distrolessCollector {

namespace {

// The longest control-file line, its line end included; reading stops
// before a longer one.
constexpr std::size_t kMaxLine = 65536;

// The ID is tested first, so a target with ID "DHI" and name "Debian GNU/Linux" gets "dhi".
// Without that ID, a name lacking "ubuntu" falls back to "debian".
std::string getNamespace(const std::string& osID, const std::string& osName) {
  if (strutils::EqualFold(osID, "dhi")) return "dhi";
  if (strutils::ToLower(osName).find("ubuntu") != std::string::npos) return "ubuntu";
  return "debian";
}

}  // namespace

Result<DistrolessPackage> GetDistrolessPackage(std::string_view data, const std::string& path) {
  std::string type = artifacts::directory::archive::DetectContentType(data.substr(0, artifacts::directory::archive::kDetectBytes));
  if (type.find("text/plain") == std::string::npos) {
    return Error::New(Sprintf("improper file found by distroless filescanner at %s", path));
  }
  DistrolessPackage pkg;
  data = WithoutByteOrderMark(data);
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    std::string_view line = data.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // The 1 stands for the line end: 65535 characters still pass, 65536 end the loop, and the
    // fields read up to there are kept.
    if (line.size() + 1 > kMaxLine) break;
    pos = nl == std::string_view::npos ? data.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Case and the single space must match exactly, and the value is stored untrimmed. A repeated
    // field overwrites the earlier value.
    auto take = [&](std::string_view prefix, std::string& out) {
      if (!line.starts_with(prefix)) return false;
      out = std::string(line.substr(prefix.size()));
      return true;
    };
    (void)(take("Package: ", pkg.Name) || take("Version: ", pkg.Version) || take("Architecture: ", pkg.Architecture));
  }
  if (pkg.Name.empty()) return Error::New(Sprintf("no package name found at %s", path));
  return pkg;
}

Result<Findings> Parse(const Event& ev, const std::string& path) {
  ASSIGN_OR_RETURN(std::string data, ev.Target.ReadFile(path));
  ASSIGN_OR_RETURN(DistrolessPackage pkg, GetDistrolessPackage(data, path));
  auto purl =
      packageurl::NewPackageURL("deb", getNamespace(ev.Target.GetOSID(), ev.Target.GetOSName()), pkg.Name, pkg.Version);
  purl->AddQualifier("arch", pkg.Architecture.empty() ? "noarch" : pkg.Architecture);
  purl->AddQualifier("distro", ev.Target.GetOSCodeName());
  auto f = ev.NewFinding(pkg.Name, pkg.Version, std::move(purl), path);
  // The hyphen keeps a name such as "linuxfoo" out, while "linux-image-6.1.0-13-amd64" is marked.
  if (pkg.Name == "linux" || pkg.Name.starts_with("linux-")) {
    f->AppendComponentProperty({{kKernelComponentProperty, "true"}});
  }
  return Findings{f};
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  return NewCollector("distroless-collector", kTopic, {.AtDebug = true}, Parse);
}

}  // namespace kestrix::analyzers::packageCollectors::os::distrolessCollector
