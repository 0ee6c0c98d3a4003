/*
 * Builds executable images byte by byte in a string, with just the header fields a section reader
 * needs and zeros elsewhere. Each builder reserves its headers first or works out their place,
 * appends section data, and writes the resulting file offsets into the headers. The detail helpers
 * do the writing and grow the string when needed. MakeFat wraps images that are already built,
 * such as those from MakeMachO. Sizes and counts are not checked against the width of their
 * fields.
 */
#pragma once
// Builders of small, valid executables for tests and fuzz seeds: ELF (32/64,
// both byte orders), PE32 / PE32+, thin and universal Mach-O.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrix::fileutils::testutil {

struct Sec {
  std::string name;
  std::string data;
  std::string segment = "__TEXT";  // Mach-O only
};

namespace detail {
// Writes the low width bytes of v at off, growing the string with zeros if it is too short. For
// example, 0x20b in two bytes becomes 0b 02 little-endian and 02 0b big-endian.
inline void put(std::string& out, std::size_t off, std::uint64_t v, int width, bool big) {
  if (out.size() < off + static_cast<std::size_t>(width)) out.resize(off + static_cast<std::size_t>(width), '\0');
  for (int i = 0; i < width; ++i) {
    int shift = big ? (width - 1 - i) * 8 : i * 8;
    out[off + static_cast<std::size_t>(i)] = static_cast<char>((v >> shift) & 0xff);
  }
}
// Adds nothing when the size is already a multiple of align.
inline void pad(std::string& out, std::size_t align) {
  while (out.size() % align != 0) out.push_back('\0');
}
// A longer name is cut at width with no closing NUL; a shorter one leaves the rest of the field as
// it was, zeros in a fresh header.
inline void putName(std::string& out, std::size_t off, const std::string& name, std::size_t width) {
  if (out.size() < off + width) out.resize(off + width, '\0');
  for (std::size_t i = 0; i < width && i < name.size(); ++i) out[off + i] = name[i];
}
}  // namespace detail

// Sections get type PROGBITS; a null section and ".shstrtab" are added.
inline std::string MakeElf(bool is64, bool bigEndian, const std::vector<Sec>& secs) {
  using detail::put;
  const bool be = bigEndian;
  const std::size_t ehsize = is64 ? 64 : 52, shentsize = is64 ? 64 : 40;
  std::string out(ehsize, '\0');
  out[0] = 0x7f; out[1] = 'E'; out[2] = 'L'; out[3] = 'F';
  out[4] = is64 ? 2 : 1;
  out[5] = be ? 2 : 1;
  out[6] = 1;
  std::vector<std::uint64_t> offs;
  for (const auto& s : secs) {
    offs.push_back(out.size());
    out += s.data;
  }
  // The leading NUL makes offset 0 the empty name, which the null section uses. With .text and
  // .rodata the names then start at 1 and 7.
  std::string shstr(1, '\0');
  std::vector<std::uint32_t> nameOff;
  for (const auto& s : secs) {
    nameOff.push_back(static_cast<std::uint32_t>(shstr.size()));
    shstr += s.name;
    shstr.push_back('\0');
  }
  const auto strNameOff = static_cast<std::uint32_t>(shstr.size());
  shstr += ".shstrtab";
  shstr.push_back('\0');
  const std::uint64_t strOff = out.size();
  out += shstr;
  detail::pad(out, 8);
  const std::uint64_t shoff = out.size();
  // Two more than the caller's sections: the null one at index 0 and the name table at the last
  // index.
  const std::size_t shnum = secs.size() + 2;
  out.resize(shoff + shnum * shentsize, '\0');
  // Offset and size sit at different places in the two classes because the flags and address
  // before them are 8 bytes wide in 64-bit headers and 4 in 32-bit ones.
  auto writeSh = [&](std::size_t idx, std::uint32_t name, std::uint32_t type, std::uint64_t off, std::uint64_t size) {
    std::size_t b = shoff + idx * shentsize;
    put(out, b, name, 4, be);
    put(out, b + 4, type, 4, be);
    if (is64) {
      put(out, b + 24, off, 8, be);
      put(out, b + 32, size, 8, be);
    } else {
      put(out, b + 16, off, 4, be);
      put(out, b + 20, size, 4, be);
    }
  };
  for (std::size_t i = 0; i < secs.size(); ++i) writeSh(i + 1, nameOff[i], 1, offs[i], secs[i].data.size());
  writeSh(shnum - 1, strNameOff, 3, strOff, shstr.size());
  put(out, 16, 2, 2, be);     // ET_EXEC
  put(out, 18, 62, 2, be);    // machine
  put(out, 20, 1, 4, be);     // version
  if (is64) {
    put(out, 40, shoff, 8, be);
    put(out, 52, ehsize, 2, be);
    put(out, 58, shentsize, 2, be);
    put(out, 60, shnum, 2, be);
    // The index of the name table; it must stay the same index that writeSh used for it, or no
    // section name can be resolved.
    put(out, 62, shnum - 1, 2, be);
  } else {
    put(out, 32, shoff, 4, be);
    put(out, 40, ehsize, 2, be);
    put(out, 46, shentsize, 2, be);
    put(out, 48, shnum, 2, be);
    put(out, 50, shnum - 1, 2, be);
  }
  return out;
}

