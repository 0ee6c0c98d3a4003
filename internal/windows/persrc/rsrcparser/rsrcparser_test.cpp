/*
 * Checks the resource parser on images made by BuildPE, some of them damaged afterwards. Parsed
 * keeps the bytes, the reader and the resulting parser or error together. The damage is done by
 * patching known offsets: a table is a 16-byte header followed by 8-byte entries, so the first
 * entry has its ID at 16 and its target at 20, and the second has them at 24 and 28. The high bit
 * of a target marks a subtable and is masked off before the offset is followed. The last test runs
 * the shared PE reader on the same kind of image.
 */
#include "internal/windows/persrc/rsrcparser/rsrcparser.h"

#include <gtest/gtest.h>

#include "internal/fileutils/exe/pe.h"
#include "internal/windows/windowstest/hivewriter.h"
#include "internal/windows/windowstest/pewriter.h"
#include "internal/windows/windowsutils.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::ErrorIs;
using ::kestrix::testutil::HasMessage;
using ::kestrix::testutil::IsOk;

namespace kestrix::windows::persrc::rsrcparser {
namespace {

using namespace windowstest;

// Declaration order matters: reader is built from bytes and the parser reads through reader, so
// they are initialised in that order and destroyed in reverse. On failure parser stays null and
// err is set; on success err stays ok, so tests check err before using parser.
struct Parsed {
  std::string bytes;
  ViewReaderAt reader{bytes};
  std::unique_ptr<ResourceDirectoryParser> parser;
  Error err;
  explicit Parsed(std::string b) : bytes(std::move(b)), reader(bytes) {
    auto p = NewResourceDirectoryParser(reader);
    if (p.ok()) parser = std::move(*p);
    else err = p.error();
  }
};

std::vector<std::string> Texts(const std::vector<EntryKeys>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.String());
  return out;
}

EntryKeys Path(std::initializer_list<EntryKey> keys) { return EntryKeys{keys}; }

// Overwrites a 32-bit value in place; the length must not change, or offsets already taken from
// the image would be wrong.
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  std::string w = DWord(v);
  b.replace(at, 4, w);
}

TEST(ResourceDirectory, NotAPEFile) {
  Parsed p("just some text, long enough to hold a DOS header of sixty-four bytes........");
  ASSERT_FALSE(p.err.ok());
  EXPECT_EQ(p.err.Message(), "not a PE file: pe: not a DOS executable");
  Parsed empty("");
  EXPECT_TRUE(empty.err.Message().starts_with("not a PE file: "));
}

TEST(ResourceDirectory, NoResourceDirectory) {
  PESpec spec;
  // The directory address then reads as 0, and the error comes from the section search, since no
  // section covers that address.
  spec.resourceDirectory = false;
  Parsed p(BuildPE(spec).bytes);
  EXPECT_EQ(p.err.Message(), "failed to get section for resource directory: no section contains virtual address=0x0");
  // Too few data directories: entry 2 reads as zero.
  PESpec few;
  few.numberOfRvaAndSizes = 2;
  Parsed q(BuildPE(few).bytes);
  EXPECT_EQ(q.err.Message(), "failed to get section for resource directory: no section contains virtual address=0x0");
}

TEST(ResourceDirectory, OptionalHeaderKinds) {
  PESpec spec;
  spec.resources.push_back({{RID(16), RID(1), RID(1033)}, "v"});
  BuiltPE pe = BuildPE(spec);
  // No optional header at all.
  std::string none = pe.bytes;
  // These two bytes are the size of the optional header, at offset 16 of the 20-byte file header
  // that ends where the optional header begins.
  none[pe.optionalHeaderOffset - 4] = 0;
  none[pe.optionalHeaderOffset - 3] = 0;
  Parsed p(none);
  EXPECT_EQ(p.err.Message(), "failed to get image directory entry resource info: unknown optional header type");
  // A kind the PE reader does not know is refused by the reader itself.
  std::string odd = pe.bytes;
  // Changes only the low byte of the little-endian magic, so 0x20B becomes 0x207.
  odd[pe.optionalHeaderOffset] = 0x07;
  Parsed q(odd);
  EXPECT_EQ(q.err.Message(), "not a PE file: pe: optional header has unexpected Magic of 0x207");
  // PE32 keeps its data directories 16 bytes earlier than PE32+, so the lookup is checked with
  // both layouts.
  spec.pe32plus = false;
  Parsed pe32(BuildPE(spec).bytes);
  ASSERT_TRUE(pe32.err.ok()) << pe32.err.Message();
  EXPECT_EQ(*pe32.parser->GetResource(Path({EntryKey::ID(16), EntryKey::ID(1), EntryKey::ID(1033)})), "v");
}

