/*
 * Finds the resource directory of a PE image and reads its tree of tables, either to list the
 * paths in it or to fetch one resource. NewResourceDirectoryParser locates the section that holds
 * the directory and gives the parser a window over it. Offsets of tables, names and data entries
 * count from the start of that window, while the data's own address is relative to the image and
 * must be rebased. ListResources walks the whole tree under the limits kept in listed_ and
 * entriesListed_; GetResource follows a single path, is bounded by its length and needs no listing
 * first.
 */
#include "internal/windows/persrc/rsrcparser/rsrcparser.h"

#include <algorithm>
#include <limits>

#include "internal/common/format.h"
#include "internal/fileutils/exe/pe.h"
#include "internal/windows/windowsutils.h"

namespace kestrix::windows::persrc::rsrcparser {

namespace {

// Real resource trees are three levels deep and small; these bounds only
// stop crafted files that loop or fan out.
constexpr int kMaxDepth = 32;
// Counted over one whole listing, not per table: 1,048,576 entries.
constexpr std::size_t kMaxListedEntries = 1u << 20;

// Reads exactly n bytes, growing the buffer as data arrives so a declared
// size never allocates more than the file holds.
Error readExactly(ReaderAt& r, std::uint64_t off, std::uint64_t n, std::string& out) {
  out.clear();
  // Chunks start at 16 KiB and double up to 16 MiB. For n = 100000 the reads ask for 16384, 32768
  // and then the remaining 50848 bytes.
  std::uint64_t chunk = 1 << 14;
  while (out.size() < n) {
    const std::size_t have = out.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, n - have));
    chunk = std::min<std::uint64_t>(chunk * 2, 1 << 24);
    out.resize(have + want);
    ASSIGN_OR_RETURN(auto got, r.ReadAt(out.data() + have, want, static_cast<std::int64_t>(off + have)));
    // Drops the part of the buffer that was not filled. A short read with nothing gathered so far
    // gives ErrEOF; with some bytes it gives ErrUnexpectedEOF.
    out.resize(have + got);
    if (got < want) return out.empty() ? ErrEOF() : ErrUnexpectedEOF();
  }
  return Error();
}

// The caller's file as the PE reader's input. When its size is not known
// it counts as unbounded: reads end where the file's data ends.
class peInput final : public SizedReaderAt {
 public:
  explicit peInput(ReaderAt& r) : r_(r) {}
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override { return r_.ReadAt(buf, n, off); }
  std::int64_t Size() const override {
    // Passes on a size the caller's reader knows, which this wrapper would otherwise hide.
    if (auto* sized = dynamic_cast<const SizedReaderAt*>(&r_)) return sized->Size();
    return std::numeric_limits<std::int64_t>::max();
  }

 private:
  ReaderAt& r_;
};

}  // namespace

std::string ResourceDirectoryEntry::ToString() const {
  return Sprintf("{NameOffsetOrIntegerID:%d DataEntryOffsetOrSubdirectoryOffset:%d}", NameOffsetOrIntegerID,
                 DataEntryOffsetOrSubdirectoryOffset);
}

std::string EntryKey::String() const {
  if (EntryName) {
    auto s = ConvertUTF16LEToString(*EntryName);
    // A name that does not convert is shown as its raw bytes, so String needs no error result.
    if (!s.ok()) return Sprintf("byte(%s)", *EntryName);
    return Sprintf("utf16str(%s)", *s);
  }
  return Sprintf("int(%d)", IntegerID);
}

bool EntryKey::Equal(const EntryKey& o) const {
  if (!EntryName && !o.EntryName) return IntegerID == o.IntegerID;
  // With a name on one side and an ID on the other, the ID is ignored and the missing name counts
  // as empty, so a nonempty name differs from every ID.
  return EntryName.value_or("") == o.EntryName.value_or("");
}

std::string EntryKeys::String() const {
  std::string out;
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    if (i) out += '/';
    out += Keys[i].String();
  }
  return out;
}

