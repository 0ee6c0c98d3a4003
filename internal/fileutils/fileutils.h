#pragma once
// Executable section search: one view over ELF, PE and Mach-O files, and
// three searches that stream their input in fixed-size chunks so large files
// are never read whole.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/result.h"
#include "internal/fileutils/exe/elf.h"
#include "internal/fileutils/exe/io.h"
#include "internal/fileutils/exe/macho.h"
#include "internal/fileutils/exe/pe.h"

namespace kestrix::fileutils {

using exe::Reader;
using exe::ReaderAt;
using exe::ReadSeeker;
using exe::SectionReader;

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
Result<std::shared_ptr<ExeFile>> NewExeUtil(std::shared_ptr<ReaderAt> r);

// ".rodata" (ELF), ".rdata" (PE), "__cstring" (Mach-O).
Result<std::string> DefaultSectionName(const ExeFile& f);

// The first match in the default constant-data section, or none.
Result<std::optional<std::string>> SearchDefaultConstantVariableSection(const ExeFile& f, const RE2& re);
// The first match in the named section, or none; "section %v not found".
Result<std::optional<std::string>> SearchSection(const ExeFile& f, std::string_view name, const RE2& re);
// The distinct first-group captures in the named section, in order of first
// sight; "section %v not found".
Result<std::vector<std::string>> FindAllSubmatchesInSection(const ExeFile& f, std::string_view name, const RE2& re);

// The first match, searching 128 KiB windows that overlap by 1 KiB.
Result<std::optional<std::string>> FindMatch(ReadSeeker& r, const RE2& re);
// The distinct first-group captures over the whole input, in order of first
// sight; 1 KiB is carried between chunks.
Result<std::vector<std::string>> FindAllSubmatches(Reader& r, const RE2& re);
// One flag per byte string: does it occur in the stream (searched from its
// start)? Stops reading once every string was found.
Result<std::vector<bool>> ContainsMultipleBytes(ReadSeeker& r, const std::vector<std::string>& patterns);

// Adapters for file types with the same Read/ReadAt/Seek operations (such as
// the artifacts' File), so the searches and readers take them directly.
template <class F>
class ReaderAtOf final : public ReaderAt {
 public:
  ReaderAtOf(std::shared_ptr<F> f, std::int64_t size) : f_(std::move(f)), size_(size) {}
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t offset) override {
    if (offset >= size_) return std::size_t{0};
    if (static_cast<std::uint64_t>(size_ - offset) < n) n = static_cast<std::size_t>(size_ - offset);
    return f_->ReadAt(buf, n, offset);
  }
  std::int64_t Size() const override { return size_; }

 private:
  std::shared_ptr<F> f_;
  std::int64_t size_;
};

template <class F>
class ReadSeekerOf final : public ReadSeeker {
 public:
  explicit ReadSeekerOf(F& f) : f_(f) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override { return f_.Read(buf, n); }
  Result<std::int64_t> Seek(std::int64_t offset, int whence) override { return f_.Seek(offset, whence); }

 private:
  F& f_;
};

}  // namespace kestrix::fileutils