TEST(ResourceDirectory, VersionResourcePaths) {
  PESpec spec;
  spec.resources.push_back({{RID(16), RID(1), RID(1033)}, "version bytes"});
  spec.resources.push_back({{RID(24), RID(1), RID(1033)}, "manifest"});
  Parsed p(BuildPE(spec).bytes);
  ASSERT_TRUE(p.err.ok()) << p.err.Message();
  auto list = p.parser->ListResources();
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(Texts(*list), (std::vector<std::string>{"int(16)/int(1)/int(1033)", "int(24)/int(1)/int(1033)"}));
  EXPECT_EQ(*p.parser->GetResource((*list)[0]), "version bytes");
  // Stops at the language table: both keys match, but no key is left for the entries there.
  auto partial = p.parser->GetResource(Path({EntryKey::ID(16), EntryKey::ID(1)}));
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error().Message(), "failed to get resource int(16)/int(1): resource: int(16)/int(1) not found");
  // One key too many: the data entry is reached at the third key while a fourth remains.
  auto past = p.parser->GetResource(Path({EntryKey::ID(16), EntryKey::ID(1), EntryKey::ID(1033), EntryKey::ID(0)}));
  EXPECT_THAT(past, HasMessage("failed to get resource int(16)/int(1)/int(1033)/int(0): resource: int(16)/int(1)/int(1033)/int(0) not found"));
  EXPECT_THAT(p.parser->GetResource(Path({EntryKey::ID(16), EntryKey::ID(2), EntryKey::ID(1033)})), HasMessage("failed to get resource int(16)/int(2)/int(1033): resource: int(16)/int(2)/int(1033) not found"));
}

TEST(ResourceDirectory, NamedEntries) {
  PESpec spec;
  spec.resources.push_back({{RID(16), RID(1), RID(1033)}, "v"});
  spec.resources.push_back({{RName("MUI"), RID(1), RID(1033)}, "mui"});
  Parsed p(BuildPE(spec).bytes);
  ASSERT_THAT(p.err, IsOk());
  auto list = p.parser->ListResources();
  ASSERT_THAT(list, IsOk());
  // Named entries come first in the table, and the listing keeps that order.
  EXPECT_EQ(Texts(*list), (std::vector<std::string>{"utf16str(MUI)/int(1)/int(1033)", "int(16)/int(1)/int(1033)"}));
  // Keys compare by raw bytes, so the name must be given as UTF-16LE, as it is stored in the file.
  auto named = Path({EntryKey::Name(StringToUTF16LEBytes("MUI")), EntryKey::ID(1), EntryKey::ID(1033)});
  EXPECT_EQ(*p.parser->GetResource(named), "mui");
  auto byID = p.parser->GetResource(Path({EntryKey::ID(77), EntryKey::ID(1), EntryKey::ID(1033)}));
  EXPECT_THAT(byID, HasMessage("failed to get resource int(77)/int(1)/int(1033): resource: int(77)/int(1)/int(1033) not found"));
}

