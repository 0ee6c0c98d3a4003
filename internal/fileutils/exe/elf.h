#pragma once
// ELF reader (32 and 64 bit, both byte orders): file header, section headers
// with names, and program headers. Every offset and size is bounded by the
// file; section contents are read on demand.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/fileutils/exe/io.h"

namespace kestrix::fileutils::exe {

inline constexpr std::uint32_t kSHT_NOBITS = 8;
inline constexpr std::uint32_t kPT_LOAD = 1;

struct ElfSection {
  std::string Name;
  std::uint32_t Type = 0;
  std::uint64_t Flags = 0;
  std::uint64_t Addr = 0;
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
  std::uint32_t Link = 0;
  std::uint32_t Info = 0;
  std::uint64_t Addralign = 0;
  std::uint64_t Entsize = 0;
};

struct ElfProg {
  std::uint32_t Type = 0;
  std::uint32_t Flags = 0;
  std::uint64_t Off = 0;
  std::uint64_t Vaddr = 0;
  std::uint64_t Paddr = 0;
  std::uint64_t Filesz = 0;
  std::uint64_t Memsz = 0;
  std::uint64_t Align = 0;
};

class ElfFile {
 public:
  // Fails with a reason when the input is no well-formed ELF file.
  static Result<std::shared_ptr<ElfFile>> Parse(std::shared_ptr<SizedReaderAt> r);

  // First section of that exact name, or null.
  const ElfSection* Section(std::string_view name) const;
  // The section's bytes in the file (empty for a section without file data).
  std::unique_ptr<SectionReader> Open(const ElfSection& s) const;
  // The file bytes of a program header.
  std::unique_ptr<SectionReader> Open(const ElfProg& p) const;
  const std::shared_ptr<SizedReaderAt>& Reader() const { return r_; }

  bool Is64 = false;
  ByteOrder Order = ByteOrder::Little;
  std::uint8_t OSABI = 0;
  std::uint16_t Type = 0;
  std::uint16_t Machine = 0;
  std::uint64_t Entry = 0;
  std::vector<ElfSection> Sections;
  std::vector<ElfProg> Progs;

 private:
  std::shared_ptr<SizedReaderAt> r_;
};

}  // namespace kestrix::fileutils::exe
