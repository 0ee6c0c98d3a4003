/*
 * Decodes security cells: 20 fixed bytes, then a descriptor kept as raw bytes.
 */
#include "internal/windows/registry/regfparser/cell/keysecurity.h"

#include <cstring>

namespace kestrix::windows::registry::regfparser::cell {

Result<std::shared_ptr<KeySecurityCell>> KeySecurityCell::Decode(std::string_view data) {
  auto c = std::make_shared<KeySecurityCell>();
  Cursor cur(data);
  std::string_view fixed;
  RETURN_IF_ERROR(cur.Take(20, fixed)) << "failed to read security key signature";
  const char* p = fixed.data();
  KeySecurityBase& b = c->Base;
  std::memcpy(b.Signature, p, 2);
  b.Reserved = LE16(p + 2);
  b.Flink = LE32(p + 4);
  b.Blink = LE32(p + 8);
  b.RefCount = LE32(p + 12);
  b.SecDescSize = LE32(p + 16);
  std::string_view desc;
  // The size comes from the file, so it is checked against the bytes left before the copy;
  // 0x7F0000FF in a 20-byte cell fails here.
  RETURN_IF_ERROR(cur.Take(b.SecDescSize, desc)) << "failed to read security desc";
  c->SecurityDesc.assign(desc);
  return c;
}

}  // namespace kestrix::windows::registry::regfparser::cell
