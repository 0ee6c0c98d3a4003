// libFuzzer target: the thin and universal Mach-O readers on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "internal/fileutils/exe/fuzz/drain.h"
#include "internal/fileutils/exe/macho.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix::fileutils::exe;
  auto r = std::make_shared<kestrix::BytesReaderAt>(std::string(reinterpret_cast<const char*>(data), size));
  // The same bound serves both lists, as sections and segments are windows on the one input.
  auto drainAll = [size](const MachOFile& f) {
    for (const auto& s : f.Sections) fuzz::Drain(*f.Open(s), size);
    for (const auto& s : f.Segments) fuzz::Drain(*f.Open(s), size);
  };
  if (auto f = MachOFile::Parse(r); f.ok()) drainAll(*f.value());
  // Tried whatever the thin reader said, so each input reaches both parsers. Only the first
  // contained image is drained.
  if (auto f = FatFile::Parse(r); f.ok()) drainAll(*f.value()->First);
  return 0;
}
