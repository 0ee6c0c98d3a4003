#pragma once
// Cells of a registry hive file: reading a cell at a cell offset, telling
// its kind from the first two data bytes, and decoding it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/common/format.h"
#include "internal/common/result.h"
#include "internal/windows/bytes.h"

namespace kestrix::windows::registry::regfparser::cell {

// The kind's two-letter signature; empty for raw data.
using Type = std::string;
inline constexpr std::string_view kKeyNode = "nk";
inline constexpr std::string_view kKeyValue = "vk";
inline constexpr std::string_view kKeySecurity = "sk";
inline constexpr std::string_view kFastLeaf = "lf";
inline constexpr std::string_view kHashLeaf = "lh";
inline constexpr std::string_view kIndexLeaf = "li";
inline constexpr std::string_view kIndexRoot = "ri";
inline constexpr std::string_view kBigData = "db";

// Cell offsets count from the end of the 4096-byte base block.
inline constexpr std::uint32_t kBaseBlockSize = 4096;

class Cell {
 public:
  virtual ~Cell() = default;
  virtual Type GetCellType() const = 0;
};

// A free cell was addressed where an allocated one was expected.
const Error& ErrCellNotAllocated();

// No bound on how much of a cell is read.
inline constexpr std::uint64_t kWholeCell = ~std::uint64_t{0};
// The most any typed record kind needs: a subkey list of 65535 elements.
inline constexpr std::uint64_t kLargestRecord = 4 + 8 * 65535;

// The data bytes of the cell at offset, read up to the end of the file and
// at most maxLen of them (the reader never needs more than the record holds).
Result<std::string> ReadCellData(ReaderAt& r, std::uint32_t offset, std::uint64_t maxLen = kWholeCell);

// The cell kind named by the data's first two bytes (raw data otherwise).
Result<std::shared_ptr<Cell>> DecodeCell(std::string data);

// Sequential little-endian reads over decoded cell data; running out gives
// EOF (nothing left) or unexpected EOF (part left), never a read past the end.
class Cursor {
 public:
  explicit Cursor(std::string_view d) : d_(d) {}
  Error Take(std::size_t n, std::string_view& out);
  Error U16(std::uint16_t& v);
  Error U32(std::uint32_t& v);
  std::size_t Remaining() const { return d_.size() - pos_; }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
};

// Signature and element count of a subkey list; what names the list kind
// in the messages ("fast leaf", ...).
Error ReadListHeader(Cursor& cur, char (&sig)[2], std::uint16_t& count, const char* what);
// The count*width bytes of a list's elements.
Error ReadListElements(Cursor& cur, std::size_t count, std::size_t width, std::string_view& out);

// Names a record type in messages.
template <class T>
struct TypeName;

Error ExpectedCellTypeError(const char* typeName, std::uint32_t offset, const Type& found);

}  // namespace kestrix::windows::registry::regfparser::cell
