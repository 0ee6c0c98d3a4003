#pragma once
// The resource tree of a PE file: its directory tables, the path of every
// resource, and the bytes of a resource named by a path of entry keys.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "internal/windows/bytes.h"

namespace kestrix::windows::persrc::rsrcparser {

struct ResourceDirectoryTableHeader {
  std::uint32_t Characteristics = 0;
  std::uint32_t TimeDateStamp = 0;
  std::uint16_t MajorVersion = 0;
  std::uint16_t MinorVersion = 0;
  std::uint16_t NumberOfNamedEntries = 0;
  std::uint16_t NumberOfIdEntries = 0;
};

struct ResourceDirectoryEntry {
  std::uint32_t NameOffsetOrIntegerID = 0;
  std::uint32_t DataEntryOffsetOrSubdirectoryOffset = 0;
  bool isDataEntry() const { return (DataEntryOffsetOrSubdirectoryOffset & 0x80000000u) == 0; }
  std::uint32_t getOffset() const { return DataEntryOffsetOrSubdirectoryOffset & 0x7FFFFFFFu; }
  // The record with its field names, as in messages.
  std::string ToString() const;
};

struct ResourceDataEntry {
  std::uint32_t DataRVA = 0;
  std::uint32_t Size = 0;
  std::uint32_t CodePage = 0;
  std::uint32_t Reserved = 0;
};

struct ResourceDirectoryTable {
  ResourceDirectoryTableHeader header;
  std::vector<ResourceDirectoryEntry> entries;
};

// One step of a resource path: an integer ID or a name (raw UTF-16LE).
struct EntryKey {
  std::uint32_t IntegerID = 0;
  std::optional<std::string> EntryName;

  static EntryKey ID(std::uint32_t id) { return EntryKey{id, std::nullopt}; }
  static EntryKey Name(std::string utf16le) { return EntryKey{0, std::move(utf16le)}; }
  // "int(%d)" or "utf16str(%s)".
  std::string String() const;
  // Names compare by bytes (an empty name equals none); otherwise the IDs.
  bool Equal(const EntryKey& o) const;
};

// A resource path from the root: type, name, language.
struct EntryKeys {
  std::vector<EntryKey> Keys;
  // The keys' texts joined by "/".
  std::string String() const;
};

class ResourceDirectoryParser {
 public:
  ResourceDirectoryParser(std::unique_ptr<ReaderAt> section, std::unique_ptr<SectionReader> window, std::uint32_t va)
      : section_(std::move(section)), resourceDirectoryReader(std::move(window)), virtualAddress(va) {}

  // The bytes of the resource at exactly this path.
  Result<std::string> GetResource(const EntryKeys& path);
  // Every resource path, depth first in table order.
  Result<std::vector<EntryKeys>> ListResources();

 private:
  Result<ResourceDirectoryTable> parseResourceDirectoryTable(std::uint32_t offset);
  Result<EntryKey> buildEntryKey(const ResourceDirectoryTable& t, std::size_t i);
  Result<std::string> parseResourceDirectoryString(const ResourceDirectoryEntry& e);
  Result<std::string> searchForDirectoryEntry(const EntryKeys& path, std::size_t depth, std::uint32_t offset);
  Result<std::vector<EntryKeys>> listDirectories(std::uint32_t offset, int depth);
  Result<std::vector<EntryKeys>> listSubResourcePaths(const EntryKey& key, const ResourceDirectoryEntry& e, int depth);
  Result<std::string> getDataFromDataEntry(std::uint32_t offset);

  std::unique_ptr<ReaderAt> section_;
  std::unique_ptr<SectionReader> resourceDirectoryReader;
  std::uint32_t virtualAddress;
  // Guards of one listing.
  std::set<std::uint32_t> listed_;
  std::size_t entriesListed_ = 0;
};

// The file must outlive the parser.
Result<std::unique_ptr<ResourceDirectoryParser>> NewResourceDirectoryParser(ReaderAt& file);

}  // namespace kestrix::windows::persrc::rsrcparser
