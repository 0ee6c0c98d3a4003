// libFuzzer target: header blob import and record decoding on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/rpmdb/headerblob.h"
#include "internal/rpmdb/packageinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix::rpmdb;
  std::string_view blob(reinterpret_cast<const char*>(data), size);
  auto entries = headerImport(blob);
  if (!entries.ok()) return 0;
  auto pkg = getNEVRA(*entries);
  if (pkg.ok()) (void)pkg->InstalledFileNames();
  return 0;
}
