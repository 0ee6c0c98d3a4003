/*
 * Reads the apk installed database and groups its packages by origin. getAPKPackages goes through
 * the text line by line, collecting fields in one current package until a blank line, a new
 * package line or the end of the text closes it; owned files are gathered separately under the
 * package name. buildSourcePackageList then takes the records and nests subpackages under their
 * origin, using getSourcePackageMapKey to decide which belong together.
 */
#include "internal/analyzers/packageCollectors/os/alpineCollector/apkpackage.h"

#include <algorithm>
#include <map>

#include "internal/analyzers/packageCollectors/os/linereader.h"
#include "internal/analyzers/packageCollectors/os/platforms/platforms.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::os::alpineCollector {

namespace {


}  // namespace

packageurl::PackageURLPtr apkPackage::GeneratePURL(const std::string& distro, const systeminfo::SystemInfo& info) const {
  std::string ns = platforms::NewNamespaceResolver(info).GetPURLNamespace();
  auto p = packageurl::NewPackageURL("apk", ns, name, version);
  // Rolling distributions have no release to name.
  if (ns != "wolfi" && ns != "minimos" && ns != "chainguard") p->AddQualifier("distro", distro);
  p->AddQualifier("arch", cpuArch);
  // The origin is named just where it adds something: libssl3 gets source=openssl, busybox built
  // from busybox gets none.
  if (isSourceDifferentFromPackageName()) p->AddQualifier("source", source);
  return p;
}

// The hyphen matters: linux-lts counts, a name such as linuxfoo does not.
bool apkPackage::IsKernelPackage() const { return name == "linux" || name.rfind("linux-", 0) == 0; }

// The version is part of the key, so subpackages of one origin with different versions form
// separate groups.
std::string apkPackage::getSourcePackageMapKey() const {
  return ArtifactKey(isSourceDifferentFromPackageName() ? source : name, version);
}

std::string extractApkValue(std::string_view line) {
  // Splits at the first colon, so later colons stay in the value.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view v = line.substr(colon + 1);
  while (!v.empty() && strutils::IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && strutils::IsBlank(v.back())) v.remove_suffix(1);
  return std::string(v);
}

Result<apkDatabase> getAPKPackages(std::string_view text, const std::string& path) {
  apkDatabase db;
  apkPackage cur;
  std::string dir;
  std::size_t lineNo = 0;
  // The line where the current stanza was found damaged; 0 while intact.
  std::size_t damagedAt = 0;
  // Stores the current package if it has a name and starts afresh, so no field leaks into the next
  // one.
  auto keep = [&] {
    if (!cur.name.empty()) db.packages.push_back(std::move(cur));
    cur = apkPackage();
  };
  text = WithoutByteOrderMark(text);
  auto endStanza = [&] {
    if (damagedAt == 0) return keep();
    logger::Warnf("skipping a damaged stanza of apk database %s at line %d", path, damagedAt);
    // Files recorded before the damage was found must go with the dropped package.
    if (!cur.name.empty()) db.owned.erase(cur.name);
    cur = apkPackage();
    damagedAt = 0;
  };
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    // A line of nothing but blanks ends a stanza as an empty one does, so
    // damage before it costs only its own stanza.
    if (std::all_of(line.begin(), line.end(), [](char c) { return strutils::IsBlank(c); })) {
      endStanza();
      continue;
    }
    // A package line after damage starts the next package: the damaged
    // stanza was cut short and run into it.
    if (damagedAt != 0 && line.size() >= 2 && line[0] == 'P' && line[1] == ':') endStanza();
    if (damagedAt != 0) continue;
    if (line.find('\0') != std::string_view::npos) {
      damagedAt = lineNo;
      continue;
    }
    if (line.size() < 2 || line[1] != ':') continue;
    switch (line[0]) {
      case 'P':
        // A package line closes the previous package even without a blank line between them.
        keep();
        cur.name = extractApkValue(line);
        // Gives the package an entry even if it owns no files.
        db.owned[cur.name] = {};
        break;
      case 'V':
        cur.version = extractApkValue(line);
        break;
      case 'A':
        cur.cpuArch = extractApkValue(line);
        break;
      case 'o':
        cur.source = extractApkValue(line);
        break;
      case 'L':
        cur.licenses.push_back(extractApkValue(line));
        break;
      case 'F':
        dir = extractApkValue(line);
        break;
      case 'R':
        if (!dir.empty() && !cur.name.empty()) {
          db.owned[cur.name].push_back(strutils::Join({"/", dir, extractApkValue(line)}));
        }
        break;
      default:
        break;
    }
  }
  // The last stanza may end with the text instead of a blank line.
  endStanza();
  return db;
}

std::vector<apkPackage> buildSourcePackageList(const std::vector<apkPackage>& records) {
  std::vector<apkPackage> origins;
  // Runs parallel to origins, keeping first-seen order; the map alone would sort by key.
  std::vector<std::string> keys;
  std::map<std::string, std::vector<PackageMetadataPtr>> groups;
  for (const auto& r : records) {
    std::string key = r.getSourcePackageMapKey();
    if (!groups.count(key)) {
      // A copy of the first record stands for the origin, so version, architecture and licences
      // come from it.
      apkPackage o = r;
      o.name = r.getSource();
      o.source = r.getSource();
      o.binaries.clear();
      origins.push_back(std::move(o));
      keys.push_back(key);
      groups[key];
    }
    // A record named like its origin is not nested under itself.
    if (r.isSourceDifferentFromPackageName()) groups[key].push_back(std::make_shared<apkPackage>(r));
  }
  for (std::size_t i = 0; i < origins.size(); ++i) origins[i].binaries = groups[keys[i]];
  return origins;
}

}  // namespace kestrix::analyzers::packageCollectors::os::alpineCollector
