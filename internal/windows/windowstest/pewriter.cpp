/*
 * Builds small PE images and version resources as byte strings for tests. BuildVersionInfo nests
 * length-prefixed structures from the inside out, BuildPEWithVersion wraps the result as a
 * resource, and BuildPE lays out headers, a .text section and a .rsrc section. The resource tree
 * is written in one pass over its tables, with fields that point to later data patched once that
 * data has a position. Offsets inside the resource section count from its start, except for the
 * data addresses, which are relative to the image.
 */
#include "internal/windows/windowstest/pewriter.h"

#include <cstring>
#include <memory>

#include "internal/windows/windowsutils.h"

namespace kestrix::windows::windowstest {

namespace {

// Grows the buffer with zeros when the field lies past the end; writing a name's length at the end
// of the section relies on that.
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void pad4(std::string& b) {
  while (b.size() % 4) b += '\0';
}

// A node with a resource index of 0 or more is a leaf holding data; at -1 it becomes a directory
// table.
struct node {
  ResID id;
  std::vector<std::unique_ptr<node>> children;
  int resource = -1;
};

// Two names are compared by name, two plain IDs by number, and a name never equals an ID.
bool sameID(const ResID& a, const ResID& b) { return a.name == b.name && (a.name || a.id == b.id); }

// Named children first, then ID children, each in insertion order.
std::vector<node*> ordered(const node& n) {
  std::vector<node*> out;
  for (const auto& c : n.children)
    if (c->id.name) out.push_back(c.get());
  for (const auto& c : n.children)
    if (!c->id.name) out.push_back(c.get());
  return out;
}

std::string buildResourceSection(const std::vector<PEResource>& resources, std::uint32_t va) {
  node root;
  // Resources with a common path prefix share its nodes. If a whole path occurs twice, the later
  // resource replaces the earlier one.
  for (std::size_t r = 0; r < resources.size(); ++r) {
    node* cur = &root;
    for (const ResID& id : resources[r].path) {
      node* next = nullptr;
      for (auto& c : cur->children)
        if (sameID(c->id, id)) next = c.get();
      if (!next) {
        cur->children.push_back(std::make_unique<node>());
        next = cur->children.back().get();
        next->id = id;
      }
      cur = next;
    }
    cur->resource = static_cast<int>(r);
  }
  // Tables breadth first, then name strings, data entries and data.
  std::vector<const node*> tables{&root};
  // The list grows while it is walked, hence the index instead of iterators.
  for (std::size_t i = 0; i < tables.size(); ++i)
    for (node* c : ordered(*tables[i]))
      if (c->resource < 0) tables.push_back(c);
  std::vector<std::uint32_t> tableOff(tables.size());
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    tableOff[i] = at;
    // A table is a 16-byte header plus 8 bytes per child. For the single path 16, 1, 1033 the
    // tables start at 0, 24 and 48, the data entry follows at 72 and the data at 88.
    at += 16 + 8 * static_cast<std::uint32_t>(tables[i]->children.size());
  }
  std::string out(at, '\0');
  // Called only for nodes without a resource, and the walk above has put those in the list, so the
  // search finds them.
  auto tableIndex = [&](const node* n) {
    for (std::size_t i = 0; i < tables.size(); ++i)
      if (tables[i] == n) return i;
    return std::size_t{0};
  };
  struct pendingData {
    std::size_t entryField;
    int resource;
  };
  std::vector<pendingData> data;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    std::vector<node*> kids = ordered(*tables[i]);
    std::uint16_t named = 0;
    for (node* k : kids) named += k->id.name ? 1 : 0;
    put16(out, tableOff[i] + 12, named);
    put16(out, tableOff[i] + 14, static_cast<std::uint16_t>(kids.size() - named));
    for (std::size_t e = 0; e < kids.size(); ++e) {
      const std::size_t ent = tableOff[i] + 16 + 8 * e;
      if (kids[e]->id.name) {
        std::string u = StringToUTF16LEBytes(*kids[e]->id.name);
        pad4(out);
        const auto strOff = static_cast<std::uint32_t>(out.size());
        put16(out, strOff, static_cast<std::uint16_t>(u.size() / 2));
        out += u;
        // The high bit tells a name offset from a plain ID; in the second field it tells a
        // subtable from a data entry.
        put32(out, ent, 0x80000000u | strOff);
      } else {
        put32(out, ent, kids[e]->id.id);
      }
      if (kids[e]->resource >= 0) {
        data.push_back({ent + 4, kids[e]->resource});
      } else {
        put32(out, ent + 4, 0x80000000u | tableOff[tableIndex(kids[e])]);
      }
    }
  }
  std::vector<std::uint32_t> dataEntry(data.size());
  pad4(out);
  for (std::size_t i = 0; i < data.size(); ++i) {
    dataEntry[i] = static_cast<std::uint32_t>(out.size());
    out.append(16, '\0');
    put32(out, data[i].entryField, dataEntry[i]);
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    pad4(out);
    const auto off = static_cast<std::uint32_t>(out.size());
    const std::string& d = resources[data[i].resource].data;
    out += d;
    // The data address is relative to the image, so va is added: with va 0x3000 and offset 0x58 it
    // is 0x3058.
    put32(out, dataEntry[i], va + off);
    put32(out, dataEntry[i] + 4, static_cast<std::uint32_t>(d.size()));
    put32(out, dataEntry[i] + 8, 1200);
  }
  return out;
}

