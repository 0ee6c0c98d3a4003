#pragma once
// The dependency list of Rust executables built with cargo-auditable: a
// section (".dep-v0"; ELF also ".rust-deps-v0", Mach-O also "rust-deps-v0")
// of zlib-compressed JSON whose "packages" array names every crate.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/reader.h"
#include "internal/common/result.h"

namespace kestrix::rustdeps {

struct Crate {
  std::string Name;
  std::string Version;
  bool operator==(const Crate&) const = default;
};

// Larger decompressed lists are refused: a real one is a few hundred KiB.
inline constexpr std::size_t kMaxListSize = 8 << 20;

// The crates of an executable (ELF, PE, Mach-O), in list order.
Result<std::vector<Crate>> ReadDependencyList(const std::shared_ptr<SizedReaderAt>& r);
// The crates of one section's compressed bytes.
Result<std::vector<Crate>> DecodeDependencyList(std::string_view compressed);

}  // namespace kestrix::rustdeps