Result<std::unique_ptr<ResourceDirectoryParser>> NewResourceDirectoryParser(ReaderAt& file) {
  namespace exe = fileutils::exe;
  ASSIGN_OR_RETURN(auto pe, exe::PeFile::Parse(std::make_shared<peInput>(file)), _ << "not a PE file");
  const exe::PeFile& f = *pe;
  if (f.OptionalKind != exe::OptionalHeaderKind::PE32 && f.OptionalKind != exe::OptionalHeaderKind::PE32Plus) {
    return Errorf("failed to get image directory entry resource info: %w", Error::New("unknown optional header type"));
  }
  const exe::DataDirectory dir = f.Directory(exe::kImageDirectoryEntryResource);
  const exe::PeSection* sec = nullptr;
  for (const auto& s : f.Sections) {
    const std::uint32_t end = s.VirtualAddress + s.VirtualSize;  // wraps like the format's 32-bit sums
    // The end is exclusive: a section at 0x1000 with VirtualSize 0x200 holds 0x11FF but not
    // 0x1200. A directory address of 0 gets no special case; it fails below when no section covers
    // it.
    if (s.VirtualAddress <= dir.VirtualAddress && dir.VirtualAddress < end) {
      sec = &s;
      break;
    }
  }
  if (!sec) {
    return Errorf("failed to get section for resource directory: %w",
                  Errorf("no section contains virtual address=0x%X", dir.VirtualAddress));
  }
  const std::uint32_t start = dir.VirtualAddress - sec->VirtualAddress;
  const std::uint32_t length = std::min<std::uint32_t>(dir.Size, sec->SizeOfRawData - start);
  std::unique_ptr<ReaderAt> raw = f.Open(*sec);
  // The window reads through raw by plain pointer, so the parser must own both. Moving the
  // unique_ptr leaves the reader itself in place, and the pointer stays good.
  auto window = std::make_unique<SectionReader>(raw.get(), start, length);
  return std::make_unique<ResourceDirectoryParser>(std::move(raw), std::move(window), dir.VirtualAddress);
}

Result<ResourceDirectoryTable> ResourceDirectoryParser::parseResourceDirectoryTable(std::uint32_t offset) {
  char h[16];
  RETURN_IF_ERROR(ReadFullAt(*resourceDirectoryReader, h, sizeof h, offset)) << "failed to read resource directory table header";
  ResourceDirectoryTable t;
  t.header.Characteristics = LE32(h);
  t.header.TimeDateStamp = LE32(h + 4);
  t.header.MajorVersion = LE16(h + 8);
  t.header.MinorVersion = LE16(h + 10);
  t.header.NumberOfNamedEntries = LE16(h + 12);
  t.header.NumberOfIdEntries = LE16(h + 14);
  // The cast keeps the sum in 16 bits, so there are at most 65535 entries and the read below asks
  // for at most 524280 bytes.
  const std::uint16_t count = static_cast<std::uint16_t>(t.header.NumberOfNamedEntries + t.header.NumberOfIdEntries);
  std::string raw;
  // Widened before adding, so an offset near the top of 32 bits cannot wrap back into the window.
  RETURN_IF_ERROR(readExactly(*resourceDirectoryReader, std::uint64_t{offset} + 16, std::uint64_t{count} * 8, raw)) << "failed to read resource directory entry";
  t.entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    t.entries[i].NameOffsetOrIntegerID = LE32(raw.data() + 8 * i);
    t.entries[i].DataEntryOffsetOrSubdirectoryOffset = LE32(raw.data() + 8 * i + 4);
  }
  return t;
}

Result<std::string> ResourceDirectoryParser::parseResourceDirectoryString(const ResourceDirectoryEntry& e) {
  // The high bit marks a name and is not part of the offset: 0x80000018 means offset 24.
  const std::uint32_t at = e.NameOffsetOrIntegerID & 0x7FFFFFFFu;
  char len[2];
  RETURN_IF_ERROR(ReadFullAt(*resourceDirectoryReader, len, 2, at)) << "failed to read name length of entity for " << e.ToString();
  std::string name;
  // The stored length counts 16-bit units, not bytes: MUI has length 3 and takes 6 bytes.
  RETURN_IF_ERROR(readExactly(*resourceDirectoryReader, std::uint64_t{at} + 2, std::uint64_t{LE16(len)} * 2, name)) << "failed to read name string of entity for " << e.ToString();
  return name;
}

Result<EntryKey> ResourceDirectoryParser::buildEntryKey(const ResourceDirectoryTable& t, std::size_t i) {
  const ResourceDirectoryEntry& e = t.entries[i];
  // Position alone decides, as a table puts its named entries first: with one named and two ID
  // entries, index 0 is a name and indexes 1 and 2 are IDs.
  if (i < t.header.NumberOfNamedEntries) {
    ASSIGN_OR_RETURN(auto name, parseResourceDirectoryString(e));
    return EntryKey::Name(std::move(name));
  }
  return EntryKey::ID(e.NameOffsetOrIntegerID);
}

