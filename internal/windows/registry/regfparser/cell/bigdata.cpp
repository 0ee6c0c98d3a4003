/*
 * Decodes the eight-byte header of a big data cell, leaving the segment list and the segments to
 * be read separately.
 */
#include "internal/windows/registry/regfparser/cell/bigdata.h"

#include <cstring>

namespace kestrix::windows::registry::regfparser::cell {

Result<std::shared_ptr<BigDataCell>> BigDataCell::Decode(std::string_view data) {
  auto c = std::make_shared<BigDataCell>();
  Cursor cur(data);
  std::string_view fixed;
  RETURN_IF_ERROR(cur.Take(8, fixed)) << "failed to read big data cell";
  // Copied without a comparison; DecodeCell matches the signature before it calls here.
  std::memcpy(c->Signature, fixed.data(), 2);
  c->SegmentCount = LE16(fixed.data() + 2);
  c->DataOffset = LE32(fixed.data() + 4);
  return c;
}

}  // namespace kestrix::windows::registry::regfparser::cell
