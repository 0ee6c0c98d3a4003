/*
 * Turns the headers of an ELF file into section and program tables and opens byte windows on their
 * contents. Parse goes from the identification bytes to the file header, then the program headers,
 * the section headers and last the section names, which need the complete section table. Counts
 * and offsets come from the input, so each table is checked against the file size and a fixed
 * limit before memory is reserved for it. The decoders rely on their caller for enough bytes. Open
 * works from the stored offsets and reads nothing while parsing.
 */
#include "internal/fileutils/exe/elf.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "internal/common/format.h"

namespace kestrix::fileutils::exe {

namespace {

// Upper limits on what a header can make Parse allocate, whatever the file size would allow.
constexpr std::uint64_t kMaxSections = 1u << 20;
constexpr std::uint64_t kMaxProgs = 1u << 16;
constexpr std::uint64_t kMaxStrtab = 64u << 20;

// offset + count * entsize lies inside a file of the given size.
bool tableFits(std::uint64_t offset, std::uint64_t count, std::uint64_t entsize, std::int64_t size) {
  // Dividing the remaining bytes avoids the overflow that count * entsize could have. With offset
  // 64, entsize 56 and size 200, 136 / 56 gives 2, so a count of 3 is refused. An offset equal to
  // the size passes, but then only with no entries or an entsize of 0.
  auto fsize = static_cast<std::uint64_t>(size);
  if (offset > fsize) return false;
  if (entsize != 0 && count > (fsize - offset) / entsize) return false;
  return true;
}

// The name is only an offset into the string table, which is not read yet, so it goes out
// separately. Needs 64 bytes at p for the 64-bit form and 40 for the other.
void decodeSection(const unsigned char* p, bool is64, ByteOrder bo, ElfSection& s, std::uint32_t& name) {
  name = U32(p, bo);
  s.Type = U32(p + 4, bo);
  if (is64) {
    s.Flags = U64(p + 8, bo);
    s.Addr = U64(p + 16, bo);
    s.Offset = U64(p + 24, bo);
    s.Size = U64(p + 32, bo);
    s.Link = U32(p + 40, bo);
    s.Info = U32(p + 44, bo);
    s.Addralign = U64(p + 48, bo);
    s.Entsize = U64(p + 56, bo);
  } else {
    s.Flags = U32(p + 8, bo);
    s.Addr = U32(p + 12, bo);
    s.Offset = U32(p + 16, bo);
    s.Size = U32(p + 20, bo);
    s.Link = U32(p + 24, bo);
    s.Info = U32(p + 28, bo);
    s.Addralign = U32(p + 32, bo);
    s.Entsize = U32(p + 36, bo);
  }
}

// Flags comes second in the 64-bit form but next to last in the 32-bit one, so the two layouts
// differ in order as well as in width.
void decodeProg(const unsigned char* p, bool is64, ByteOrder bo, ElfProg& g) {
  g.Type = U32(p, bo);
  if (is64) {
    g.Flags = U32(p + 4, bo);
    g.Off = U64(p + 8, bo);
    g.Vaddr = U64(p + 16, bo);
    g.Paddr = U64(p + 24, bo);
    g.Filesz = U64(p + 32, bo);
    g.Memsz = U64(p + 40, bo);
    g.Align = U64(p + 48, bo);
  } else {
    g.Off = U32(p + 4, bo);
    g.Vaddr = U32(p + 8, bo);
    g.Paddr = U32(p + 12, bo);
    g.Filesz = U32(p + 16, bo);
    g.Memsz = U32(p + 20, bo);
    g.Flags = U32(p + 24, bo);
    g.Align = U32(p + 28, bo);
  }
}

// Reads count entries of entsize bytes at offset, handing the first want
// bytes of each to fn; the buffer stays small whatever entsize claims.
template <class Fn>
Error readTable(SizedReaderAt& r, std::uint64_t offset, std::uint64_t count, std::uint64_t entsize, std::size_t want, Fn fn) {
  constexpr std::uint64_t kBufBytes = 1u << 20;
  std::string buf;
  if (entsize <= 4096) {
    // An entsize of 0 would divide by zero here; Parse rules it out by demanding at least want
    // bytes. Entries of 64 bytes give batches of 16384.
    const std::uint64_t perBatch = std::max<std::uint64_t>(1, kBufBytes / entsize);
    for (std::uint64_t start = 0; start < count; start += perBatch) {
      std::uint64_t n = std::min(perBatch, count - start);
      // The last entry is read only as far as want: 3 entries of 100 bytes with want 64 take 264
      // bytes, not 300.
      buf.resize(static_cast<std::size_t>((n - 1) * entsize + want));
      RETURN_IF_ERROR(ReadFullAt(r, buf.data(), buf.size(), static_cast<std::int64_t>(offset + start * entsize)));
      for (std::uint64_t i = 0; i < n; ++i) {
        fn(start + i, reinterpret_cast<const unsigned char*>(buf.data()) + i * entsize);
      }
    }
    return Error();
  }
  // With large entries, one read each skips the unused rest instead of loading it.
  buf.resize(want);
  for (std::uint64_t i = 0; i < count; ++i) {
    RETURN_IF_ERROR(ReadFullAt(r, buf.data(), want, static_cast<std::int64_t>(offset + i * entsize)));
    fn(i, reinterpret_cast<const unsigned char*>(buf.data()));
  }
  return Error();
}

}  // namespace

Result<std::shared_ptr<ElfFile>> ElfFile::Parse(std::shared_ptr<SizedReaderAt> r) {
  if (!r) return Error::New("elf: no input");
  unsigned char ident[16];
  RETURN_IF_ERROR(ReadFullAt(*r, reinterpret_cast<char*>(ident), sizeof ident, 0));
  if (std::memcmp(ident, "\x7f" "ELF", 4) != 0) return Error::New("elf: bad magic number");
  if (ident[4] != 1 && ident[4] != 2) return Errorf("elf: unknown ELF class %d", ident[4]);
  if (ident[5] != 1 && ident[5] != 2) return Errorf("elf: unknown ELF data encoding %d", ident[5]);
  if (ident[6] != 1) return Errorf("elf: unknown ELF version %d", ident[6]);

  auto f = std::make_shared<ElfFile>();
  f->r_ = r;
  f->Is64 = ident[4] == 2;
  f->Order = ident[5] == 1 ? ByteOrder::Little : ByteOrder::Big;
  f->OSABI = ident[7];
  const ByteOrder bo = f->Order;
  const bool is64 = f->Is64;

  unsigned char h[64];
  // Reading only the size of the class lets a 32-bit file end right after its 52 header bytes.
  const std::size_t hsize = is64 ? 64 : 52;
  RETURN_IF_ERROR(ReadFullAt(*r, reinterpret_cast<char*>(h), hsize, 0));
  f->Type = U16(h + 16, bo);
  f->Machine = U16(h + 18, bo);
  std::uint64_t phoff, shoff;
  std::uint16_t phentsize, phnum16, shentsize, shnum16, shstrndx16;
  if (is64) {
    f->Entry = U64(h + 24, bo);
    phoff = U64(h + 32, bo);
    shoff = U64(h + 40, bo);
    phentsize = U16(h + 54, bo);
    phnum16 = U16(h + 56, bo);
    shentsize = U16(h + 58, bo);
    shnum16 = U16(h + 60, bo);
    shstrndx16 = U16(h + 62, bo);
  } else {
    f->Entry = U32(h + 24, bo);
    phoff = U32(h + 28, bo);
    shoff = U32(h + 32, bo);
    phentsize = U16(h + 42, bo);
    phnum16 = U16(h + 44, bo);
    shentsize = U16(h + 46, bo);
    shnum16 = U16(h + 48, bo);
    shstrndx16 = U16(h + 50, bo);
  }
  const std::size_t wantSh = is64 ? 64 : 40;
  const std::size_t wantPh = is64 ? 56 : 32;
  const std::int64_t size = r->Size();
  std::uint64_t shnum = shnum16, phnum = phnum16, shstrndx = shstrndx16;

  // Must come before the extended numbering below, which reads a header at shoff and replaces a
  // zero count.
  if (shoff == 0 && shnum != 0) return Errorf("elf: invalid ELF shnum for shoff=0: %d", shnum);
  // Extended numbering: the real counts live in section header 0.
  if (shoff != 0 && (shnum == 0 || shstrndx == 0xffff || phnum == 0xffff)) {
    // Header 0 is needed before the section count is known, so it is checked as a table of one
    // entry.
    if (shentsize < wantSh || !tableFits(shoff, 1, shentsize, size)) return Error::New("elf: invalid section header 0");
    unsigned char s0[64];
    RETURN_IF_ERROR(ReadFullAt(*r, reinterpret_cast<char*>(s0), wantSh, static_cast<std::int64_t>(shoff)));
    ElfSection first;
    std::uint32_t name = 0;
    decodeSection(s0, is64, bo, first, name);
    // Each field is replaced only if it holds its escape value; the others keep what the file
    // header said.
    if (shnum == 0) shnum = first.Size;
    if (shstrndx == 0xffff) shstrndx = first.Link;
    if (phnum == 0xffff) phnum = first.Info;
  }

  if (phnum > 0) {
    // Larger entries are accepted and their extra bytes skipped; smaller ones would make
    // decodeProg run into the next entry.
    if (phentsize < wantPh) return Errorf("elf: invalid ELF phentsize %d", phentsize);
    if (phnum > kMaxProgs || !tableFits(phoff, phnum, phentsize, size)) return Error::New("elf: invalid ELF phoff or phnum");
    f->Progs.resize(static_cast<std::size_t>(phnum));
    Error e = readTable(*r, phoff, phnum, phentsize, wantPh, [&](std::uint64_t i, const unsigned char* p) {
      decodeProg(p, is64, bo, f->Progs[static_cast<std::size_t>(i)]);
    });
    if (e) return e;
  }

  // No section headers is a valid result: the file then has program headers only, and Section
  // finds nothing.
  if (shnum == 0) return f;
  if (shentsize < wantSh) return Errorf("elf: invalid ELF shentsize %d", shentsize);
  if (shnum > kMaxSections || !tableFits(shoff, shnum, shentsize, size)) return Error::New("elf: invalid ELF shoff or shnum");
  // Guards the index into Sections below, where the string table is picked.
  if (shstrndx >= shnum) return Errorf("elf: invalid ELF shstrndx %d", shstrndx);

  f->Sections.resize(static_cast<std::size_t>(shnum));
  std::vector<std::uint32_t> nameOffs(static_cast<std::size_t>(shnum));
  Error se = readTable(*r, shoff, shnum, shentsize, wantSh, [&](std::uint64_t i, const unsigned char* p) {
    decodeSection(p, is64, bo, f->Sections[static_cast<std::size_t>(i)], nameOffs[static_cast<std::size_t>(i)]);
  });
  if (se) return se;

  // Names from the section-name string table, bounded by the table and file.
  const ElfSection& strtab = f->Sections[static_cast<std::size_t>(shstrndx)];
  // Without a usable string table the names stay empty, but parsing still succeeds. The offset
  // test also keeps the subtraction in the next line from wrapping: offset 900 and size 500 in a
  // file of 1000 give 100 bytes.
  if (strtab.Type != kSHT_NOBITS && strtab.Offset < static_cast<std::uint64_t>(size)) {
    std::uint64_t len = std::min<std::uint64_t>(strtab.Size, static_cast<std::uint64_t>(size) - strtab.Offset);
    len = std::min(len, kMaxStrtab);
    std::string names(static_cast<std::size_t>(len), '\0');
    ASSIGN_OR_RETURN(auto got, r->ReadAt(names.data(), names.size(), static_cast<std::int64_t>(strtab.Offset)));
    // A short read leaves fewer bytes, and the lookups below must not see the zero filling as
    // names.
    names.resize(got);
    for (std::size_t i = 0; i < f->Sections.size(); ++i) {
      std::uint32_t off = nameOffs[i];
      // A bad name offset costs that section its name, not the whole parse.
      if (off >= names.size()) continue;
      std::size_t end = names.find('\0', off);
      // A name cut off by the end of the table is kept up to there.
      if (end == std::string::npos) end = names.size();
      f->Sections[i].Name = names.substr(off, end - off);
    }
  }
  return f;
}

// The pointer goes into Sections, so it lasts only as long as this file and an unchanged vector.
const ElfSection* ElfFile::Section(std::string_view name) const {
  for (const auto& s : Sections) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}

std::unique_ptr<SectionReader> ElfFile::Open(const ElfSection& s) const {
  // Such a section has a size in memory but no bytes in the file, so its Size must not become a
  // window.
  if (s.Type == kSHT_NOBITS) return std::make_unique<SectionReader>(r_, 0, 0);
  // Values above INT64_MAX would turn negative in the cast.
  auto clip = [](std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); };
  return std::make_unique<SectionReader>(r_, clip(s.Offset), clip(s.Size));
}

std::unique_ptr<SectionReader> ElfFile::Open(const ElfProg& p) const {
  auto clip = [](std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); };
  return std::make_unique<SectionReader>(r_, clip(p.Off), clip(p.Filesz));
}

}  // namespace kestrix::fileutils::exe
