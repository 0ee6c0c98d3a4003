/*
 * Serialises a HiveSpec into the bytes of a registry hive file. The writer appends cells to one
 * growing buffer, and records refer to each other by cell offset into that buffer, so a record's
 * fields are filled in once the cells it points to exist. finish() drives the order: the key tree
 * first, then the free cell and bin header, then the base block, and the checksum last. The
 * offsets gathered on the way are returned in BuiltHive, so that tests can patch single fields
 * afterwards.
 */
#include "internal/windows/windowstest/hivewriter.h"

#include <cstring>

#include "internal/windows/windowsutils.h"

namespace kestrix::windows::windowstest {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Overwrites in place and never grows the buffer, so the bytes must already have been allocated.
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A zero character also counts as not ASCII, which sends such a name to UTF-16 storage.
bool isASCII(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80 || c == 0) return false;
  }
  return true;
}

struct storedName {
  std::string bytes;
  bool compressed;
};

// A raw name wins over the other two settings and is marked compressed, that is, one byte per
// character. An empty name passes isASCII and is compressed too.
storedName nameOf(const std::string& name, const std::optional<std::string>& raw, bool utf16) {
  if (raw) return {*raw, true};
  if (!utf16 && isASCII(name)) return {name, true};
  return {StringToUTF16LEBytes(name), false};
}

class writer {
 public:
  // The first 32 bytes are kept free for the bin header that finish() writes, so the first cell
  // lands at offset 32. The spec is held by reference and must outlive the writer.
  explicit writer(const HiveSpec& spec) : spec_(spec) { bins_.assign(32, '\0'); }

  // A cell with room for n data bytes; returns its cell offset.
  std::uint32_t alloc(std::size_t n) {
    // Adds the 4-byte size field and rounds up to a multiple of 8: n = 20 gives 24, n = 21 gives
    // 32.
    std::size_t total = (n + 4 + 7) & ~std::size_t{7};
    auto off = static_cast<std::uint32_t>(bins_.size());
    bins_.append(total, '\0');
    // A negative size marks the cell as in use; the free cell in finish() has a positive one.
    put32(bins_, off, static_cast<std::uint32_t>(-static_cast<std::int32_t>(total)));
    return off;
  }
  // Skips the size field. The pointer is valid only until the next alloc, which may move the
  // buffer, so callers fetch it after their last allocation.
  char* data(std::uint32_t off) { return bins_.data() + off + 4; }
  void setData(std::uint32_t off, const std::string& d) { std::memcpy(data(off), d.data(), d.size()); }

