/*
 * Decodes value records: a fixed 20-byte part, then the name. The value's data is not fetched; its
 * size, offset and type are only recorded.
 */
#include "internal/windows/registry/regfparser/cell/keyvalue.h"

#include <cstring>

#include "internal/logger/logger.h"
#include "internal/windows/windowsutils.h"

namespace kestrix::windows::registry::regfparser::cell {

Result<std::shared_ptr<KeyValueCell>> KeyValueCell::Decode(std::string_view data) {
  auto c = std::make_shared<KeyValueCell>();
  Cursor cur(data);
  std::string_view fixed;
  RETURN_IF_ERROR(cur.Take(kKeyValueBaseSize, fixed)) << "failed to read cell signature";
  const char* p = fixed.data();
  KeyValueBase& b = c->Base;
  std::memcpy(b.Signature, p, 2);
  b.NameLength = LE16(p + 2);
  // Kept as stored, bit 31 included.
  b.DataSize = LE32(p + 4);
  b.DataOffset = LE32(p + 8);
  b.DataType = LE32(p + 12);
  b.Flags = LE16(p + 16);
  b.Spare = LE16(p + 18);
  std::string_view name;
  // A length of 0 is valid and leaves ValueName empty.
  RETURN_IF_ERROR(cur.Take(b.NameLength, name)) << "failed to read value name";
  c->ValueName.assign(name);
  return c;
}

std::string KeyValueCell::GetValueName() const {
  if (Base.Flags & kValueCompressedName) return Latin1ToUTF8(ValueName);
  auto s = ConvertUTF16LEToString(ValueName);
  // On failure the stored bytes are returned with a warning, so reading a name never reports an
  // error.
  if (!s.ok()) {
    logger::Warn("failed to convert value name to string: ", s.error());
    return ValueName;
  }
  return *s;
}

}  // namespace kestrix::windows::registry::regfparser::cell
