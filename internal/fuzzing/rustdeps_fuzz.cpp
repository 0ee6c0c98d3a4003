// libFuzzer target: any bytes as an executable with a Rust dependency list,
// and as the compressed list alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/rustdeps/rustdeps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrix;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)rustdeps::ReadDependencyList(std::make_shared<BytesReaderAt>(bytes));
  auto crates = rustdeps::DecodeDependencyList(bytes);
  if (crates.ok() && crates->size() > rustdeps::kMaxListSize) __builtin_trap();
  return 0;
}
