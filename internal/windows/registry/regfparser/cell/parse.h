#pragma once
// Reading a cell as one record kind.
#include <memory>
#include <type_traits>

#include "internal/windows/registry/regfparser/cell/bigdata.h"
#include "internal/windows/registry/regfparser/cell/fastleaf.h"
#include "internal/windows/registry/regfparser/cell/hashleaf.h"
#include "internal/windows/registry/regfparser/cell/indexleaf.h"
#include "internal/windows/registry/regfparser/cell/indexroot.h"
#include "internal/windows/registry/regfparser/cell/keynode.h"
#include "internal/windows/registry/regfparser/cell/keysecurity.h"
#include "internal/windows/registry/regfparser/cell/keyvalue.h"
#include "internal/windows/registry/regfparser/cell/rawdata.h"

namespace kestrix::windows::registry::regfparser::cell {

// Reads the cell at offset and requires record kind T; RawDataCell takes the
// data as it is, whatever its first two bytes. At most maxLen bytes are
// read: by default the whole of a raw cell, and for typed kinds as much as
// the largest record can use.
template <class T>
Result<std::shared_ptr<T>> ParseCellAs(ReaderAt& r, std::uint32_t offset,
                                       std::uint64_t maxLen = std::is_same_v<T, RawDataCell> ? kWholeCell : kLargestRecord) {
  ASSIGN_OR_RETURN(auto data, ReadCellData(r, offset, maxLen));
  if constexpr (std::is_same_v<T, RawDataCell>) {
    return std::make_shared<RawDataCell>(std::move(data));
  } else {
    auto c = DecodeCell(std::move(data));
    RETURN_IF_ERROR(c);
    auto typed = std::dynamic_pointer_cast<T>(*c);
    if (!typed) return ExpectedCellTypeError(TypeName<T>::value, offset, (*c)->GetCellType());
    return typed;
  }
}

}  // namespace kestrix::windows::registry::regfparser::cell
