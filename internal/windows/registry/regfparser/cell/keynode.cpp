/*
 * Decodes key nodes: a fixed 76-byte part, then the name, whose length comes from that part.
 * Decode keeps the name as stored, and GetKeyName converts it on request by the flag.
 */
#include "internal/windows/registry/regfparser/cell/keynode.h"

#include <cstring>

#include "internal/logger/logger.h"
#include "internal/windows/windowsutils.h"

namespace kestrix::windows::registry::regfparser::cell {

Result<std::shared_ptr<KeyNodeCell>> KeyNodeCell::Decode(std::string_view data) {
  auto c = std::make_shared<KeyNodeCell>();
  Cursor cur(data);
  std::string_view fixed;
  RETURN_IF_ERROR(cur.Take(kKeyNodeBaseSize, fixed)) << "failed to read a key node cell(nk)";
  const char* p = fixed.data();
  // Fields are read one by one because the stored layout is packed: Timestamp starts at byte 4,
  // where common 64-bit ABIs would pad the struct to 8.
  KeyNodeBase& b = c->Base;
  std::memcpy(b.Signature, p, 2);
  b.Flags = LE16(p + 2);
  b.Timestamp = LE64(p + 4);
  b.AccessBits = static_cast<std::uint8_t>(p[12]);
  b.LayeredKeyBits = static_cast<std::uint8_t>(p[13]);
  b.Spare = LE16(p + 14);
  b.ParentOffset = LE32(p + 16);
  b.SubkeyCount = LE32(p + 20);
  b.VolatileSubkeys = LE32(p + 24);
  b.SubkeyListOffset = LE32(p + 28);
  b.VolatileOffset = LE32(p + 32);
  b.ValueCount = LE32(p + 36);
  b.ValueListOffset = LE32(p + 40);
  b.SecurityOffset = LE32(p + 44);
  b.ClassNameOffset = LE32(p + 48);
  b.MaxSubkeyNameLength = LE32(p + 52);
  b.MaxSubkeyClassLength = LE32(p + 56);
  b.MaxValueNameLength = LE32(p + 60);
  b.MaxValueDataLength = LE32(p + 64);
  b.WorkVar = LE32(p + 68);
  b.KeyNameLength = LE16(p + 72);
  b.ClassNameLength = LE16(p + 74);
  std::string_view name;
  // The length counts bytes, not characters: "ze" in UTF-16 takes 4.
  RETURN_IF_ERROR(cur.Take(b.KeyNameLength, name)) << "failed to read key name";
  // A copy, since name only views the caller's data.
  c->KeyName.assign(name);
  return c;
}

std::string KeyNodeCell::GetKeyName() const {
  if (Base.Flags & kKeyNodeCompressedName) return Latin1ToUTF8(KeyName);
  auto s = ConvertUTF16LEToString(KeyName);
  // A bad name is logged and returned as stored, so the result may not be UTF-8.
  if (!s.ok()) {
    logger::Warn("failed to convert key name to string: ", s.error());
    return KeyName;
  }
  return *s;
}

}  // namespace kestrix::windows::registry::regfparser::cell
