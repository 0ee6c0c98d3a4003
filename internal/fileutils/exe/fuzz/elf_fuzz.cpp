// libFuzzer target: the ELF reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "internal/fileutils/exe/elf.h"
#include "internal/fileutils/exe/fuzz/drain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix::fileutils::exe;
  // The explicit size keeps NUL bytes inside the input.
  auto r = std::make_shared<kestrix::BytesReaderAt>(std::string(reinterpret_cast<const char*>(data), size));
  auto f = ElfFile::Parse(r);
  // A refused input is a normal outcome; accepted ones must give windows inside the input, or
  // Drain traps.
  if (!f.ok()) return 0;
  for (const auto& s : f.value()->Sections) fuzz::Drain(*f.value()->Open(s), size);
  for (const auto& p : f.value()->Progs) fuzz::Drain(*f.value()->Open(p), size);
  return 0;
}
