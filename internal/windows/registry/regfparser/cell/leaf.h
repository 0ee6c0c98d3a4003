#pragma once
// Subkey lists that point straight at key nodes.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/windows/registry/regfparser/cell/cell.h"

namespace kestrix::windows::registry::regfparser::cell {

class Element {
 public:
  virtual ~Element() = default;
  virtual std::uint32_t GetKeyOffset() const = 0;
};

class LeafCell : public Cell {
 public:
  // Elements whose key may carry name, in list order (no name: all). The
  // test only narrows: callers still compare the decoded names.
  virtual std::vector<const Element*> GetElements(std::optional<std::string_view> name) const = 0;
};

}  // namespace kestrix::windows::registry::regfparser::cell
