// libFuzzer target: any bytes as a PE file, and as a version block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/windows/persrc/persrc.h"
#include "internal/windows/persrc/rsrcparser/rsrcparser.h"

// Feeds arbitrary bytes to the resource parser and the version block parser and drops values and
// errors alike, so only a crash, a hang or a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix::windows;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  kestrix::ViewReaderAt r(bytes);
  (void)persrc::ParseVersionInfoFromBinary(r);
  auto p = persrc::rsrcparser::NewResourceDirectoryParser(r);
  if (p.ok()) {
    auto list = (*p)->ListResources();
    if (list.ok()) {
      // Reading back at most 64 paths bounds the work per input.
      for (std::size_t i = 0; i < list->size() && i < 64; ++i) (void)(*p)->GetResource((*list)[i]);
    }
  }
  (void)persrc::versioninfo::ParseVersionInfo(bytes);
  return 0;
}
