/*
 * Turns the bytes behind a sized reader into Mach-O tables and hands out windows onto section and
 * segment contents instead of copying them. MachOFile::Parse settles byte order and width from the
 * magic, bounds the load command block, then walks it once to fill Segments and Sections.
 * FatFile::Parse reads the architecture table, wraps the first entry's range in a reader of its
 * own and passes that to MachOFile::Parse. Both Open overloads read through the reader kept in r_,
 * so offsets count from the start of the thin image, even inside a universal file.
 */
#include "internal/fileutils/exe/macho.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "internal/common/format.h"

namespace kestrix::fileutils::exe {

namespace {

constexpr std::uint32_t kLC_SEGMENT = 0x1;
constexpr std::uint32_t kLC_SEGMENT_64 = 0x19;
constexpr std::uint64_t kMaxCmdBytes = 64u << 20;
constexpr std::uint32_t kMaxFatArches = 1024;

// The section type is the low byte of the flags; the higher bits are attributes and are masked
// off, so 0x80000001 still counts as type 0x1.
bool isZeroFill(std::uint32_t flags) {
  std::uint32_t type = flags & 0xff;
  return type == 0x1 || type == 0xc || type == 0x12;
}

// Saturates instead of casting, since reader offsets are signed: 0xffffffffffffffff would
// otherwise become -1.
std::int64_t clip(std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); }

}  // namespace

Result<std::shared_ptr<MachOFile>> MachOFile::Parse(std::shared_ptr<SizedReaderAt> r) {
  if (!r) return Error::New("macho: no input");
  unsigned char m[4];
  RETURN_IF_ERROR(ReadFullAt(*r, reinterpret_cast<char*>(m), 4, 0));
  auto f = std::make_shared<MachOFile>();
  f->r_ = r;
  // The magic is decoded both ways because its byte order is what reveals the file's: bytes cf fa
  // ed fe give 0xfeedfacf as little-endian, hence a 64-bit little-endian image.
  const std::uint32_t le = U32(m, ByteOrder::Little), be = U32(m, ByteOrder::Big);
  if (le == kMachOMagic32 || le == kMachOMagic64) {
    f->Order = ByteOrder::Little;
    f->Is64 = le == kMachOMagic64;
  } else if (be == kMachOMagic32 || be == kMachOMagic64) {
    f->Order = ByteOrder::Big;
    f->Is64 = be == kMachOMagic64;
  } else {
    return Error::New("macho: invalid magic number");
  }
  const ByteOrder bo = f->Order;
  // The 64-bit header only adds four bytes at the end, so the field offsets below serve both
  // widths.
  const std::size_t hsize = f->Is64 ? 32 : 28;
  unsigned char h[32];
  RETURN_IF_ERROR(ReadFullAt(*r, reinterpret_cast<char*>(h), hsize, 0));
  f->Cpu = U32(h + 4, bo);
  f->SubCpu = U32(h + 8, bo);
  f->Type = U32(h + 12, bo);
  const std::uint32_t ncmds = U32(h + 16, bo);
  const std::uint32_t cmdBytes = U32(h + 20, bo);
  f->Flags = U32(h + 24, bo);

  // A command takes at least 8 bytes, which bounds ncmds. The product is 64-bit because 0x20000000
  // * 8 would wrap to 0 in 32 bits and pass.
  if (cmdBytes > kMaxCmdBytes || static_cast<std::uint64_t>(ncmds) * 8 > cmdBytes) {
    return Error::New("macho: invalid load command block");
  }
  // Comes before the buffer is allocated, so a tiny file cannot claim a block of up to 64 MiB.
  if (static_cast<std::uint64_t>(r->Size()) < hsize + static_cast<std::uint64_t>(cmdBytes)) {
    return Error::New("macho: load commands lie outside the file");
  }
  std::string cmds(cmdBytes, '\0');
  RETURN_IF_ERROR(ReadFullAt(*r, cmds.data(), cmds.size(), static_cast<std::int64_t>(hsize)));
  const auto* base = reinterpret_cast<const unsigned char*>(cmds.data());

  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < ncmds; ++i) {
    if (cmdBytes - pos < 8) return Error::New("macho: command block too small");
    const unsigned char* c = base + pos;
    const std::uint32_t cmd = U32(c, bo);
    const std::uint32_t siz = U32(c + 4, bo);
    // The lower bound keeps the walk moving, as a size of 0 would read the same command again; the
    // upper bound keeps pos <= cmdBytes, so the unsigned subtraction above cannot wrap.
    if (siz < 8 || siz > cmdBytes - pos) return Errorf("macho: invalid command size %d", siz);
    if (cmd == kLC_SEGMENT || cmd == kLC_SEGMENT_64) {
      const bool s64 = cmd == kLC_SEGMENT_64;
      const std::size_t segHdr = s64 ? 72 : 56, secSize = s64 ? 80 : 68;
      if (siz < segHdr) return Error::New("macho: segment command too small");
      MachOSegment seg;
      seg.Name = FixedName(c + 8, 16);
      if (s64) {
        seg.Addr = U64(c + 24, bo);
        seg.Memsz = U64(c + 32, bo);
        seg.Offset = U64(c + 40, bo);
        seg.Filesz = U64(c + 48, bo);
        seg.Maxprot = U32(c + 56, bo);
        seg.Prot = U32(c + 60, bo);
        seg.Nsect = U32(c + 64, bo);
        seg.Flag = U32(c + 68, bo);
      } else {
        seg.Addr = U32(c + 24, bo);
        seg.Memsz = U32(c + 28, bo);
        seg.Offset = U32(c + 32, bo);
        seg.Filesz = U32(c + 36, bo);
        seg.Maxprot = U32(c + 40, bo);
        seg.Prot = U32(c + 44, bo);
        seg.Nsect = U32(c + 48, bo);
        seg.Flag = U32(c + 52, bo);
      }
      // The section headers must fit in what the command has left: a 64-bit command of 232 bytes
      // leaves 160 after its 72-byte header, room for two sections of 80.
      if (static_cast<std::uint64_t>(seg.Nsect) * secSize > siz - segHdr) {
        return Error::New("macho: too many sections for segment command");
      }
      for (std::uint32_t k = 0; k < seg.Nsect; ++k) {
        const unsigned char* s = c + segHdr + k * secSize;
        MachOSection sec;
        sec.Name = FixedName(s, 16);
        sec.Seg = FixedName(s + 16, 16);
        if (s64) {
          sec.Addr = U64(s + 32, bo);
          sec.Size = U64(s + 40, bo);
          sec.Offset = U32(s + 48, bo);
          sec.Align = U32(s + 52, bo);
          sec.Flags = U32(s + 64, bo);
        } else {
          sec.Addr = U32(s + 32, bo);
          sec.Size = U32(s + 36, bo);
          sec.Offset = U32(s + 40, bo);
          sec.Align = U32(s + 44, bo);
          sec.Flags = U32(s + 56, bo);
        }
        f->Sections.push_back(std::move(sec));
      }
      f->Segments.push_back(std::move(seg));
    }
    pos += siz;
  }
  return f;
}

