#pragma once
// Mach-O reader: thin 32/64-bit images in either byte order (header,
// segments and their sections) and universal files (the architecture table,
// with the image of the first architecture parsed).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/fileutils/exe/io.h"

namespace kestrix::fileutils::exe {

inline constexpr std::uint32_t kMachOMagic32 = 0xfeedface;
inline constexpr std::uint32_t kMachOMagic64 = 0xfeedfacf;
inline constexpr std::uint32_t kMachOFatMagic = 0xcafebabe;
inline constexpr std::uint32_t kMachOFatMagic64 = 0xcafebabf;

struct MachOSegment {
  std::string Name;
  std::uint64_t Addr = 0;
  std::uint64_t Memsz = 0;
  std::uint64_t Offset = 0;
  std::uint64_t Filesz = 0;
  std::uint32_t Maxprot = 0;
  std::uint32_t Prot = 0;
  std::uint32_t Nsect = 0;
  std::uint32_t Flag = 0;
};

struct MachOSection {
  std::string Name;  // e.g. "__cstring"
  std::string Seg;   // e.g. "__TEXT"
  std::uint64_t Addr = 0;
  std::uint64_t Size = 0;
  std::uint32_t Offset = 0;
  std::uint32_t Align = 0;
  std::uint32_t Flags = 0;
};

class MachOFile {
 public:
  // A thin image at the start of r.
  static Result<std::shared_ptr<MachOFile>> Parse(std::shared_ptr<SizedReaderAt> r);

  const MachOSection* Section(std::string_view name) const;
  // The section's bytes in the image (empty for zero-fill sections).
  std::unique_ptr<SectionReader> Open(const MachOSection& s) const;
  std::unique_ptr<SectionReader> Open(const MachOSegment& s) const;
  const std::shared_ptr<SizedReaderAt>& Reader() const { return r_; }

  bool Is64 = false;
  ByteOrder Order = ByteOrder::Little;
  std::uint32_t Cpu = 0;
  std::uint32_t SubCpu = 0;
  std::uint32_t Type = 0;
  std::uint32_t Flags = 0;
  std::vector<MachOSegment> Segments;
  std::vector<MachOSection> Sections;

 private:
  std::shared_ptr<SizedReaderAt> r_;
};

struct FatArch {
  std::uint32_t Cpu = 0;
  std::uint32_t SubCpu = 0;
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
  std::uint32_t Align = 0;
};

class FatFile {
 public:
  // Fails unless r holds a universal file whose first architecture is a
  // well-formed thin image.
  static Result<std::shared_ptr<FatFile>> Parse(std::shared_ptr<SizedReaderAt> r);

  std::vector<FatArch> Arches;
  std::shared_ptr<MachOFile> First;
};

}  // namespace kestrix::fileutils::exe
