#pragma once
// One key path across the layers of a hive (top layer first).
#include <cstdint>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "internal/windows/registry/regfparser/key.h"

namespace kestrix::windows::registry::regfparser {

class LayeredKey {
 public:
  explicit LayeredKey(std::vector<Key> keys) : keys(std::move(keys)) {}

  // The first layer that has the value with the asked type wins; a value
  // tombstoned in a layer hides the layers below.
  Result<TypedValue<std::string>> GetStringValue(const std::string& name) const;
  Result<TypedValue<std::vector<std::string>>> GetStringsValue(const std::string& name) const;
  Result<TypedValue<std::uint64_t>> GetIntegerValue(const std::string& name) const;
  // Union of the layers' subkey names, minus names tombstoned above; each
  // name once, in no defined order.
  Result<std::vector<std::string>> GetAllSubKeyNames() const;
  void Close();

  const std::vector<Key>& layers() const { return keys; }

 private:
  template <class T>
  Result<TypedValue<T>> getValue(const std::string& name,
                                 Result<TypedValue<T>> (Key::*getter)(const std::string&) const) const;

  std::vector<Key> keys;
};

}  // namespace kestrix::windows::registry::regfparser
