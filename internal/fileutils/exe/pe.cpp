/*
 * Reads the headers of a PE file in file order and keeps the reader so that section contents can
 * be fetched later. PeFile::Parse follows the offset in the DOS header to the signature and COFF
 * header, takes the optional header if there is one, and finds the section table right after it.
 * Names that refer to the COFF string table go through longName, whose failures do not fail the
 * parse. Section, Open and Directory then work on the filled object.
 */
#include "internal/fileutils/exe/pe.h"

#include <algorithm>
#include <cstring>

#include "internal/common/format.h"

namespace kestrix::fileutils::exe {

namespace {

constexpr ByteOrder LE = ByteOrder::Little;

// A long section name ("/123") from the COFF string table, or "" when the
// reference does not resolve inside the file.
std::string longName(SizedReaderAt& r, std::uint32_t symtab, std::uint32_t nsyms, std::string_view ref) {
  // Without a symbol table there is no string table to look in, and a lone "/" carries no offset.
  if (symtab == 0 || ref.size() < 2) return "";
  std::uint64_t off = 0;
  for (char c : ref.substr(1)) {
    if (c < '0' || c > '9') return "";
    off = off * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so off * 10 never overflows 64 bits, however long the reference
    // is.
    if (off > 0xffffffffu) return "";
  }
  // The string table directly follows the symbol records of 18 bytes each: symtab 1024 with 10
  // symbols puts it at 1204.
  const std::uint64_t table = static_cast<std::uint64_t>(symtab) + static_cast<std::uint64_t>(nsyms) * 18;
  unsigned char lenBuf[4];
  if (ReadFullAt(r, reinterpret_cast<char*>(lenBuf), 4, static_cast<std::int64_t>(table))) return "";
  const std::uint32_t tableLen = U32(lenBuf, LE);
  // The table's length counts its own four bytes, so the first string can start at offset 4 at the
  // earliest.
  if (off < 4 || off >= tableLen) return "";
  // Reads at most 256 bytes, which also cuts longer names to that length. A short read is
  // accepted, and the name ends at the first NUL or at the end of what was read.
  std::string buf(static_cast<std::size_t>(std::min<std::uint64_t>(256, tableLen - off)), '\0');
  auto got = r.ReadAt(buf.data(), buf.size(), static_cast<std::int64_t>(table + off));
  if (!got.ok()) return "";
  buf.resize(got.value());
  auto end = buf.find('\0');
  if (end != std::string::npos) buf.resize(end);
  return buf;
}

}  // namespace

Result<std::shared_ptr<PeFile>> PeFile::Parse(std::shared_ptr<SizedReaderAt> r) {
  if (!r) return Error::New("pe: no input");
  unsigned char dos[64];
  RETURN_IF_ERROR(ReadFullAt(*r, reinterpret_cast<char*>(dos), sizeof dos, 0));
  if (dos[0] != 'M' || dos[1] != 'Z') return Error::New("pe: not a DOS executable");
  const std::uint32_t peOff = U32(dos + 0x3c, LE);
  unsigned char sig[24];
  RETURN_IF_ERROR(ReadFullAt(*r, reinterpret_cast<char*>(sig), sizeof sig, peOff)) << "pe";
  if (std::memcmp(sig, "PE\0\0", 4) != 0) return Error::New("pe: invalid PE file signature");

  auto f = std::make_shared<PeFile>();
  f->r_ = r;
  // The 24 bytes hold the 4-byte signature and the 20-byte COFF header, so fh offsets count from
  // the latter.
  const unsigned char* fh = sig + 4;
  f->Machine = U16(fh, LE);
  const std::uint16_t nsections = U16(fh + 2, LE);
  f->TimeDateStamp = U32(fh + 4, LE);
  const std::uint32_t symtab = U32(fh + 8, LE);
  const std::uint32_t nsyms = U32(fh + 12, LE);
  const std::uint16_t optSize = U16(fh + 16, LE);
  f->Characteristics = U16(fh + 18, LE);

  const std::uint64_t optOff = static_cast<std::uint64_t>(peOff) + 24;
  // With no optional header, OptionalKind stays None, its fields stay zero and DataDirectories
  // stays empty.
  if (optSize > 0) {
    std::string opt(optSize, '\0');
    RETURN_IF_ERROR(ReadFullAt(*r, opt.data(), opt.size(), static_cast<std::int64_t>(optOff))) << "pe";
    const auto* o = reinterpret_cast<const unsigned char*>(opt.data());
    if (optSize < 2) return Error::New("pe: optional header too short");
    const std::uint16_t magic = U16(o, LE);
    std::size_t fixed = 0, ddOff = 0, countOff = 0;
    if (magic == 0x10b) {
      f->OptionalKind = OptionalHeaderKind::PE32;
      fixed = 96;
      countOff = 92;
      ddOff = 96;
    } else if (magic == 0x20b) {
      f->OptionalKind = OptionalHeaderKind::PE32Plus;
      fixed = 112;
      countOff = 108;
      ddOff = 112;
    } else {
      return Errorf("pe: optional header has unexpected Magic of 0x%x", magic);
    }
    // Covers the fixed-offset reads below and keeps optSize - ddOff from wrapping.
    if (optSize < fixed) return Errorf("pe: optional header of %d bytes is too short", optSize);
    f->AddressOfEntryPoint = U32(o + 16, LE);
    f->ImageBase = f->OptionalKind == OptionalHeaderKind::PE32 ? U32(o + 28, LE) : U64(o + 24, LE);
    f->Subsystem = U16(o + 68, LE);
    std::uint32_t declared = U32(o + countOff, LE);
    std::size_t held = (optSize - ddOff) / 8;
    // The declared count is limited to what the header holds: a PE32 header of 120 bytes has (120
    // - 96) / 8 = 3 entries, even if it declares 16.
    std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(declared), held, 16});
    for (std::size_t i = 0; i < n; ++i) {
      f->DataDirectories.push_back({U32(o + ddOff + i * 8, LE), U32(o + ddOff + i * 8 + 4, LE)});
    }
  }

  // Placed by the stated optional header size, not by the part parsed above.
  const std::uint64_t secOff = optOff + optSize;
  const std::uint64_t tableBytes = static_cast<std::uint64_t>(nsections) * 40;
  if (secOff > static_cast<std::uint64_t>(r->Size()) || tableBytes > static_cast<std::uint64_t>(r->Size()) - secOff) {
    return Error::New("pe: section table lies outside the file");
  }
  std::string table(static_cast<std::size_t>(tableBytes), '\0');
  RETURN_IF_ERROR(ReadFullAt(*r, table.data(), table.size(), static_cast<std::int64_t>(secOff))) << "pe";
  f->Sections.resize(nsections);
  for (std::size_t i = 0; i < nsections; ++i) {
    const auto* s = reinterpret_cast<const unsigned char*>(table.data()) + i * 40;
    PeSection& sec = f->Sections[i];
    sec.Name = FixedName(s, 8);
    // An unresolved reference keeps its raw form, such as "/123", as the section's name.
    if (!sec.Name.empty() && sec.Name[0] == '/') {
      std::string full = longName(*r, symtab, nsyms, sec.Name);
      if (!full.empty()) sec.Name = std::move(full);
    }
    sec.VirtualSize = U32(s + 8, LE);
    sec.VirtualAddress = U32(s + 12, LE);
    sec.SizeOfRawData = U32(s + 16, LE);
    sec.PointerToRawData = U32(s + 20, LE);
    sec.PointerToRelocations = U32(s + 24, LE);
    sec.PointerToLineNumbers = U32(s + 28, LE);
    sec.NumberOfRelocations = U16(s + 32, LE);
    sec.NumberOfLineNumbers = U16(s + 34, LE);
    sec.Characteristics = U32(s + 36, LE);
  }
  return f;
}

// The first section of that name wins; the pointer is into Sections and is nullptr when none
// matches.
const PeSection* PeFile::Section(std::string_view name) const {
  for (const auto& s : Sections) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}

// Uses the size in the file, not VirtualSize, so file padding is included and memory beyond the
// raw data is not.
std::unique_ptr<SectionReader> PeFile::Open(const PeSection& s) const {
  return std::make_unique<SectionReader>(r_, s.PointerToRawData, s.SizeOfRawData);
}

DataDirectory PeFile::Directory(std::size_t i) const {
  return i < DataDirectories.size() ? DataDirectories[i] : DataDirectory{};
}

}  // namespace kestrix::fileutils::exe
