#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::binaries {

inline constexpr const char* kRustTopic = "EventNameFoundRustBinary";
inline constexpr const char* kGoTopic = "EventNameFoundGoBinary";

// Finds compiled Rust and Go executables and libraries by their embedded markers.
class FileScanner : public filescanners::FileScannerBase {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description);
  void ScanFiles(const Context& ctx, const PropertyList& props) override;

 private:
  // What Stat tells of a candidate; none for a path that is none.
  std::optional<FileInfo> isPossibleBinary(std::string_view path) const;
  // A regular file with an execute bit (any regular file when anyMode).
  std::optional<FileInfo> hasExecutableBit(const std::string& path, bool anyMode = false) const;
  // Sets the two flags for one candidate; info is what Stat told of it.
  void checkBinary(const std::string& path, const std::optional<FileInfo>& info, bool& isRust, bool& isGo) const;
};

bool isSharedLibrary(std::string_view baseName);
// Whether the first bytes of a file hold the note Go's linker puts near the
// start of every ELF executable (owner "Go", type 4: the build ID).
bool hasGoBuildNote(std::string_view head);
// True for ELF, PE, Mach-O and universal Mach-O magic in the first four bytes.
bool isExecutableMagic(const unsigned char head[4]);

// One flag per pattern: whether it occurs anywhere in the file. Reads from
// offset 0 in chunks, keeping enough of the previous chunk that a pattern
// spanning two chunks is found; stops once every pattern has been seen.
Result<std::vector<bool>> ContainsMultipleBytes(artifacts::File& file, const std::vector<std::string>& patterns);

}  // namespace kestrix::analyzers::filescanners::binaries
