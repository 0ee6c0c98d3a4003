#include "internal/analyzers/packageCollectors/os/dpkgcollector/package.h"

#include <re2/re2.h>

#include "internal/analyzers/packageCollectors/os/linereader.h"
#include "internal/analyzers/packageCollectors/os/platforms/platforms.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::os::dpkgcollector {

namespace {

const RE2& sourcePattern() {
  static const RE2 re(R"((?P<sourcename>[^\s]*)( \((?P<sourceversion>.*)\))?)");
  return re;
}

const RE2& kernelMetaPattern() {
  static const RE2 re(R"(^linux-image-(zel|azure|gcp)(-|$))");
  return re;
}



}  // namespace

packageurl::PackageURLPtr Package::GeneratePURL(const std::string& distro, const systeminfo::SystemInfo& info) const {
  auto p = packageurl::NewPackageURL("deb", platforms::NewNamespaceResolver(info).GetPURLNamespace(), Name, Version);
  p->AddQualifier("epoch", Epoch);
  p->AddQualifier("distro", distro);
  p->AddQualifier("arch", CpuArch);
  if (isSourceDifferentFromPackageName()) p->AddQualifier("source", Source);
  return p;
}

bool Package::IsKernelPackage() const { return Name == "linux" || Name.rfind("linux-", 0) == 0; }

std::string Package::getSourcePackageMapKey() const {
  return ArtifactKey(isSourceDifferentFromPackageName() ? Source : Name, getSourceVersion());
}

bool Package::isInstalled() const {
  if (Status.empty()) return true;
  // "want flag status": only the third word tells what is on disk.
  std::string_view rest(Status);
  for (int word = 0; word < 2; ++word) {
    auto blank = rest.find(' ');
    if (blank == std::string_view::npos) return false;
    rest.remove_prefix(blank + 1);
  }
  rest = rest.substr(0, rest.find(' '));
  // Every state but "not-installed" and "config-files" has the package's
  // files on disk; dpkg itself counts the two trigger states as installed.
  for (std::string_view onDisk :
       {"installed", "triggers-pending", "triggers-awaited", "half-configured", "unpacked", "half-installed"}) {
    if (rest == onDisk) return true;
  }
  return false;
}

namespace {
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

std::pair<std::string, std::string> splitVersion(const std::string& version) {
  auto first = version.find(':');
  if (first == std::string::npos) return {"0", version};
  if (version.find(':', first + 1) == std::string::npos) return {version.substr(0, first), version.substr(first + 1)};
  // As dpkg reads it: a numeric epoch before the first colon, and the
  // upstream version may hold further colons (1:2:3 is epoch 1, 2:3).
  if (allDigits(std::string_view(version).substr(0, first))) return {version.substr(0, first), version.substr(first + 1)};
  logger::Warn("invalid version format: ", version);
  return {"", "INVALID_VERSION_FORMAT"};
}

std::tuple<std::string, std::string, std::string> processSourceField(const std::string& value) {
  std::string name, version;
  re2::StringPiece whole, ignored, ver;
  // The pattern can match the empty text, so a match always exists.
  if (!RE2::PartialMatch(value, sourcePattern(), &whole, &ignored, &ver)) return {"", "", ""};
  name = std::string(whole.data(), whole.size());
  version = std::string(ver.data(), ver.size());
  if (version.empty()) return {name, "", ""};
  auto [epoch, v] = splitVersion(version);
  return {name, epoch, v};
}

std::string extractKernelImageDep(const std::string& depends) {
  std::size_t start = 0;
  while (start <= depends.size()) {
    auto comma = depends.find(',', start);
    std::string item(strutils::Trim(std::string_view(depends).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    auto blank = item.find(' ');
    if (blank != std::string::npos) item.resize(blank);
    if (item.rfind("linux-image-", 0) == 0) return item;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {};
}

Result<std::vector<Package>> parseDPKGStatus(artifacts::File& file, const std::string& path, std::int64_t maxLine) {
  std::vector<Package> out;
  Package cur;
  bool kernelMeta = false;
  // The first line of the stanza that was found damaged; 0 while intact.
  std::size_t damagedAt = 0;
  bool tooLong = false;  // the damage is a line past maxLine
  auto finish = [&] {
    if (damagedAt != 0 && tooLong) {
      logger::Warnf("skipping a stanza of dpkg status file %s at line %d: the line passes the read cap (%d bytes); "
                    "--max-read-file-size sets it",
                    path, damagedAt, maxLine);
    } else if (damagedAt != 0) {
      logger::Warnf("skipping a damaged stanza of dpkg status file %s at line %d", path, damagedAt);
    } else if (IsValidPackage(cur.Name, cur.Version)) {
      out.push_back(std::move(cur));
    }
    cur = Package();
    kernelMeta = false;
    damagedAt = 0;
    tooLong = false;
  };
  // A line is held whole, so it may not pass the read cap.
  LineReader reader = LineReader::Cutting(file, maxLine > 0 ? static_cast<std::size_t>(maxLine) : 0);
  std::string line;
  std::size_t lineNo = 0;
  for (;;) {
    auto more = reader.Next(line);
    RETURN_IF_ERROR(more);
    if (!*more) break;
    ++lineNo;
    if (reader.Cut()) {
      if (damagedAt == 0) {
        damagedAt = lineNo;
        tooLong = true;
      }
      continue;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) {
      finish();
      continue;
    }
    if (damagedAt != 0) continue;
    // Every line is a field ("Key: value", "Key:") or a continuation.
    const bool continuation = line.front() == ' ' || line.front() == '\t';
    if (line.find('\0') != std::string::npos || (!continuation && line.find(':') == std::string::npos)) {
      damagedAt = lineNo;
      continue;
    }
    auto sep = line.find(": ");
    if (sep == std::string::npos) continue;
    std::string_view key(line.data(), sep);
    std::string value = line.substr(sep + 2);
    if (key == "Package") {
      cur.Name = value;
      kernelMeta = RE2::PartialMatch(value, kernelMetaPattern());
    } else if (key == "Status") {
      cur.Status = value;
    } else if (key == "Source") {
      std::tie(cur.Source, cur.SourceEpoch, cur.SourceVersion) = processSourceField(value);
    } else if (key == "Version") {
      std::tie(cur.Epoch, cur.Version) = splitVersion(value);
    } else if (key == "Architecture") {
      cur.CpuArch = value;
    } else if (key == "Depends") {
      if (kernelMeta) cur.Depends = extractKernelImageDep(value);
    }
  }
  finish();
  return out;
}

}  // namespace kestrix::analyzers::packageCollectors::os::dpkgcollector