TEST(EntryKey, Equality) {
  EXPECT_TRUE(EntryKey::ID(5).Equal(EntryKey::ID(5)));
  EXPECT_FALSE(EntryKey::ID(5).Equal(EntryKey::ID(6)));
  // The letter M has code 77, yet a name never matches the ID of the same value. The explicit
  // length keeps the zero byte in the string.
  EXPECT_FALSE(EntryKey::Name(std::string("M\0", 2)).Equal(EntryKey::ID(77)));
  // An empty name equals no name, whatever the ID.
  EXPECT_TRUE(EntryKey::Name("").Equal(EntryKey::ID(3)));
  EXPECT_EQ(EntryKey::Name(StringToUTF16LEBytes("MUI")).String(), "utf16str(MUI)");
  EXPECT_EQ(EntryKey::ID(1033).String(), "int(1033)");
}

TEST(ResourceDirectory, OnlyTheFirstEqualKeyIsSearched) {
  PESpec spec;
  spec.resources.push_back({{RID(16), RID(1), RID(1033)}, "first"});
  spec.resources.push_back({{RID(16), RID(2), RID(1033)}, "second"});
  BuiltPE pe = BuildPE(spec);
  // Root table -> type 16 table; rename its second entry (ID 2) to ID 1.
  const std::size_t root = pe.rsrcFileOffset;
  const std::uint32_t typeTable = LE32(pe.bytes.data() + root + 16 + 4) & 0x7FFFFFFF;
  // Skips the 16-byte header and the first 8-byte entry to reach the ID of the second.
  Put32(pe.bytes, root + typeTable + 16 + 8, 1);
  Parsed p(pe.bytes);
  ASSERT_THAT(p.err, IsOk());
  EXPECT_EQ(*p.parser->GetResource(Path({EntryKey::ID(16), EntryKey::ID(1), EntryKey::ID(1033)})), "first");
  auto list = p.parser->ListResources();
  // The listing shows both entries under the same path, though GetResource can reach only the
  // first.
  EXPECT_EQ(Texts(*list), (std::vector<std::string>{"int(16)/int(1)/int(1033)", "int(16)/int(1)/int(1033)"}));
}

// An image with a single 10-byte resource, and the place of its data entry, found by walking the
// three tables by hand. Tests patch the address at dataEntry and the size at dataEntry + 4.
struct DataEntryFixture {
  BuiltPE pe;
  std::size_t dataEntry = 0;  // file position of the one data entry
  DataEntryFixture() {
    PESpec spec;
    spec.resources.push_back({{RID(16), RID(1), RID(1033)}, "0123456789"});
    pe = BuildPE(spec);
    const std::size_t root = pe.rsrcFileOffset;
    const char* b = pe.bytes.data();
    std::uint32_t t = LE32(b + root + 20) & 0x7FFFFFFF;
    t = LE32(b + root + t + 20) & 0x7FFFFFFF;
    // No mask here: the third-level entry points to a data entry, so its high bit is clear.
    dataEntry = root + LE32(b + root + t + 20);
  }
};

TEST(ResourceDirectory, DataOutsideTheWindow) {
  DataEntryFixture f;
  const std::uint32_t rva = LE32(f.pe.bytes.data() + f.dataEntry);
  auto path = Path({EntryKey::ID(16), EntryKey::ID(1), EntryKey::ID(1033)});
  {
    std::string b = f.pe.bytes;
    // Rebasing this address wraps to 0xFFFFFFFC, so the start itself is past the window and the
    // error is ErrEOF.
    Put32(b, f.dataEntry, f.pe.rsrcVA - 4);  // below the directory
    Parsed p(b);
    auto got = p.parser->GetResource(path);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Is(ErrEOF())) << got.error().Message();
    EXPECT_EQ(got.error().Message(), "failed to get resource int(16)/int(1)/int(1033): EOF");
  }
  {
    std::string b = f.pe.bytes;
    // The 10 data bytes end exactly where the window does, so a size of 11 starts inside it and
    // runs over: ErrUnexpectedEOF.
    Put32(b, f.dataEntry + 4, 11);  // one byte past the window
    Parsed p(b);
    EXPECT_TRUE(p.parser->GetResource(path).error().Is(ErrUnexpectedEOF()));
  }
  {
    std::string b = f.pe.bytes;
    // The sum of offset and size is taken in 64 bits; in 32 bits a size this large could wrap to a
    // small number and pass.
    Put32(b, f.dataEntry + 4, 0xFFFFFFF0u);  // never allocated
    Parsed p(b);
    EXPECT_THAT(p.parser->GetResource(path), ErrorIs(ErrUnexpectedEOF()));
  }
  {
    Parsed p(f.pe.bytes);
    EXPECT_EQ(*p.parser->GetResource(path), "0123456789");
    (void)rva;
  }
}