// Rounds up to a multiple of a, which must not be 0: 0x1234 becomes 0x2000 for 0x1000, and an
// exact multiple stays as it is.
std::uint32_t align(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

std::string U16Local(const std::string& s, bool terminate) {
  std::string b = StringToUTF16LEBytes(s);
  if (terminate) b.append(2, '\0');
  return b;
}

// One structure of a version block: header, key, padding, value, children.
std::string structure(const std::string& key, std::uint16_t valueLength, std::uint16_t type, const std::string& value,
                      const std::string& children) {
  // Room for the three 16-bit header fields, written at the end when the total length is known.
  std::string b(6, '\0');
  b += U16Local(key, true);
  // Padding counts from the structure's own start, so callers must place each structure at a
  // multiple of four. "Translation" ends at 6 + 24 = 30 and its value starts at 32.
  pad4(b);
  b += value;
  if (!children.empty()) {
    pad4(b);
    b += children;
  }
  put16(b, 0, static_cast<std::uint16_t>(b.size()));
  put16(b, 2, valueLength);
  put16(b, 4, type);
  return b;
}

}  // namespace

BuiltPE BuildPE(const PESpec& spec) {
  BuiltPE pe;
  const std::string rsrc = buildResourceSection(spec.resources, spec.rsrcVA);
  // The fixed part is 112 bytes for PE32+ and 96 for PE32; sixteen directories of 8 bytes bring
  // them to 240 and 224.
  const std::uint32_t optSize = (spec.pe32plus ? 112 : 96) + 8 * spec.numberOfRvaAndSizes;
  std::string b(0x40, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3c, 0x40);
  b += std::string("PE\0\0", 4);
  const std::size_t coff = b.size();
  b.append(20, '\0');
  put16(b, coff, spec.pe32plus ? 0x8664 : 0x14c);
  put16(b, coff + 2, 2);
  put16(b, coff + 16, static_cast<std::uint16_t>(optSize));
  put16(b, coff + 18, 0x22);
  const std::size_t opt = b.size();
  pe.optionalHeaderOffset = static_cast<std::uint32_t>(opt);
  b.append(optSize, '\0');
  put16(b, opt, spec.pe32plus ? 0x20b : 0x10b);
  const std::size_t fileAlign = 0x200;
  const std::uint32_t rawText = 0x400, rawRsrc = 0x600;
  put32(b, opt + 32, 0x1000);  // SectionAlignment
  put32(b, opt + 36, fileAlign);
  put32(b, opt + 56, align(spec.rsrcVA + static_cast<std::uint32_t>(rsrc.size()), 0x1000));
  put32(b, opt + 60, 0x400);
  put16(b, opt + 68, 3);
  const std::size_t countAt = opt + (spec.pe32plus ? 108 : 92);
  put32(b, countAt, spec.numberOfRvaAndSizes);
  // The resource directory is the third entry, 2 * 8 = 16 bytes after the count field's end, so it
  // can be written only if at least three entries exist.
  if (spec.resourceDirectory && spec.numberOfRvaAndSizes > 2) {
    put32(b, countAt + 4 + 16, spec.rsrcVA);
    put32(b, countAt + 4 + 20, static_cast<std::uint32_t>(rsrc.size()));
  }
  auto section = [&b](const char* name, std::uint32_t vsize, std::uint32_t va, std::uint32_t rawSize, std::uint32_t ptr) {
    std::string s(40, '\0');
    std::memcpy(s.data(), name, std::strlen(name));
    put32(s, 8, vsize);
    put32(s, 12, va);
    put32(s, 16, rawSize);
    put32(s, 20, ptr);
    b += s;
  };
  const std::uint32_t rsrcRaw = align(static_cast<std::uint32_t>(rsrc.size()), fileAlign);
  section(".text", 0x10, 0x1000, 0x200, rawText);
  section(".rsrc", static_cast<std::uint32_t>(rsrc.size()), spec.rsrcVA, rsrcRaw, rawRsrc);
  // Pads the headers up to the first section. They have to fit in 0x400 bytes, since resize would
  // cut off the rest; PE32+ with sixteen directories needs 408.
  b.resize(rawText, '\0');
  b += std::string("\xC3", 1);  // ret
  b.resize(rawRsrc, '\0');
  b += rsrc;
  b.resize(rawRsrc + rsrcRaw, '\0');
  pe.bytes = std::move(b);
  pe.rsrcFileOffset = rawRsrc;
  pe.rsrcVA = spec.rsrcVA;
  pe.rsrcSize = static_cast<std::uint32_t>(rsrc.size());
  return pe;
}