Result<std::string> ResourceDirectoryParser::getDataFromDataEntry(std::uint32_t offset) {
  char raw[16];
  RETURN_IF_ERROR(ReadFullAt(*resourceDirectoryReader, raw, sizeof raw, offset));
  ResourceDataEntry d{LE32(raw), LE32(raw + 4), LE32(raw + 8), LE32(raw + 12)};
  // Unsigned arithmetic: an address 4 below the directory becomes 0xFFFFFFFC, which the first
  // range check then finds past the window.
  const std::uint32_t at = d.DataRVA - virtualAddress;
  std::string data;
  // Comes before the range checks, so an empty resource succeeds whatever its address.
  if (d.Size == 0) return data;
  // Data must lie wholly inside the window; the window ends the reads.
  const auto windowSize = static_cast<std::uint64_t>(resourceDirectoryReader->Size());
  if (std::uint64_t{at} >= windowSize) return ErrEOF();
  if (std::uint64_t{at} + d.Size > windowSize) return ErrUnexpectedEOF();
  RETURN_IF_ERROR(readExactly(*resourceDirectoryReader, at, d.Size, data));
  return data;
}

// Follows the path one table per key and commits to the first equal key; later equal keys are not
// tried if that branch fails. Keys are built in table order up to the match, so an unreadable name
// before it ends the search with its own error.
Result<std::string> ResourceDirectoryParser::searchForDirectoryEntry(const EntryKeys& path, std::size_t depth,
                                                                     std::uint32_t offset) {
  ASSIGN_OR_RETURN(auto t, parseResourceDirectoryTable(offset));
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    auto key = buildEntryKey(t, i);
    RETURN_IF_ERROR(key);
    // When the path stops at a subdirectory, depth equals its length inside that table; nothing
    // matches and the result is not found.
    if (depth < path.Keys.size() && key->Equal(path.Keys[depth])) {
      const ResourceDirectoryEntry& e = t.entries[i];
      // The path's length bounds this recursion.
      if (!e.isDataEntry()) return searchForDirectoryEntry(path, depth + 1, e.getOffset());
      // The tree ended with keys left over, as with four keys where the data entry sits at the
      // third: 3 != 4.
      if (depth + 1 != path.Keys.size()) break;
      return getDataFromDataEntry(e.DataEntryOffsetOrSubdirectoryOffset);
    }
  }
  return Errorf("resource: %s not found", path.String());
}

Result<std::string> ResourceDirectoryParser::GetResource(const EntryKeys& path) {
  auto data = searchForDirectoryEntry(path, 0, 0);
  RETURN_IF_ERROR(data) << "failed to get resource " << path.String();
  return data;
}

// Each level puts its own key in front of the paths from below: int(1033) becomes int(1)/int(1033)
// and then int(16)/int(1)/int(1033).
Result<std::vector<EntryKeys>> ResourceDirectoryParser::listSubResourcePaths(const EntryKey& key,
                                                                             const ResourceDirectoryEntry& e, int depth) {
  if (e.isDataEntry()) return std::vector<EntryKeys>{EntryKeys{{key}}};
  auto below = listDirectories(e.getOffset(), depth + 1);
  RETURN_IF_ERROR(below);
  for (auto& p : *below) p.Keys.insert(p.Keys.begin(), key);
  return below;
}

Result<std::vector<EntryKeys>> ResourceDirectoryParser::listDirectories(std::uint32_t offset, int depth) {
  // The root has depth 0, so tables at depths 0 to 32 are read and one at 33 fails.
  if (depth > kMaxDepth) return Errorf("resource directory tables are nested too deeply at offset %d", offset);
  // Offsets stay in the set after their table is done, so two entries that share one subtable fail
  // just as a loop does.
  if (!listed_.insert(offset).second) {
    return Errorf("resource directory table at offset %d is referenced more than once", offset);
  }
  ASSIGN_OR_RETURN(auto t, parseResourceDirectoryTable(offset));
  entriesListed_ += t.entries.size();
  if (entriesListed_ > kMaxListedEntries) return Error::New("resource directory holds too many entries");
  std::vector<EntryKeys> out;
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    auto key = buildEntryKey(t, i);
    RETURN_IF_ERROR(key);
    auto sub = listSubResourcePaths(*key, t.entries[i], depth);
    RETURN_IF_ERROR(sub);
    for (auto& p : *sub) out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<EntryKeys>> ResourceDirectoryParser::ListResources() {
  // Without this reset a second listing would fail at once, because offset 0 would still be in the
  // set.
  listed_.clear();
  entriesListed_ = 0;
  return listDirectories(0, 0);
}

}  // namespace kestrix::windows::persrc::rsrcparser
