// libFuzzer target: any bytes as a Dockerfile. The reader must never crash
// or hang, and what it gives must hold together: lines in order, within the
// file, each instruction named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/dockerfile/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Larger files are never handed to the reader.
  if (size >= 128000) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kestrix::dockerfile::Parse(text);
  if (!parsed.ok()) return 0;
  int previous = 0;
  for (const auto& ins : *parsed) {
    if (ins.Keyword.empty() || ins.StartLine <= previous || ins.EndLine < ins.StartLine ||
        ins.EndLine > static_cast<int>(size) + 1) {
      std::abort();
    }
    previous = ins.EndLine;
  }
  return 0;
}
