/*
 * Turns a cell offset into the cell's data bytes, and those bytes into a typed cell. ReadCellData
 * checks the size field and reads the data, and DecodeCell picks a decoder by signature. Cursor
 * and the list helpers give decoders bounds-checked reads that report running out as an error.
 */
#include "internal/windows/registry/regfparser/cell/parse.h"

#include <algorithm>

namespace kestrix::windows::registry::regfparser::cell {

const Error& ErrCellNotAllocated() {
  static const Error e = Error::New("cell is not allocated");
  return e;
}

Result<std::string> ReadCellData(ReaderAt& r, std::uint32_t offset, std::uint64_t maxLen) {
  // 32-bit wrap on purpose: offset 0xFFFFFFFF (no list) lands on 4095.
  const std::int64_t pos = static_cast<std::uint32_t>(offset + kBaseBlockSize);
  char sizeBytes[4];
  RETURN_IF_ERROR(ReadFullAt(r, sizeBytes, 4, pos)) << "failed to read cell size";
  // The size is signed and counts its own four bytes; a negative one marks an allocated cell. So
  // -16 means 12 data bytes, -4 an empty cell, and 0 to -3 are invalid.
  const auto size = static_cast<std::int32_t>(LE32(sizeBytes));
  if (size > 0) return ErrCellNotAllocated();
  if (size >= -3) return Errorf("invalid cell data size: %d", size);
  // Widened to 64 bits before negation, because the smallest 32-bit value has no positive
  // counterpart.
  const std::int64_t length =
      static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(-static_cast<std::int64_t>(size) - 4), maxLen));
  std::string out;
  if (length == 0) return out;
  // Grow in doubling chunks so a declared size never allocates much beyond
  // what the file holds.
  std::int64_t chunk = 1 << 14;
  // For a length of 100000 the reads are 16384, 32768 and then the remaining 50848 bytes. Chunks
  // stop growing at 16 MiB.
  while (static_cast<std::int64_t>(out.size()) < length) {
    const std::size_t have = out.size();
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(chunk, length - static_cast<std::int64_t>(have)));
    chunk = std::min<std::int64_t>(chunk * 2, 1 << 24);
    out.resize(have + want);
    ASSIGN_OR_RETURN(auto got, r.ReadAt(out.data() + have, want, pos + 4 + static_cast<std::int64_t>(have)), _ << "failed to read cell data");
    out.resize(have + got);
    // A short count means the end of the file. The cell is then returned truncated without an
    // error, unless nothing at all was read.
    if (got < want) break;
  }
  if (out.empty()) return Errorf("failed to read cell data: %w", ErrEOF());
  return out;
}

Result<std::shared_ptr<Cell>> DecodeCell(std::string data) {
  // Passes a decoder's error on, or converts its pointer to the base type.
  auto up = [](auto r) -> Result<std::shared_ptr<Cell>> {
    RETURN_IF_ERROR(r);
    return std::shared_ptr<Cell>(*r);
  };
  // Fewer than two bytes give an empty signature, which matches no kind and ends as raw data.
  std::string_view sig = data.size() >= 2 ? std::string_view(data).substr(0, 2) : std::string_view();
  if (sig == kKeyNode) return up(KeyNodeCell::Decode(data));
  if (sig == kKeyValue) return up(KeyValueCell::Decode(data));
  if (sig == kKeySecurity) return up(KeySecurityCell::Decode(data));
  if (sig == kFastLeaf) return up(FastLeafCell::Decode(data));
  if (sig == kHashLeaf) return up(HashLeafCell::Decode(data));
  if (sig == kIndexLeaf) return up(IndexLeafCell::Decode(data));
  if (sig == kIndexRoot) return up(IndexRootCell::Decode(data));
  if (sig == kBigData) return up(BigDataCell::Decode(data));
  // data may be moved only here, since sig views it and the decoders above read it. It ends with
  // this call, so a decoded cell must not keep views into it.
  return std::shared_ptr<Cell>(std::make_shared<RawDataCell>(std::move(data)));
}

// out is a view into the cursor's data, not a copy, and is left unchanged on failure. A zero n
// succeeds even at the end.
Error Cursor::Take(std::size_t n, std::string_view& out) {
  if (n == 0) {
    out = {};
    return Error();
  }
  if (Remaining() == 0) return ErrEOF();
  if (Remaining() < n) {
    // A partial shortage uses up the rest, so the next non-empty Take reports EOF.
    pos_ = d_.size();
    return ErrUnexpectedEOF();
  }
  out = d_.substr(pos_, n);
  pos_ += n;
  return Error();
}

Error Cursor::U16(std::uint16_t& v) {
  std::string_view b;
  RETURN_IF_ERROR(Take(2, b));
  v = LE16(b.data());
  return Error();
}

Error Cursor::U32(std::uint32_t& v) {
  std::string_view b;
  RETURN_IF_ERROR(Take(4, b));
  v = LE32(b.data());
  return Error();
}

// The signature is handed back unchecked, for the caller to compare.
Error ReadListHeader(Cursor& cur, char (&sig)[2], std::uint16_t& count, const char* what) {
  std::string_view b;
  RETURN_IF_ERROR(cur.Take(2, b)) << "failed to read " << what << " signature";
  sig[0] = b[0];
  sig[1] = b[1];
  RETURN_IF_ERROR(cur.U16(count)) << "failed to read " << what << " element count";
  return Error();
}

// All or nothing: 3 elements of 8 bytes with 20 bytes left give unexpected EOF. A zero count gives
// an empty view.
Error ReadListElements(Cursor& cur, std::size_t count, std::size_t width, std::string_view& out) {
  return cur.Take(count * width, out);
}

Error ExpectedCellTypeError(const char* typeName, std::uint32_t offset, const Type& found) {
  return Errorf("expected cell type %s at offset %d, got cell signature: %s", typeName, offset, found);
}

}  // namespace kestrix::windows::registry::regfparser::cell
