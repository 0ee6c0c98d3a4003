#pragma once
// A small, bounded reader of the PE headers: the optional header's kind
// with its data directories, and the section table.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "internal/windows/reader.h"

namespace kestrix::windows::persrc::rsrcparser {

enum class OptionalHeaderKind { None, PE32, PE32Plus, Unknown };

struct DataDirectory {
  std::uint32_t VirtualAddress = 0;
  std::uint32_t Size = 0;
};

struct SectionHeader {
  std::string Name;
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t SizeOfRawData = 0;
  std::uint32_t PointerToRawData = 0;
};

inline constexpr std::size_t kResourceDirectoryEntry = 2;

class PEFile {
 public:
  OptionalHeaderKind Kind = OptionalHeaderKind::None;
  std::uint32_t NumberOfRvaAndSizes = 0;
  // The directories the header declares and holds (at most 16).
  std::vector<DataDirectory> DataDirectories;
  std::vector<SectionHeader> Sections;

  // A zero entry beyond the declared ones.
  DataDirectory Directory(std::size_t i) const { return i < DataDirectories.size() ? DataDirectories[i] : DataDirectory{}; }
  // Positioned reads over a section's raw bytes in the file.
  std::unique_ptr<SectionReader> SectionData(const SectionHeader& s, ReaderAt& file) const {
    return std::make_unique<SectionReader>(&file, s.PointerToRawData, s.SizeOfRawData);
  }
};

Result<PEFile> ParsePEFile(ReaderAt& r);

}  // namespace kestrix::windows::persrc::rsrcparser