// A PE32+ (plus) or PE32 image; resourceRva/resourceSize fill data directory 2.
inline std::string MakePE(bool plus, const std::vector<Sec>& secs, std::uint32_t resourceRva = 0,
                          std::uint32_t resourceSize = 0) {
  using detail::put;
  std::string out(0x40, '\0');
  out[0] = 'M';
  out[1] = 'Z';
  // The field at 0x3c holds the offset of the PE signature, which follows directly at 0x40.
  put(out, 0x3c, 0x40, 4, false);
  out += std::string("PE\0\0", 4);
  const std::size_t fh = out.size();
  // Fixed fields plus 16 data directories of 8 bytes: 112 + 128 = 240 for PE32+, 96 + 128 = 224
  // for PE32.
  const std::size_t optSize = plus ? 240 : 224;
  out.resize(fh + 20 + optSize, '\0');
  put(out, fh, plus ? 0x8664 : 0x14c, 2, false);
  put(out, fh + 2, secs.size(), 2, false);
  put(out, fh + 16, optSize, 2, false);
  put(out, fh + 18, 0x22, 2, false);
  const std::size_t opt = fh + 20;
  put(out, opt, plus ? 0x20b : 0x10b, 2, false);
  if (plus) {
    put(out, opt + 24, 0x140000000ULL, 8, false);
    put(out, opt + 108, 16, 4, false);
    put(out, opt + 112 + 2 * 8, resourceRva, 4, false);
    put(out, opt + 112 + 2 * 8 + 4, resourceSize, 4, false);
  } else {
    put(out, opt + 28, 0x400000, 4, false);
    put(out, opt + 92, 16, 4, false);
    put(out, opt + 96 + 2 * 8, resourceRva, 4, false);
    put(out, opt + 96 + 2 * 8 + 4, resourceSize, 4, false);
  }
  const std::size_t table = out.size();
  out.resize(table + 40 * secs.size(), '\0');
  detail::pad(out, 0x200);
  for (std::size_t i = 0; i < secs.size(); ++i) {
    const std::size_t raw = out.size();
    out += secs[i].data;
    detail::pad(out, 0x200);
    const std::size_t b = table + i * 40;
    detail::putName(out, b, secs[i].name, 8);
    // Records the true length here and the padded length as raw size below, so one byte of data
    // gives 1 and 0x200.
    put(out, b + 8, secs[i].data.size(), 4, false);
    // Addresses go up by 0x1000 whatever the data size, so sections longer than that would overlap
    // in memory, though not in the file.
    put(out, b + 12, 0x1000 * (i + 1), 4, false);
    put(out, b + 16, out.size() - raw, 4, false);
    put(out, b + 20, raw, 4, false);
    put(out, b + 36, 0x40000040, 4, false);
  }
  return out;
}

