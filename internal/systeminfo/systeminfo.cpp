/*
 * Supplies the all-unknown starting record and the default bounded read, which the view adapter
 * uses when its view has no capped read.
 */
#include "internal/systeminfo/systeminfo.h"

#include "internal/logger/logger.h"

namespace kestrix::systeminfo {

std::shared_ptr<DefaultSystemInfo> NewDefaultSystemInfo() {
  auto rec = std::make_shared<systemInfo>();
  for (std::string* f : {&rec->osName, &rec->osVersion, &rec->osCodename, &rec->osID, &rec->kernel,
                         &rec->kernelVersion, &rec->arch, &rec->hostname, &rec->platform}) {
    *f = "unknown";
  }
  return std::make_shared<DefaultSystemInfo>(rec);
}

std::shared_ptr<SystemInfo> InitNopSystemInfo() { return NewDefaultSystemInfo(); }

Result<std::string> sysInfoFS::ReadSmallFile(const std::string& path) {
  auto content = ReadFile(path);
  // The size is known only after the whole read; exactly 1048576 bytes still passes.
  if (content.ok() && static_cast<std::int64_t>(content->size()) > kMaxIdentificationFileBytes) {
    logger::Warnf("skipping %s: it holds more than %d bytes, more than a release file does", path,
                  kMaxIdentificationFileBytes);
    // Success with empty text: shellVarParser::parse turns it into the not-found error.
    return std::string();
  }
  return content;
}

}  // namespace kestrix::systeminfo
