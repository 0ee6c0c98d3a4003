#pragma once
// De-duplication of package findings after the analysis step.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/common/hugepages.h"
#include "internal/findings/findings.h"

namespace kestrix::postprocess {

// The owner of one operating-system package artifact path.
struct ArtifactData {
  std::string BomRef;
  std::string PURL;
};

// The identities met so far: the texts one after another in blocks and an
// open-addressed table of where each stands, so that tens of thousands of
// findings cost a few bytes beside their text, not a node and a string each.
class SeenKeys {
 public:
  // True when key was not met before; it is met from now on.
  bool Insert(std::string_view key);
  // As Insert, but the text is not kept: key is owner's de-duplication key,
  // made again from owner when it must be compared. Owner outlives the table.
  bool Insert(std::string_view key, const findings::PackageFinding& owner);
  std::size_t size() const { return count_; }
  // Room for n keys in all without growing.
  void Reserve(std::size_t n);
  // The hash a key is filed under.
  static std::uint32_t Hash(std::string_view key);

 private:
  // The ordered and the ranged passes of dedup.cpp work on the slots.
  friend struct TableAccess;

  // 16 bytes: a table for 50,000 keys fills one huge page.
  struct Slot {
    const void* ref = nullptr;  // null: empty slot; else the kept text, or the key's maker
    std::uint32_t size = 0;     // the key's size, kKeptText set when ref is the text
    std::uint32_t hash = 0;
    std::uint32_t keySize() const { return size & ~kKeptText; }
  };
  static constexpr std::uint32_t kKeptText = 1u << 31;
  std::string_view keep(std::string_view key);
  void rehash(std::size_t slots);

  // Tens of thousands of keys make a table of megabytes: whole huge pages,
  // not cleared here, as a long list's workers clear the ranges they fill.
  using SlotArray = HugeArray<Slot>;
  SlotArray slots_;
  std::size_t count_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0, blockSize_ = 0;
  std::string ownerKey_;  // a kept owner's key, made again to compare
};
using ArtifactTable = std::unordered_map<std::string, ArtifactData>;

// Lists of this many findings and more make their keys on several threads
// (when the process may use more than one processor).
inline constexpr std::size_t kParallelDeduplication = 8192;

// The findings whose identity (package URL and source path) was not seen
// before, in list order; marks language packages whose source file an
// operating-system package owns. Call with two fresh, empty tables.
std::vector<findings::PackageFindingPtr> deduplicateRecursive(const std::vector<findings::PackageFindingPtr>& list,
                                                              SeenKeys& seen, ArtifactTable& artifacts);
// The same over list itself, which keeps only those findings: a long list
// is not copied for it.
void deduplicateInPlace(std::vector<findings::PackageFindingPtr>& list, SeenKeys& seen, ArtifactTable& artifacts);

std::string createDeduplicationKey(const findings::PackageFinding& f);
void addArtifactsToMap(const findings::PackageFinding& f, ArtifactTable& artifacts);
void addDuplicationProperty(const std::vector<findings::PackageFindingPtr>& list, const ArtifactTable& artifacts);

// The text before the first ".jar" (the whole text when there is none).
std::string stripAfterFirstJar(std::string_view s);
// The text after the first ".jar" (empty when there is none).
std::string extractPathAfterJarArtifact(std::string_view s);

}  // namespace kestrix::postprocess
