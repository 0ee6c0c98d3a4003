/*
 * Decodes an index root, whose 4-byte elements are offsets of further lists; those lists are not
 * read here.
 */
#include "internal/windows/registry/regfparser/cell/indexroot.h"

namespace kestrix::windows::registry::regfparser::cell {

Result<std::shared_ptr<IndexRootCell>> IndexRootCell::Decode(std::string_view data) {
  auto c = std::make_shared<IndexRootCell>();
  Cursor cur(data);
  RETURN_IF_ERROR(ReadListHeader(cur, c->Signature, c->ElementCount, "index root"));
  std::string_view raw;
  // Must succeed before the loop, which indexes raw by the full ElementCount.
  RETURN_IF_ERROR(ReadListElements(cur, c->ElementCount, 4, raw)) << "failed to read index root offset";
  c->Elements.resize(c->ElementCount);
  for (std::size_t i = 0; i < c->ElementCount; ++i) c->Elements[i].ListOffset = LE32(raw.data() + 4 * i);
  return c;
}

}  // namespace kestrix::windows::registry::regfparser::cell
