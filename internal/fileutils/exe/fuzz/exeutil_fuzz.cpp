// libFuzzer target: format detection and the chunked searches over whatever
// section the detected reader yields.
#include <cstddef>
#include <cstdint>

#include "internal/fileutils/fileutils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix::fileutils;
  // The empty second alternative matches anywhere, so the searches also meet empty matches.
  static const RE2 re("(?s)v([0-9]+\\.[0-9]+)|()");
  auto r = std::make_shared<kestrix::BytesReaderAt>(std::string(reinterpret_cast<const char*>(data), size));
  auto f = NewExeUtil(r);
  if (!f.ok()) return 0;
  auto name = DefaultSectionName(*f.value());
  // Whatever NewExeUtil accepts must have a default section name, so an error here counts as a
  // crash.
  if (!name.ok()) __builtin_trap();
  (void)SearchSection(*f.value(), name.value(), re);
  (void)FindAllSubmatchesInSection(*f.value(), name.value(), re);
  // The section itself may be absent from the input.
  if (auto s = f.value()->Section(name.value())) {
    auto rd = s->Open();
    (void)ContainsMultipleBytes(*rd, {"v1", "", "\x7f" "ELF"});
  }
  return 0;
}
