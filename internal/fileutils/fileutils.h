#pragma once
// Executable section search: one view over ELF, PE and Mach-O files, and
// three searches that stream their input in fixed-size chunks so large files
// are never read whole.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/reader.h"
#include "internal/common/result.h"
#include "internal/fileutils/exe/elf.h"
#include "internal/fileutils/exe/io.h"
#include "internal/fileutils/exe/macho.h"
#include "internal/fileutils/exe/pe.h"

namespace kestrix::fileutils {


inline constexpr std::size_t kChunkSize = 131072;
inline constexpr std::size_t kChunkOverlap = 1024;

class Section {
 public:
  virtual ~Section() = default;
  // A fresh stream over the section's contents, positioned at its start.
  virtual std::unique_ptr<SectionReader> Open() = 0;
};

class ExeFile {
 public:
  virtual ~ExeFile() = default;
  // The first section, in file order, whose name equals name exactly; null
  // when there is none.
  virtual std::shared_ptr<fileutils::Section> Section(std::string_view name) const = 0;
};

struct ELFFile : ExeFile {
  explicit ELFFile(std::shared_ptr<exe::ElfFile> f) : file(std::move(f)) {}
  std::shared_ptr<fileutils::Section> Section(std::string_view name) const override;
  std::shared_ptr<exe::ElfFile> file;
};

struct PEFile : ExeFile {
  explicit PEFile(std::shared_ptr<exe::PeFile> f) : file(std::move(f)) {}
  std::shared_ptr<fileutils::Section> Section(std::string_view name) const override;
  std::shared_ptr<exe::PeFile> file;
};

struct MachOFile : ExeFile {
  explicit MachOFile(std::shared_ptr<exe::MachOFile> f) : file(std::move(f)) {}
  std::shared_ptr<fileutils::Section> Section(std::string_view name) const override;
  std::shared_ptr<exe::MachOFile> file;
};

// ELF, then PE, then Mach-O, then universal Mach-O (its first architecture);
// "unsupported binary type" when none reads.
Result<std::shared_ptr<ExeFile>> NewExeUtil(std::shared_ptr<SizedReaderAt> r);

// ".rodata" (ELF), ".rdata" (PE), "__cstring" (Mach-O).
Result<std::string> DefaultSectionName(const ExeFile& f);

// The first match in the default constant-data section, or none.
Result<std::optional<std::string>> SearchDefaultConstantVariableSection(const ExeFile& f, const RE2& re);
// The first match in the named section, or none; "section %v not found".
Result<std::optional<std::string>> SearchSection(const ExeFile& f, std::string_view name, const RE2& re);
// Asked as the list of captures grows (its length, the bytes it holds); an
// error stops the search and is its result.
using SubmatchBound = std::function<Error(std::size_t count, std::size_t bytes)>;
// The distinct first-group captures in the named section, in order of first
// sight; "section %v not found".
Result<std::vector<std::string>> FindAllSubmatchesInSection(const ExeFile& f, std::string_view name, const RE2& re,
                                                            const SubmatchBound& bound = {});

// The first match, searching 128 KiB windows that overlap by 1 KiB.
Result<std::optional<std::string>> FindMatch(ReadSeeker& r, const RE2& re);
// The distinct first-group captures over the whole input, in order of first
// sight; 1 KiB is carried between chunks.
Result<std::vector<std::string>> FindAllSubmatches(Reader& r, const RE2& re, const SubmatchBound& bound = {});
// One flag per byte string: does it occur in the stream (searched from its
// start)? Stops reading once every string was found.
Result<std::vector<bool>> ContainsMultipleBytes(ReadSeeker& r, const std::vector<std::string>& patterns);
// Sees each piece the search reads, in file order, with its offset (a
// skipped hole shows as a gap); gives whether it wants the rest of the file
// once the search needs no more.
using ChunkVisitor = std::function<bool(std::string_view bytes, std::int64_t offset)>;
// The same search, showing what it reads to visit.
Result<std::vector<bool>> ContainsMultipleBytes(ReadSeeker& r, const std::vector<std::string>& patterns,
                                                const ChunkVisitor& visit);

}  // namespace kestrix::fileutils
