// libFuzzer target: the PE reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "internal/fileutils/exe/fuzz/drain.h"
#include "internal/fileutils/exe/pe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix::fileutils::exe;
  auto r = std::make_shared<kestrix::BytesReaderAt>(std::string(reinterpret_cast<const char*>(data), size));
  auto f = PeFile::Parse(r);
  // Past this point the parser has accepted the input, so its section windows must lie inside it.
  if (!f.ok()) return 0;
  for (const auto& s : f.value()->Sections) fuzz::Drain(*f.value()->Open(s), size);
  // PE defines 16 data directories, so the last two indexes ask for ones beyond the table.
  for (std::size_t i = 0; i < 18; ++i) (void)f.value()->Directory(i);
  return 0;
}
