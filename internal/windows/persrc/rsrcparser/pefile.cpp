/*
 * Reads the PE headers in file order, each step giving the position of the next: the DOS header
 * points to the signature and file header, which give the size of the optional header, behind
 * which the section table starts. Declared counts are cut to what the header holds before they are
 * used. An unknown optional header kind is recorded in the result, not returned as an error.
 */
#include "internal/windows/persrc/rsrcparser/pefile.h"

#include <cstring>

#include "internal/common/format.h"

namespace kestrix::windows::persrc::rsrcparser {

namespace {
constexpr std::uint16_t kMagicPE32 = 0x10b;
constexpr std::uint16_t kMagicPE32Plus = 0x20b;
}  // namespace

Result<PEFile> ParsePEFile(ReaderAt& r) {
  char dos[64];
  if (Error err = ReadFullAt(r, dos, sizeof dos, 0)) return Errorf("failed to read DOS header: %w", err);
  if (dos[0] != 'M' || dos[1] != 'Z') return Error::New("missing MZ signature");
  // Held in 64 bits, so an offset of 0x80000000 or more stays positive and the sums below cannot
  // overflow.
  const std::int64_t peOff = LE32(dos + 0x3c);
  char coff[24];
  if (Error err = ReadFullAt(r, coff, sizeof coff, peOff)) return Errorf("failed to read COFF header: %w", err);
  if (std::memcmp(coff, "PE\0\0", 4) != 0) return Error::New("invalid PE signature");
  const std::uint16_t numSections = LE16(coff + 6);
  const std::uint16_t optSize = LE16(coff + 20);

  PEFile pe;
  const std::int64_t optOff = peOff + 24;
  if (optSize >= 2) {
    // At least two bytes are needed to read the magic; a size of 0 skips this block and leaves
    // Kind as None.
    std::string opt(optSize, '\0');
    if (Error err = ReadFullAt(r, opt.data(), opt.size(), optOff)) return Errorf("failed to read optional header: %w", err);
    const std::uint16_t magic = LE16(opt.data());
    std::size_t countAt = 0;
    if (magic == kMagicPE32) {
      pe.Kind = OptionalHeaderKind::PE32;
      countAt = 92;
    } else if (magic == kMagicPE32Plus) {
      pe.Kind = OptionalHeaderKind::PE32Plus;
      countAt = 108;
    } else {
      pe.Kind = OptionalHeaderKind::Unknown;
    }
    if (pe.Kind != OptionalHeaderKind::Unknown) {
      // Also keeps the subtraction opt.size() - dirsAt below from wrapping.
      if (opt.size() < countAt + 4) return Error::New("optional header is truncated");
      pe.NumberOfRvaAndSizes = LE32(opt.data() + countAt);
      const std::size_t dirsAt = countAt + 4;
      std::size_t n = std::min<std::size_t>(pe.NumberOfRvaAndSizes, 16);
      // With PE32Plus, dirsAt is 112, so a 130-byte header holds (130 - 112) / 8 = 2 directories,
      // whatever number it declares.
      n = std::min(n, (opt.size() - dirsAt) / 8);
      for (std::size_t i = 0; i < n; ++i) {
        pe.DataDirectories.push_back({LE32(opt.data() + dirsAt + 8 * i), LE32(opt.data() + dirsAt + 8 * i + 4)});
      }
    }
  } else if (optSize == 1) {
    return Error::New("optional header is truncated");
  }

  std::string table(static_cast<std::size_t>(numSections) * 40, '\0');
  if (Error err = ReadFullAt(r, table.data(), table.size(), optOff + optSize)) {
    return Errorf("failed to read section table: %w", err);
  }
  for (std::size_t i = 0; i < numSections; ++i) {
    const char* s = table.data() + 40 * i;
    SectionHeader h;
    // A name of eight characters has no terminating zero, so the length is capped.
    h.Name.assign(s, strnlen(s, 8));
    h.VirtualSize = LE32(s + 8);
    h.VirtualAddress = LE32(s + 12);
    h.SizeOfRawData = LE32(s + 16);
    h.PointerToRawData = LE32(s + 20);
    pe.Sections.push_back(std::move(h));
  }
  return pe;
}

}  // namespace kestrix::windows::persrc::rsrcparser
