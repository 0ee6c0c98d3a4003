#pragma once
// PE reader (PE32 and PE32+): COFF file header, optional header kind with its
// data directory entries, and the section table. A section's raw bytes are
// read through a positioned window (PointerToRawData, SizeOfRawData) that is
// bounded by the file.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/fileutils/exe/io.h"

namespace kestrix::fileutils::exe {

enum class OptionalHeaderKind { None, PE32, PE32Plus };

inline constexpr std::size_t kImageDirectoryEntryResource = 2;

struct DataDirectory {
  std::uint32_t VirtualAddress = 0;
  std::uint32_t Size = 0;
};

struct PeSection {
  std::string Name;
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t SizeOfRawData = 0;
  std::uint32_t PointerToRawData = 0;
  std::uint32_t PointerToRelocations = 0;
  std::uint32_t PointerToLineNumbers = 0;
  std::uint16_t NumberOfRelocations = 0;
  std::uint16_t NumberOfLineNumbers = 0;
  std::uint32_t Characteristics = 0;
};

class PeFile {
 public:
  static Result<std::shared_ptr<PeFile>> Parse(std::shared_ptr<SizedReaderAt> r);

  const PeSection* Section(std::string_view name) const;
  // The section's raw bytes in the file.
  std::unique_ptr<SectionReader> Open(const PeSection& s) const;
  // Entry i of the data directory; entries beyond the declared number read
  // as zero.
  DataDirectory Directory(std::size_t i) const;
  const std::shared_ptr<SizedReaderAt>& Reader() const { return r_; }

  std::uint16_t Machine = 0;
  std::uint16_t Characteristics = 0;
  std::uint32_t TimeDateStamp = 0;
  OptionalHeaderKind OptionalKind = OptionalHeaderKind::None;
  std::uint64_t ImageBase = 0;
  std::uint32_t AddressOfEntryPoint = 0;
  std::uint16_t Subsystem = 0;
  // As many entries as the optional header declares and holds (at most 16).
  std::vector<DataDirectory> DataDirectories;
  std::vector<PeSection> Sections;

 private:
  std::shared_ptr<SizedReaderAt> r_;
};

}  // namespace kestrix::fileutils::exe
