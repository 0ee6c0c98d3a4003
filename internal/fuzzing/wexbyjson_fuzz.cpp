// libFuzzer target: any bytes through the cloud client stack's JSON reader,
// as one document and as a stream of values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wexby/encoding/json/decoder.h"
#include "wexby/io/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = wexby::encoding::json;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)json::Parse(text);
  wexby::io::BytesReader r(text);
  json::Decoder d(r);
  // Each value takes at least one byte.
  for (std::size_t i = 0; i <= size; ++i) {
    if (!d.Decode().ok()) break;
  }
  return 0;
}
