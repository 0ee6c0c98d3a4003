// libFuzzer target: any bytes as an executable with Go build information,
// and as the module text alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/gobuildinfo/gobuildinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)gobuildinfo::LoadBuildInfo(std::make_shared<BytesReaderAt>(bytes));
  (void)gobuildinfo::ParseModInfo(bytes);
  (void)gobuildinfo::Unquote(bytes);
  return 0;
}
