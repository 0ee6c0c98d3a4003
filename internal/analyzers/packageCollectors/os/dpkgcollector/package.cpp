#include "internal/analyzers/packageCollectors/os/dpkgcollector/package.h"

#include <re2/re2.h>

#include <optional>
#include <set>
#include <unordered_map>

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

namespace {

bool blankOnly(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// The slot of a record in dpkg's database: its name and architecture.
std::string slotKey(const std::string& name, const std::string& arch) { return name + '\0' + arch; }

// A package whose files dpkg counts as present in any form: every state but
// "not-installed" (an instance, in dpkg's words).
bool isInstance(const Package& p) {
  auto third = p.Status.rfind(' ');
  return p.Status.empty() || p.Status.compare(third == std::string::npos ? 0 : third + 1, std::string::npos,
                                              "not-installed") != 0;
}

}  // namespace

Result<std::vector<Package>> parseStanzas(artifacts::File& file, const std::string& path, std::int64_t maxLine) {
  std::vector<Package> out;
  Package cur;
  bool kernelMeta = false;
  bool sawPackage = false;
  std::size_t stanzaAt = 0;  // the stanza's first line
  // The first line of the stanza that was found damaged; 0 while intact.
  std::size_t damagedAt = 0;
  bool tooLong = false;      // the damage is a line past maxLine
  std::size_t tornAt = 0;    // a second Package field at this line ended the stanza
  std::size_t repeatedAt = 0;  // a field given twice (a torn line run into the next stanza)
  std::set<std::string> fields;  // the stanza's field names, in lower case as dpkg compares them
  auto finish = [&] {
    if (tornAt != 0) {
      logger::Warnf("skipping a torn stanza of dpkg status file %s at line %d: line %d starts another package",
                    path, stanzaAt, tornAt);
    } else if (repeatedAt != 0) {
      logger::Warnf("skipping a damaged stanza of dpkg status file %s at line %d: line %d repeats a field", path,
                    stanzaAt, repeatedAt);
    } else if (damagedAt != 0 && tooLong) {
      logger::Warnf("skipping a stanza of dpkg status file %s at line %d: the line passes the read cap (%d bytes); "
                    "--max-read-file-size sets it",
                    path, damagedAt, maxLine);
    } else if (damagedAt != 0) {
      logger::Warnf("skipping a damaged stanza of dpkg status file %s at line %d", path, damagedAt);
    } else if (sawPackage) {
      cur.line = stanzaAt;
      out.push_back(std::move(cur));
    }
    cur = Package();
    kernelMeta = false;
    sawPackage = false;
    stanzaAt = 0;
    damagedAt = 0;
    tooLong = false;
    tornAt = 0;
    repeatedAt = 0;
    fields.clear();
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
      if (stanzaAt == 0) stanzaAt = lineNo;
      if (damagedAt == 0) {
        damagedAt = lineNo;
        tooLong = true;
      }
      continue;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A byte-order mark some editors write before the first field.
    if (lineNo == 1) line.erase(0, line.size() - WithoutByteOrderMark(line).size());
    // A line of nothing but blanks ends a stanza as an empty one does.
    if (blankOnly(line)) {
      finish();
      continue;
    }
    const bool continuation = line.front() == ' ' || line.front() == '\t';
    auto sep = line.find(": ");
    std::string_view key = sep == std::string::npos ? std::string_view() : std::string_view(line.data(), sep);
    // A Package field in a stanza that has one (or is damaged) starts the
    // next package: the stanza before it was cut short and costs only itself.
    if (key == "Package" && (sawPackage || damagedAt != 0)) {
      if (damagedAt == 0) tornAt = lineNo;
      finish();
    }
    if (stanzaAt == 0) stanzaAt = lineNo;
    if (damagedAt != 0) continue;
    // Every line is a field ("Key: value", "Key:") or a continuation.
    if (line.find('\0') != std::string::npos || (!continuation && line.find(':') == std::string::npos)) {
      damagedAt = lineNo;
      continue;
    }
    if (continuation) continue;
    // dpkg refuses a stanza that gives a field twice: the tail of the next
    // stanza run onto a torn line would otherwise overwrite this package.
    if (!fields.insert(strutils::ToLower(line.substr(0, line.find(':')))).second) {
      damagedAt = repeatedAt = lineNo;
      continue;
    }
    if (sep == std::string::npos) continue;
    std::string value = line.substr(sep + 2);
    if (key == "Package") {
      cur.Name = value;
      sawPackage = true;
      kernelMeta = RE2::PartialMatch(value, kernelMetaPattern());
    } else if (key == "Status") {
      cur.Status = value;
    } else if (key == "Source") {
      std::tie(cur.Source, cur.SourceEpoch, cur.SourceVersion) = processSourceField(value);
    } else if (key == "Version") {
      std::tie(cur.Epoch, cur.Version) = splitVersion(value);
    } else if (key == "Architecture") {
      cur.CpuArch = value;
    } else if (key == "Multi-Arch") {
      cur.MultiArch = value;
    } else if (key == "Depends") {
      if (kernelMeta) cur.Depends = extractKernelImageDep(value);
    }
  }
  finish();
  return out;
}

void applyStanzas(std::vector<Package>& db, std::vector<Package> stanzas, bool journal, const std::string& path) {
  std::unordered_map<std::string, std::size_t> bySlot;
  std::unordered_map<std::string, std::vector<std::size_t>> byName;
  for (std::size_t i = 0; i < db.size(); ++i) {
    bySlot[slotKey(db[i].Name, db[i].CpuArch)] = i;
    byName[db[i].Name].push_back(i);
  }
  for (auto& rec : stanzas) {
    std::optional<std::size_t> at;
    if (journal && rec.MultiArch != "same") {
      // dpkg gives a package that is not Multi-Arch: same the slot of its
      // one installed instance, whatever its architecture (a cross-grade).
      std::optional<std::size_t> only;
      int instances = 0;
      if (auto it = byName.find(rec.Name); it != byName.end()) {
        for (std::size_t i : it->second) {
          if (isInstance(db[i])) {
            ++instances;
            only = i;
          }
        }
      }
      if (instances == 1) at = only;
    }
    if (!at) {
      if (auto it = bySlot.find(slotKey(rec.Name, rec.CpuArch)); it != bySlot.end()) at = it->second;
    }
    if (at) {
      Package& old = db[*at];
      if (!journal) {
        logger::Warnf("dpkg status file %s repeats package %s (architecture %q) at line %d, first at line %d; "
                      "the later stanza is kept",
                      path, rec.Name, rec.CpuArch, rec.line, old.line);
      }
      if (old.CpuArch != rec.CpuArch) {
        bySlot.erase(slotKey(old.Name, old.CpuArch));
        bySlot[slotKey(rec.Name, rec.CpuArch)] = *at;
      }
      old = std::move(rec);
      continue;
    }
    bySlot[slotKey(rec.Name, rec.CpuArch)] = db.size();
    byName[rec.Name].push_back(db.size());
    db.push_back(std::move(rec));
  }
}

std::vector<Package> validRecords(std::vector<Package> records) {
  std::vector<Package> out;
  out.reserve(records.size());
  for (auto& r : records) {
    if (IsValidPackage(r.Name, r.Version)) out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<Package>> parseDPKGStatus(artifacts::File& file, const std::string& path, std::int64_t maxLine) {
  ASSIGN_OR_RETURN(std::vector<Package> stanzas, parseStanzas(file, path, maxLine));
  std::vector<Package> db;
  applyStanzas(db, std::move(stanzas), /*journal=*/false, path);
  return validRecords(std::move(db));
}

}  // namespace kestrix::analyzers::packageCollectors::os::dpkgcollector