  std::uint32_t writeValue(const HiveValue& v, const std::string& path, BuiltHive& out) {
    storedName nm = nameOf(v.name, v.rawName, v.utf16Name);
    std::uint32_t dataSize = static_cast<std::uint32_t>(v.data.size());
    std::uint32_t dataOffset = kNone;
    Storage st = v.storage;
    // Only Auto is resolved here; an explicit storage kind is kept whatever the data size, so
    // tests can force a form.
    if (st == Storage::Auto) {
      if (v.data.empty()) st = Storage::Cell;
      else if (v.data.size() <= 4) st = Storage::Inline;
      else if (v.data.size() > 16344 && spec_.minorVersion >= 4) st = Storage::BigData;
      else st = Storage::Cell;
    }
    // Empty data gets no cell under any storage kind: the size is 0 and the offset stays kNone.
    if (v.data.empty()) {
      dataSize = 0;
    } else if (st == Storage::Inline) {
      char raw[4] = {0, 0, 0, 0};
      std::memcpy(raw, v.data.data(), std::min<std::size_t>(4, v.data.size()));
      // The data takes the place of the offset. Packing it low byte first makes put32 write the
      // bytes back in their order, and the casts through unsigned char stop bytes from 0x80 up
      // from being sign-extended.
      dataOffset = static_cast<std::uint32_t>(static_cast<unsigned char>(raw[0])) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(raw[1])) << 8) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(raw[2])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(raw[3])) << 24);
      // The high bit says that the data is inline: four bytes are recorded as 0x80000004.
      dataSize |= 0x80000000u;
    } else if (st == Storage::BigData) {
      std::vector<std::uint32_t> segs;
      // Each segment holds up to 16344 bytes, so 20000 bytes become 16344 and 3656. The "db"
      // record then points to a list of the segment offsets.
      for (std::size_t at = 0; at < v.data.size(); at += 16344) {
        std::string part = v.data.substr(at, 16344);
        std::uint32_t s = alloc(part.size());
        setData(s, part);
        segs.push_back(s);
      }
      std::uint32_t list = alloc(4 * segs.size());
      for (std::size_t i = 0; i < segs.size(); ++i) put32(bins_, list + 4 + 4 * i, segs[i]);
      std::uint32_t db = alloc(8);
      std::memcpy(data(db), "db", 2);
      put16(bins_, db + 4 + 2, static_cast<std::uint16_t>(segs.size()));
      put32(bins_, db + 4 + 4, list);
      dataOffset = db;
    } else {
      dataOffset = alloc(v.data.size());
      setData(dataOffset, v.data);
    }
    std::uint32_t vk = alloc(20 + nm.bytes.size());
    char* p = data(vk);
    std::memcpy(p, "vk", 2);
    std::size_t base = vk + 4;
    put16(bins_, base + 2, static_cast<std::uint16_t>(nm.bytes.size()));
    put32(bins_, base + 4, dataSize);
    put32(bins_, base + 8, dataOffset);
    put32(bins_, base + 12, v.type);
    put16(bins_, base + 16, static_cast<std::uint16_t>((nm.compressed ? 1 : 0) | (v.tombstoned ? 2 : 0)));
    std::memcpy(p + 20, nm.bytes.data(), nm.bytes.size());
    // Keyed by the described name even when a raw name is stored; a value of the root has the key
    // ":name".
    out.valueOffsets[path + ":" + v.name] = vk;
    return vk;
  }

  // keys and ks run in parallel: the offset and the description of the same subkey. An "li" entry
  // is the offset alone, while "lf" and "lh" add four bytes of name hint or name hash.
  std::uint32_t writeLeaf(ListKind kind, const std::vector<std::uint32_t>& keys, const std::vector<const HiveKey*>& ks) {
    const std::size_t width = kind == ListKind::LI ? 4 : 8;
    std::uint32_t l = alloc(4 + width * keys.size());
    std::memcpy(data(l), kind == ListKind::LF ? "lf" : kind == ListKind::LH ? "lh" : "li", 2);
    put16(bins_, l + 4 + 2, static_cast<std::uint16_t>(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::size_t at = l + 4 + 4 + width * i;
      put32(bins_, at, keys[i]);
      if (kind == ListKind::LF) {
        storedName nm = nameOf(ks[i]->name, ks[i]->rawName, ks[i]->utf16Name);
        std::string hint(4, '\0');
        if (nm.compressed) {
          for (std::size_t k = 0; k < 4 && k < nm.bytes.size(); ++k) hint[k] = nm.bytes[k];
        } else {
          // For a UTF-16 name the hint takes the low byte of the first four characters, but is all
          // zero if one of them is above 0xFF.
          std::u32string r = DecodeUTF8(ks[i]->name);
          bool wide = false;
          for (std::size_t k = 0; k < 4 && k < r.size(); ++k) {
            if (r[k] > 0xFF) wide = true;
            hint[k] = static_cast<char>(r[k]);
          }
          if (wide) hint.assign(4, '\0');
        }
        std::memcpy(bins_.data() + at + 4, hint.data(), 4);
      } else if (kind == ListKind::LH) {
        // The hash multiplies by 37 and adds the upper-cased character, wrapping at 32 bits: "ab"
        // gives 65 * 37 + 66 = 2471. Characters from 0x10000 up count as their two UTF-16
        // surrogates.
        std::uint32_t h = 0;
        // A raw name is stored one byte per character: Latin-1.
        for (char32_t r : DecodeUTF8(ks[i]->rawName ? Latin1ToUTF8(*ks[i]->rawName) : ks[i]->name)) {
          r = ToUpperRune(r);
          if (r >= 0x10000) {
            h = h * 37 + static_cast<std::uint32_t>(0xD800 + ((r - 0x10000) >> 10));
            h = h * 37 + static_cast<std::uint32_t>(0xDC00 + ((r - 0x10000) & 0x3FF));
          } else {
            h = h * 37 + static_cast<std::uint32_t>(r);
          }
        }
        put32(bins_, at + 4, h);
      }
    }
    return l;
  }

  std::uint32_t writeKey(const HiveKey& k, const std::string& path, std::uint32_t parent, BuiltHive& out) {
    storedName nm = nameOf(k.name, k.rawName, k.utf16Name);
    // The key's own cell is allocated before its children, since they store its offset as their
    // parent; its fields wait until the lists below it have offsets.
    std::uint32_t nk = alloc(76 + nm.bytes.size());
    out.keyOffsets[path] = nk;

    std::uint32_t valueList = kNone;
    if (!k.values.empty()) {
      std::vector<std::uint32_t> vks;
      for (const auto& v : k.values) vks.push_back(writeValue(v, path, out));
      valueList = alloc(4 * vks.size());
      for (std::size_t i = 0; i < vks.size(); ++i) put32(bins_, valueList + 4 + 4 * i, vks[i]);
    }

    std::uint32_t subList = kNone;
    if (!k.subkeys.empty()) {
      std::vector<std::uint32_t> subs;
      std::vector<const HiveKey*> ks;
      for (const auto& s : k.subkeys) {
        subs.push_back(writeKey(s, path.empty() ? s.name : path + "\\" + s.name, nk, out));
        ks.push_back(&s);
      }
      if (k.indexRoot.empty()) {
        subList = writeLeaf(k.list, subs, ks);
      } else {
        const std::size_t n = k.indexRoot.size();
        std::vector<std::uint32_t> lists;
        // Rounded up, so the last lists may be short or empty: five subkeys over two lists are
        // split 3 and 2, four over three lists 2, 2 and 0. The min calls below keep the ranges
        // inside the subkeys.
        std::size_t per = (subs.size() + n - 1) / n;
        for (std::size_t c = 0; c < n; ++c) {
          std::size_t from = std::min(subs.size(), c * per), to = std::min(subs.size(), from + per);
          lists.push_back(writeLeaf(k.indexRoot[c], {subs.begin() + from, subs.begin() + to},
                                    {ks.begin() + from, ks.begin() + to}));
        }
        subList = alloc(4 + 4 * lists.size());
        std::memcpy(data(subList), "ri", 2);
        put16(bins_, subList + 4 + 2, static_cast<std::uint16_t>(lists.size()));
        for (std::size_t i = 0; i < lists.size(); ++i) put32(bins_, subList + 8 + 4 * i, lists[i]);
      }
      out.listOffsets[path] = subList;
    }

    // Fetched only now, because writing the values and subkeys may have moved the buffer.
    char* p = data(nk);
    std::size_t base = nk + 4;
    std::memcpy(p, "nk", 2);
    std::uint16_t flags = nm.compressed ? 0x20 : 0;
    if (parent == kNone) flags |= 0x04 | 0x08;  // hive entry, no delete
    put16(bins_, base + 2, flags);
    p[13] = static_cast<char>(k.layeredKeyBits);
    put32(bins_, base + 16, parent == kNone ? 0 : parent);
    put32(bins_, base + 20, static_cast<std::uint32_t>(k.subkeys.size()));
    put32(bins_, base + 28, subList);
    put32(bins_, base + 32, kNone);
    put32(bins_, base + 36, static_cast<std::uint32_t>(k.values.size()));
    put32(bins_, base + 40, valueList);
    put32(bins_, base + 44, kNone);
    put32(bins_, base + 48, kNone);
    // The length is in stored bytes, so a UTF-16 name counts two for each unit.
    put16(bins_, base + 72, static_cast<std::uint16_t>(nm.bytes.size()));
    std::memcpy(p + 76, nm.bytes.data(), nm.bytes.size());
    return nk;
  }

  BuiltHive finish() {
    BuiltHive out;
    std::uint32_t root = writeKey(spec_.root, "", kNone, out);
    // The rest of the bin is one free cell.
    std::size_t used = bins_.size();
    // The 8 extra bytes guarantee room for the free cell: used = 4088 still fits one page with 8
    // bytes free, while used = 4096 takes a second page.
    std::size_t binSize = ((used + 8 + 4095) / 4096) * 4096;
    std::size_t freeSize = binSize - used;
    bins_.append(freeSize, '\0');
    put32(bins_, used, static_cast<std::uint32_t>(freeSize));
    std::memcpy(bins_.data(), "hbin", 4);
    put32(bins_, 4, 0);
    put32(bins_, 8, static_cast<std::uint32_t>(binSize));

    std::string block(4096, '\0');
    std::memcpy(block.data(), "regf", 4);
    put32(block, 4, 1);
    put32(block, 8, 1);
    put32(block, 20, 1);
    put32(block, 24, spec_.minorVersion);
    put32(block, 28, 0);
    put32(block, 32, 1);
    put32(block, 36, root);
    put32(block, 40, static_cast<std::uint32_t>(binSize));
    put32(block, 44, 1);
    put32(block, 144, spec_.flags);
    out.bytes = block + bins_;
    // Has to follow the last base-block write, as it sums the fields above; flipping one bit
    // afterwards makes the stored sum mismatch.
    out.FixChecksum();
    if (spec_.breakChecksum) out.Put32(508, LE32(out.bytes.data() + 508) ^ 1);
    return out;
  }

 private:
  const HiveSpec& spec_;
  std::string bins_;
};

}  // namespace

void BuiltHive::Put32(std::size_t filePos, std::uint32_t v) { put32(bytes, filePos, v); }
void BuiltHive::Put16(std::size_t filePos, std::uint16_t v) { put16(bytes, filePos, v); }

// XORs the 127 words that fill bytes 0 to 507; the sum itself sits at 508 and is left out, so
// calling this again gives the same result.
void BuiltHive::FixChecksum() {
  std::uint32_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= LE32(bytes.data() + 4 * i);
  put32(bytes, 508, x);
}

std::string U16(const std::string& s, bool terminate) {
  std::string b = StringToUTF16LEBytes(s);
  if (terminate) b.append(2, '\0');
  return b;
}

std::string DWord(std::uint32_t v) {
  std::string b(4, '\0');
  put32(b, 0, v);
  return b;
}

std::string QWord(std::uint64_t v) { return DWord(static_cast<std::uint32_t>(v)) + DWord(static_cast<std::uint32_t>(v >> 32)); }

BuiltHive BuildHive(const HiveSpec& spec) { return writer(spec).finish(); }

}  // namespace kestrix::windows::windowstest