TEST(ResourceDirectory, LoopsAreErrorsNotHangs) {
  DataEntryFixture f;
  const std::size_t root = f.pe.rsrcFileOffset;
  const std::uint32_t typeTable = LE32(f.pe.bytes.data() + root + 20) & 0x7FFFFFFF;
  std::string b = f.pe.bytes;
  // 0x80000000 is the subtable mark with offset 0. The listing reads the root, then the type
  // table, and then meets offset 0 again.
  Put32(b, root + typeTable + 20, 0x80000000u);  // the name table points back at the root
  Parsed p(b);
  auto list = p.parser->ListResources();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().Message(), "resource directory table at offset 0 is referenced more than once");
  // A path that follows the loop (root, then its type table's first entry,
  // back to the root) ends at its own length.
  EntryKeys loop;
  // Makes 128 keys that alternate between 16 and 1, each pair going once around the loop. After
  // the last key the search is at the root with nothing left to match.
  for (int i = 0; i < 64; ++i) loop.Keys.insert(loop.Keys.end(), {EntryKey::ID(16), EntryKey::ID(1)});
  auto deep = p.parser->GetResource(loop);
  EXPECT_THAT(deep, HasMessage("failed to get resource " + loop.String() + ": resource: " + loop.String() + " not found"));
}

TEST(ResourceDirectory, NameStringErrors) {
  PESpec spec;
  spec.resources.push_back({{RName("MUI"), RID(1), RID(1033)}, "mui"});
  BuiltPE pe = BuildPE(spec);
  // Masked, the name offset is 0x7FFFFF00, far past the window. The message shows the raw fields:
  // 4294967040 is 0xFFFFFF00, and 2147483672 is 0x80000018, a subtable at 24, right after the
  // root's header and single entry.
  Put32(pe.bytes, pe.rsrcFileOffset + 16, 0x80000000u | 0x7FFFFF00u);
  Parsed p(pe.bytes);
  auto list = p.parser->ListResources();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().Message(),
            "failed to read name length of entity for {NameOffsetOrIntegerID:4294967040 "
            "DataEntryOffsetOrSubdirectoryOffset:2147483672}: EOF");
}

// The files of the test writer, as the shared PE reader sees them.
TEST(PEFile, SectionsAndDirectories) {
  namespace exe = fileutils::exe;
  PESpec spec;
  spec.resources.push_back({{RID(16), RID(1), RID(1033)}, "v"});
  BuiltPE built = BuildPE(spec);
  auto pe = exe::PeFile::Parse(std::make_shared<BytesReaderAt>(built.bytes));
  ASSERT_TRUE(pe.ok()) << pe.error().Message();
  EXPECT_EQ((*pe)->OptionalKind, exe::OptionalHeaderKind::PE32Plus);
  ASSERT_EQ((*pe)->Sections.size(), 2u);
  EXPECT_EQ((*pe)->Sections[1].Name, ".rsrc");
  EXPECT_EQ((*pe)->Directory(2).VirtualAddress, built.rsrcVA);
  // An index beyond the declared directories gives a zero entry.
  EXPECT_EQ((*pe)->Directory(40).Size, 0u);
  // A section table cut off by the end of the file.
  std::string cut = built.bytes.substr(0, 0x40 + 24 + 112 + 128 + 50);
  EXPECT_THAT(exe::PeFile::Parse(std::make_shared<BytesReaderAt>(cut)), HasMessage("pe: section table lies outside the file"));
  Parsed p(cut);
  EXPECT_TRUE(p.err.Message().starts_with("not a PE file: ")) << p.err.Message();
}

}  // namespace
}  // namespace kestrix::windows::persrc::rsrcparser
