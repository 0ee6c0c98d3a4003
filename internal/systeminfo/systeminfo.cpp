#include "internal/systeminfo/systeminfo.h"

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

}  // namespace kestrix::systeminfo
