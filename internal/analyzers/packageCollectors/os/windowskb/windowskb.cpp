/*
 * Turns the names of a Windows target's servicing package keys into one finding per KB number.
 * Prepare opens the registry and keeps the accessor; Parse lists the subkeys through it, groups
 * them by KB number and attaches each key path as a property. Prepare therefore has to succeed
 * before Parse can find anything.
 */
#include "internal/analyzers/packageCollectors/os/windowskb/windowskb.h"

#include <re2/re2.h>

#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"
#include "internal/windows/fsview.h"

namespace kestrix::analyzers::packageCollectors::os::windowskb {

namespace {

const RE2& kbPattern() {
  // Matches anywhere in a name, case-sensitively, and takes all the digits that follow:
  // "Package_for_KB5034441~x" gives "KB5034441", "KB12345" is one digit short.
  static const RE2 re(R"((KB\d{6,}))");
  return re;
}

}  // namespace

std::map<std::string, std::vector<std::string>> collectKBFromRegistryKeyNames(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> kbs;
  for (const auto& name : names) {
    std::string kb;
    if (!RE2::PartialMatch(name, kbPattern(), &kb)) continue;
    kbs[kb].push_back(kPackagesKey + name);
  }
  return kbs;
}

PackageCollector::PackageCollector()
    : Collector("windows-kb", kTopic, {.Warn = "Error getting key name list: %v"}, Reads::TheEvent) {}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return std::make_shared<PackageCollector>(); }

bool PackageCollector::Prepare(artifacts::Artifact& a) {
  auto cfg = a.GetConfig();
  config::Config none;
  auto reg = windows::registry::NewRegistryAccessor(windows::ViewOf(a), cfg ? *cfg : none, a.GetPlatform());
  if (!reg.ok()) {
    // An unreadable hive costs this collector its findings, not the scan.
    logger::Warn("failed to access windows registry: ", reg.error());
    return false;
  }
  registryAccessor = std::move(*reg);
  return true;
}

Result<std::vector<std::string>> PackageCollector::getSubKeys() {
  auto key = registryAccessor->OpenKey(kPackagesKey);
  if (!key.ok()) return Error::Wrap("error opening registry key: " + key.error().Message(), key.error());
  // The names are fetched before the key is closed, and it is closed before the result is checked,
  // so a failed listing closes it too.
  auto names = (*key)->GetAllSubKeyNames();
  (*key)->Close();
  if (!names.ok()) return Error::Wrap("error read subkey: " + names.error().Message(), names.error());
  return names;
}

Result<Findings> PackageCollector::Parse(const Event& ev, const std::string&) {
  // Without an accessor from Prepare the result is empty, not an error.
  if (!registryAccessor) return Findings{};
  ASSIGN_OR_RETURN(std::vector<std::string> names, getSubKeys());
  Findings out;
  // The map is ordered, so findings come out sorted by KB text.
  for (const auto& [kb, keys] : collectKBFromRegistryKeyNames(names)) {
    auto f = findingFactory::NewPackageFinding(kb, "data");
    PropertyList props;
    for (const auto& k : keys) props.push_back({kRegistryKeyProperty, k});
    f->AppendComponentProperty(props);
    f->AppendSourceAnalyzerProperties(ev.ScannerName, ev.CollectorName);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace kestrix::analyzers::packageCollectors::os::windowskb
