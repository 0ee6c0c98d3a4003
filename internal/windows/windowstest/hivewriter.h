#pragma once
// Test-only: builds small registry hive files from a description, so every
// cell form the reader handles has a fixture.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::windows::windowstest {

enum class ListKind { LF, LH, LI };

enum class Storage { Auto, Inline, Cell, BigData };

struct HiveValue {
  std::string name;  // UTF-8; stored one byte per character when ASCII
  std::uint32_t type = 1;
  std::string data;  // raw bytes as stored
  bool tombstoned = false;
  Storage storage = Storage::Auto;
  std::optional<std::string> rawName;  // stored as is, one byte per character
  bool utf16Name = false;              // force UTF-16LE storage of the name
};

struct HiveKey {
  std::string name;
  std::vector<HiveValue> values;
  std::vector<HiveKey> subkeys;
  ListKind list = ListKind::LH;
  // Non-empty: an "ri" list whose children have these kinds, the subkeys
  // shared out among them in order.
  std::vector<ListKind> indexRoot;
  std::uint8_t layeredKeyBits = 0;
  std::optional<std::string> rawName;
  bool utf16Name = false;
};

struct HiveSpec {
  HiveKey root = [] {
    HiveKey k;
    k.name = "ROOT";
    return k;
  }();
  std::uint32_t minorVersion = 5;
  std::uint32_t flags = 0;
  bool breakChecksum = false;
};

struct BuiltHive {
  std::string bytes;
  // Cell offsets by key path below the root ("" for the root, "A\B" below).
  std::map<std::string, std::uint32_t> keyOffsets;
  std::map<std::string, std::uint32_t> listOffsets;   // subkey list of a key
  std::map<std::string, std::uint32_t> valueOffsets;  // "path:name"

  // Little-endian write at a file position.
  void Put32(std::size_t filePos, std::uint32_t v);
  void Put16(std::size_t filePos, std::uint16_t v);
  // File position of the data of the cell at a cell offset.
  static std::size_t DataPos(std::uint32_t cellOffset) { return cellOffset + 4096 + 4; }
  // Recomputes the base-block checksum after a base-block edit.
  void FixChecksum();
};

// UTF-16LE bytes of UTF-8 text (with optional terminator).
std::string U16(const std::string& s, bool terminate = false);
std::string DWord(std::uint32_t v);
std::string QWord(std::uint64_t v);

BuiltHive BuildHive(const HiveSpec& spec);

}  // namespace kestrix::windows::windowstest
