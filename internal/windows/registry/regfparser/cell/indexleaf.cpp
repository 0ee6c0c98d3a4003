/*
 * Decodes index leaf lists, which hold bare key offsets, and returns them unfiltered, so a lookup
 * by name has to read the key nodes themselves.
 */
#include "internal/windows/registry/regfparser/cell/indexleaf.h"

namespace kestrix::windows::registry::regfparser::cell {

Result<std::shared_ptr<IndexLeafCell>> IndexLeafCell::Decode(std::string_view data) {
  auto c = std::make_shared<IndexLeafCell>();
  Cursor cur(data);
  RETURN_IF_ERROR(ReadListHeader(cur, c->Signature, c->ElementCount, "index leaf"));
  std::string_view raw;
  // Four bytes per element: a count of 2 needs 8 bytes, and fewer fail here.
  RETURN_IF_ERROR(ReadListElements(cur, c->ElementCount, 4, raw)) << "failed to read index leaf element";
  c->Elements.resize(c->ElementCount);
  for (std::size_t i = 0; i < c->ElementCount; ++i) c->Elements[i].KeyOffset = LE32(raw.data() + 4 * i);
  return c;
}

// The name is left unnamed because it has no effect.
std::vector<const Element*> IndexLeafCell::GetElements(std::optional<std::string_view>) const {
  std::vector<const Element*> out;
  out.reserve(Elements.size());
  for (const auto& e : Elements) out.push_back(&e);
  return out;
}

}  // namespace kestrix::windows::registry::regfparser::cell
