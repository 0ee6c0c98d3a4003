#pragma once
// A key of one hive file, with its typed value getters.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/result.h"
#include "internal/windows/bytes.h"
#include "internal/windows/registry/regfparser/baseblock.h"
#include "internal/windows/registry/regfparser/cell/parse.h"

namespace kestrix::windows::registry::regfparser {

// Registry value type codes.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

// Values above this size live in big-data segments of at most this size.
inline constexpr std::uint32_t kBigDataSegmentSize = 16344;

// A value with its registry type code.
template <class T>
struct TypedValue {
  T Value{};
  std::uint32_t Type = 0;
};

// Raw data of a value; the type code also comes with the tombstone error.
struct registryValue {
  std::string data;
  std::uint32_t type = 0;
  Error err;
};

class Key {
 public:
  Key(std::string keyPath, std::shared_ptr<cell::KeyNodeCell> keyNode, std::shared_ptr<ReaderAt> reader,
      std::function<Error()> onClose, baseBlock block, std::int64_t hiveSize);

  Result<TypedValue<std::string>> GetStringValue(const std::string& name) const;
  Result<TypedValue<std::vector<std::string>>> GetStringsValue(const std::string& name) const;
  Result<TypedValue<std::uint64_t>> GetIntegerValue(const std::string& name) const;
  Result<std::vector<std::string>> GetAllSubKeyNames() const;
  // Closes the hive file opened for this key; a failure is logged.
  void Close();

  registryValue getRegistryValue(const std::string& name) const;

  const std::string& path() const { return keyPath; }
  const cell::KeyNodeCell& node() const { return *keyNode; }
  ReaderAt& fileReader() const { return *reader; }
  const baseBlock& block() const { return baseBlock_; }

 private:
  Result<std::shared_ptr<cell::KeyValueCell>> searchForRegistryValue(const std::string& name) const;
  registryValue readRegistryValueData(const cell::KeyValueCell& v) const;
  static bool shouldReadInlineValue(const cell::KeyValueCell& v);
  static registryValue readInlineValue(const cell::KeyValueCell& v);
  bool shouldReadValueFromBigData(const cell::KeyValueCell& v) const;
  registryValue readValueDataFromBigDataCell(const cell::KeyValueCell& v) const;

  std::string keyPath;
  std::shared_ptr<cell::KeyNodeCell> keyNode;
  std::shared_ptr<ReaderAt> reader;
  std::function<Error()> onClose;
  baseBlock baseBlock_;
  std::int64_t hiveSize_ = 0;
};

}  // namespace kestrix::windows::registry::regfparser
