// libFuzzer target: any bytes as an apk installed database. The reader must
// never crash or hang; every kept package has a name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/analyzers/packageCollectors/os/alpineCollector/apkpackage.h"
#include "internal/logger/logger.h"

namespace {
using namespace kestrix;
struct quiet : logiface::Logger {
  void Debug(const FmtArgs&, const logiface::Caller&) override {}
  void Error(const FmtArgs&, const logiface::Caller&) override {}
  void Info(const FmtArgs&, const logiface::Caller&) override {}
  void Warn(const FmtArgs&, const logiface::Caller&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    logger::SetLogger(std::make_shared<quiet>());
    return true;
  }();
  (void)once;
  using namespace analyzers::packageCollectors::os::alpineCollector;
  auto db = getAPKPackages(std::string_view(reinterpret_cast<const char*>(data), size), "/lib/apk/db/installed");
  if (!db.ok()) return 0;
  for (const auto& p : db->packages) {
    if (p.GetName().empty()) __builtin_trap();
  }
  (void)buildSourcePackageList(db->packages);
  return 0;
}
