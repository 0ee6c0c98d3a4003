#pragma once
// One offline registry hive file: opening and validating it, walking
// subkey lists and resolving key paths inside it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/result.h"
#include "internal/windows/fsview.h"
#include "internal/windows/registry/regfparser/baseblock.h"
#include "internal/windows/registry/regfparser/cell/parse.h"

namespace kestrix::windows::registry::regfparser {

class Key;

// Recognised by identity through any wrapping.
const Error& ErrKeyNotFound();           // "key not found"
const Error& ErrKeyValueTombstoned();    // "key value is tombstoned"
using cell::ErrCellNotAllocated;         // "cell is not allocated"

using closeFunc = std::function<Error()>;

// A positioned reader over [0, size) of a hive file opened for one key,
// with the operation that closes the file.
struct hiveFileReader {
  std::shared_ptr<ReaderAt> reader;
  closeFunc close;
};

// Components of a key path below the hive (the first component names the
// hive and is dropped).
Result<std::vector<std::string>> splitRegistryKeyIntoComponents(std::string_view keyPath);

// Key nodes reachable from the subkey list at listOffset, narrowed by the
// lists' name tests when a name is given.
Result<std::vector<std::shared_ptr<cell::KeyNodeCell>>> GetSubKeyNodeCells(ReaderAt& r, std::uint32_t listOffset,
                                                                           std::optional<std::string_view> name);

class registryFileParser {
 public:
  // Opens the hive again for one key.
  Result<hiveFileReader> getRegistryFileSectionReader() const;
  // A key of this hive alone; a tombstoned key is not found.
  Result<Key> OpenKey(std::string_view keyPath) const;

  struct openedKey;
  // Opens the key at the given components; tombstoned keys come back as
  // semantics 1 without a key.
  Result<openedKey> openKey(std::string_view keyPath, const std::vector<std::string>& components) const;

  const baseBlock& block() const { return baseBlock_; }
  const std::string& path() const { return regfPath; }
  std::int64_t fileSize() const { return size; }

  baseBlock baseBlock_;
  std::int64_t size = 0;
  std::string regfPath;
  std::shared_ptr<FS> fs;
};

// Opens the hive file through fs, validates its base block and closes it.
// Open and status errors are returned unchanged.
Result<registryFileParser> newSingleRegistryFileParser(std::shared_ptr<FS> fs, const std::string& path);

}  // namespace kestrix::windows::registry::regfparser

#include "internal/windows/registry/regfparser/key.h"

namespace kestrix::windows::registry::regfparser {

struct registryFileParser::openedKey {
  std::optional<Key> key;  // absent when tombstoned
  cell::LayerSemantics semantics = cell::kLayerNone;
};

}  // namespace kestrix::windows::registry::regfparser
