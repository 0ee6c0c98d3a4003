/*
 * Turns an announced apk database into findings: Parse reads the file through the event's target,
 * splits it into records and groups them by origin, and NewPackageCollector ties Parse to kTopic.
 */
#include "internal/analyzers/packageCollectors/os/alpineCollector/alpineCollector.h"

namespace kestrix::analyzers::packageCollectors::os::alpineCollector {

Result<Findings> Parse(const Event& ev, const std::string& path) {
  ASSIGN_OR_RETURN(std::string text, ev.Target.ReadFile(path));
  ASSIGN_OR_RETURN(apkDatabase db, getAPKPackages(text, path));
  auto grouped = buildSourcePackageList(db.packages);
  // The groups hold copies of the records, so db.owned can be moved away here.
  return FindingsOf(ev.Generator(path, std::move(db.owned)), grouped, Keep::Valid);
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  // The scanner announces one database; without it there is nothing more to do.
  return NewCollector("alpine-apk", kTopic,
                      {.Warn = "failed to read apk database %s: %v", .MissingAtDebug = true, .StopAtFirst = true},
                      Parse);
}

}  // namespace kestrix::analyzers::packageCollectors::os::alpineCollector