// A thin little-endian Mach-O with one segment per distinct segment name.
inline std::string MakeMachO(bool is64, std::uint32_t cpu, const std::vector<Sec>& secs) {
  using detail::put;
  const std::size_t hsize = is64 ? 32 : 28, segHdr = is64 ? 72 : 56, secSize = is64 ? 80 : 68;
  std::vector<std::string> segs;
  for (const auto& s : secs) {
    if (std::find(segs.begin(), segs.end(), s.segment) == segs.end()) segs.push_back(s.segment);
  }
  // Must equal the sum of the sizes written in the loop below, since the data is appended right
  // after this area.
  std::size_t cmdBytes = segs.size() * segHdr + secs.size() * secSize;
  std::string out(hsize + cmdBytes, '\0');
  put(out, 0, is64 ? 0xfeedfacf : 0xfeedface, 4, false);
  put(out, 4, cpu, 4, false);
  put(out, 12, 2, 4, false);  // MH_EXECUTE
  put(out, 16, segs.size(), 4, false);
  put(out, 20, cmdBytes, 4, false);
  std::size_t pos = hsize;
  // Pairs each section header's position with its source, so offsets can be filled in as the data
  // is appended. The pointers refer into secs, which outlives the call.
  std::vector<std::pair<std::size_t, const Sec*>> pending;
  for (const auto& seg : segs) {
    std::vector<const Sec*> mine;
    for (const auto& s : secs) {
      if (s.segment == seg) mine.push_back(&s);
    }
    const std::size_t size = segHdr + mine.size() * secSize;
    put(out, pos, is64 ? 0x19 : 0x1, 4, false);
    put(out, pos + 4, size, 4, false);
    detail::putName(out, pos + 8, seg, 16);
    put(out, pos + (is64 ? 64 : 48), mine.size(), 4, false);
    for (std::size_t k = 0; k < mine.size(); ++k) {
      const std::size_t s = pos + segHdr + k * secSize;
      detail::putName(out, s, mine[k]->name, 16);
      detail::putName(out, s + 16, seg, 16);
      pending.push_back({s, mine[k]});
    }
    pos += size;
  }
  for (auto& [s, sec] : pending) {
    const std::size_t off = out.size();
    out += sec->data;
    if (is64) {
      put(out, s + 40, sec->data.size(), 8, false);
      put(out, s + 48, off, 4, false);
    } else {
      put(out, s + 36, sec->data.size(), 4, false);
      put(out, s + 40, off, 4, false);
    }
  }
  return out;
}

// A universal file holding the given thin images, 4 KiB aligned.
inline std::string MakeFat(const std::vector<std::pair<std::uint32_t, std::string>>& arches) {
  using detail::put;
  std::string out(8 + 20 * arches.size(), '\0');
  // The outer header is big-endian, although the images from MakeMachO are little-endian.
  put(out, 0, 0xcafebabe, 4, true);
  put(out, 4, arches.size(), 4, true);
  for (std::size_t i = 0; i < arches.size(); ++i) {
    detail::pad(out, 0x1000);
    // Offsets inside an image stay relative to its own start, so it is copied unchanged and only
    // this position is recorded.
    const std::size_t off = out.size();
    out += arches[i].second;
    const std::size_t e = 8 + i * 20;
    put(out, e, arches[i].first, 4, true);
    put(out, e + 8, off, 4, true);
    put(out, e + 12, arches[i].second.size(), 4, true);
    // The alignment is stored as a power of two: 2^12 = 0x1000, the padding used above.
    put(out, e + 16, 12, 4, true);
  }
  return out;
}

}  // namespace kestrix::fileutils::testutil
