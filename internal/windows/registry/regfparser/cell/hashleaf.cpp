/*
 * Decodes hash leaf subkey lists and narrows them by a 32-bit hash of the whole name. NameHashOf
 * ignores case, unlike a fast leaf's hint, and different names can share a hash, so a hit is only
 * a candidate.
 */
#include "internal/windows/registry/regfparser/cell/hashleaf.h"

#include "internal/windows/windowsutils.h"

namespace kestrix::windows::registry::regfparser::cell {

std::uint32_t NameHashOf(std::string_view name) {
  // Unsigned, so long names wrap modulo 2^32 as intended.
  std::uint32_t h = 0;
  for (char32_t r : DecodeUTF8(name)) {
    r = ToUpperRune(r);
    if (r >= 0x10000) {
      // Split into a surrogate pair: U+1F600 gives v = 0xF600, hence 0xD83D and 0xDE00, each
      // hashed as its own unit.
      const char32_t v = r - 0x10000;
      h = h * 37 + static_cast<std::uint32_t>(0xD800 + (v >> 10));
      h = h * 37 + static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF));
    } else {
      h = h * 37 + static_cast<std::uint32_t>(r);
    }
  }
  return h;
}

Result<std::shared_ptr<HashLeafCell>> HashLeafCell::Decode(std::string_view data) {
  auto c = std::make_shared<HashLeafCell>();
  Cursor cur(data);
  RETURN_IF_ERROR(ReadListHeader(cur, c->Signature, c->ElementCount, "hash leaf"));
  std::string_view raw;
  RETURN_IF_ERROR(ReadListElements(cur, c->ElementCount, 8, raw)) << "failed to read hash leaf element";
  c->Elements.resize(c->ElementCount);
  for (std::size_t i = 0; i < c->ElementCount; ++i) {
    c->Elements[i].KeyOffset = LE32(raw.data() + 8 * i);
    c->Elements[i].NameHash = LE32(raw.data() + 8 * i + 4);
  }
  return c;
}

std::vector<const Element*> HashLeafCell::GetElements(std::optional<std::string_view> name) const {
  std::vector<const Element*> out;
  const std::uint32_t h = name ? NameHashOf(*name) : 0;
  for (const auto& e : Elements) {
    // An empty name hashes to 0 as well, so a missing name needs its own test.
    if (!name || e.NameHash == h) out.push_back(&e);
  }
  return out;
}

}  // namespace kestrix::windows::registry::regfparser::cell