// Returns the first match in load command order, whatever its segment, or nullptr. The pointer
// refers into Sections, so it lasts only while this object lives and that vector is unchanged.
const MachOSection* MachOFile::Section(std::string_view name) const {
  for (const auto& s : Sections) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}

// A zero-fill section's Size describes memory, not file bytes, so its window is empty.
std::unique_ptr<SectionReader> MachOFile::Open(const MachOSection& s) const {
  if (isZeroFill(s.Flags)) return std::make_unique<SectionReader>(r_, 0, 0);
  return std::make_unique<SectionReader>(r_, s.Offset, clip(s.Size));
}

std::unique_ptr<SectionReader> MachOFile::Open(const MachOSegment& s) const {
  return std::make_unique<SectionReader>(r_, clip(s.Offset), clip(s.Filesz));
}

Result<std::shared_ptr<FatFile>> FatFile::Parse(std::shared_ptr<SizedReaderAt> r) {
  if (!r) return Error::New("macho: no input");
  unsigned char h[8];
  RETURN_IF_ERROR(ReadFullAt(*r, reinterpret_cast<char*>(h), 8, 0));
  const std::uint32_t magic = U32(h, ByteOrder::Big);
  if (magic != kMachOFatMagic && magic != kMachOFatMagic64) return Error::New("macho: not a universal file");
  const bool fat64 = magic == kMachOFatMagic64;
  const std::uint32_t n = U32(h + 4, ByteOrder::Big);
  // Also guarantees that Arches.front() below has an element.
  if (n == 0) return Error::New("macho: universal file has no architectures");
  if (n > kMaxFatArches) return Error::New("macho: too many architectures");
  const std::size_t entry = fat64 ? 32 : 20;
  std::string table(static_cast<std::size_t>(n) * entry, '\0');
  RETURN_IF_ERROR(ReadFullAt(*r, table.data(), table.size(), 8));
  auto f = std::make_shared<FatFile>();
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto* a = reinterpret_cast<const unsigned char*>(table.data()) + i * entry;
    FatArch arch;
    arch.Cpu = U32(a, ByteOrder::Big);
    arch.SubCpu = U32(a + 4, ByteOrder::Big);
    if (fat64) {
      arch.Offset = U64(a + 8, ByteOrder::Big);
      arch.Size = U64(a + 16, ByteOrder::Big);
      arch.Align = U32(a + 24, ByteOrder::Big);
    } else {
      arch.Offset = U32(a + 8, ByteOrder::Big);
      arch.Size = U32(a + 12, ByteOrder::Big);
      arch.Align = U32(a + 16, ByteOrder::Big);
    }
    f->Arches.push_back(arch);
  }
  const FatArch& first = f->Arches.front();
  const auto size = static_cast<std::uint64_t>(r->Size());
  // Subtracting after the first test avoids a wrapping Offset + Size: with a 1000-byte file and
  // Offset 900, a Size of 101 exceeds the remaining 100 and fails.
  if (first.Offset > size || first.Size > size - first.Offset) {
    return Error::New("macho: first architecture lies outside the file");
  }
  auto image = std::make_shared<SectionReader>(r, clip(first.Offset), clip(first.Size));
  ASSIGN_OR_RETURN(auto thin, MachOFile::Parse(image));
  if (thin->Cpu != first.Cpu) return Error::New("macho: architecture does not match its image");
  f->First = thin;
  return f;
}

}  // namespace kestrix::fileutils::exe