std::string BuildVersionInfo(const VersionSpec& spec) {
  std::string fixed;
  if (spec.fixedInfo) {
    fixed.assign(52, '\0');
    put32(fixed, 0, spec.signature);
    put32(fixed, 4, 0x00010000);
    // Four 16-bit parts go into two words, the higher part in the upper half: 10.0 gives
    // 0x000A0000.
    put32(fixed, 8, (std::uint32_t{spec.file[0]} << 16) | spec.file[1]);
    put32(fixed, 12, (std::uint32_t{spec.file[2]} << 16) | spec.file[3]);
    put32(fixed, 16, (std::uint32_t{spec.product[0]} << 16) | spec.product[1]);
    put32(fixed, 20, (std::uint32_t{spec.product[2]} << 16) | spec.product[3]);
    put32(fixed, 24, 0x3F);
    put32(fixed, 32, 0x40004);
    put32(fixed, 36, 1);
  }
  std::string children;
  if (!spec.tables.empty()) {
    std::string tables;
    for (const auto& t : spec.tables) {
      std::string strings;
      for (const auto& [name, value] : t.strings) {
        // Padding goes before each sibling rather than after it, so the parent's length does not
        // include padding behind the last one.
        pad4(strings);
        std::string v = U16Local(value, true);
        // ValueLength counts the terminating zero unit, as resource compilers write it.
        auto units = static_cast<std::uint16_t>(v.size() / 2);
        // Text structures (type 1) give the value length in UTF-16 units, so "abc" counts 4 for
        // its 8 bytes; the binary ones below give bytes.
        strings += structure(name, units, 1, v, "");
      }
      pad4(tables);
      tables += structure(t.key, 0, 1, "", strings);
    }
    children += structure("StringFileInfo", 0, 1, "", tables);
  }
  if (spec.varFileInfo) {
    std::string translation(4, '\0');
    // 0x0409 is 1033, the same language ID that BuildPEWithVersion uses as the last step of the
    // resource path.
    put16(translation, 0, 0x0409);
    put16(translation, 2, 0x04B0);
    std::string var = structure("Translation", 4, 0, translation, "");
    pad4(children);
    children += structure("VarFileInfo", 0, 1, "", var);
  }
  // Without the fixed part the value is empty and its length 0, but the children still follow.
  return structure("VS_VERSION_INFO", spec.fixedInfo ? 52 : 0, 0, fixed, children);
}

std::string BuildPEWithVersion(const VersionSpec& spec) {
  PESpec pe;
  pe.resources.push_back({{RID(16), RID(1), RID(1033)}, BuildVersionInfo(spec)});
  return BuildPE(pe).bytes;
}

}  // namespace kestrix::windows::windowstest
