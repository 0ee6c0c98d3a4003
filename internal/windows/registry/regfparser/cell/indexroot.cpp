#include "internal/windows/registry/regfparser/cell/indexroot.h"

namespace kestrix::windows::registry::regfparser::cell {

Result<std::shared_ptr<IndexRootCell>> IndexRootCell::Decode(std::string_view data) {
  auto c = std::make_shared<IndexRootCell>();
  Cursor cur(data);
  if (Error err = ReadListHeader(cur, c->Signature, c->ElementCount, "index root")) return err;
  std::string_view raw;
  if (Error err = ReadListElements(cur, c->ElementCount, 4, raw)) return Errorf("failed to read index root offset: %w", err);
  c->Elements.resize(c->ElementCount);
  for (std::size_t i = 0; i < c->ElementCount; ++i) c->Elements[i].ListOffset = LE32(raw.data() + 4 * i);
  return c;
}

}  // namespace kestrix::windows::registry::regfparser::cell
