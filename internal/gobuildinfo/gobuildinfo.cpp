/*
 * Finds the build information that Go embeds in an executable and turns it into a Go version, a
 * module list and build settings. The first bytes of the input select an ELF, PE or Mach-O address
 * space, which maps virtual addresses to file bytes. ReadRawBuildInfo looks for the header there
 * and fetches two strings, stored either inline after it or behind pointers. ParseModInfo then
 * reads the module text line by line, and LoadBuildInfo joins both steps. Headers and lengths come
 * from the input, so reads are clipped to their region and short results are checked before use.
 */
#include "internal/gobuildinfo/gobuildinfo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/common/format.h"
#include "internal/fileutils/exe/elf.h"
#include "internal/fileutils/exe/macho.h"
#include "internal/fileutils/exe/pe.h"

namespace kestrix::gobuildinfo {

namespace exe = fileutils::exe;

const Error& ErrUnrecognizedFormat() {
  static const Error e = Error::New("unrecognized file format");
  return e;
}
// Means that the container format was understood but no usable Go header or version was found in
// it, unlike the error above.
const Error& ErrNotGoExe() {
  static const Error e = Error::New("not a Go executable");
  return e;
}

namespace {

// The length is given explicitly as 14, which is also the offset of the pointer-size byte that
// follows the magic.
const std::string_view kMagic("\xff Go buildinf:", 14);
constexpr std::size_t kAlign = 16;
// Covers 14 bytes of magic, the pointer size, the flags and two pointers from offset 16. With
// 8-byte pointers this is exactly 16 + 2 * 8 = 32, and inline strings begin right after it.
constexpr std::size_t kHeaderSize = 32;
// How far past the start of the data the header is looked for.
constexpr std::uint64_t kSearchSize = 1 << 20;
// Longest string read through a pointer; real ones are a few KiB.
constexpr std::uint64_t kMaxString = 32 << 20;

// Virtual addresses of one executable and the file bytes behind them.
class AddressSpace {
 public:
  // Has to be virtual because openSpace hands out the formats as unique_ptr to this base.
  virtual ~AddressSpace() = default;
  // Where the build information is expected to begin; 0 when unknown.
  virtual std::uint64_t DataStart() const = 0;
  // Up to size bytes at addr, fewer at the end of the region holding it.
  virtual Result<std::string> ReadData(std::uint64_t addr, std::uint64_t size) const = 0;
};

// Reads at most what is left of the region, what was asked for and kMaxString, so a huge size
// field cannot cause a huge allocation. The result may still be shorter when the file ends early,
// so callers needing an exact length must check it.
Result<std::string> readRegion(SizedReaderAt& r, std::uint64_t fileOff, std::uint64_t regionLeft, std::uint64_t size) {
  std::uint64_t n = std::min(regionLeft, size);
  if (n > kMaxString) n = kMaxString;
  std::string out(n, '\0');
  ASSIGN_OR_RETURN(auto got, r.ReadAt(out.data(), out.size(), static_cast<std::int64_t>(fileOff)));
  out.resize(got);
  return out;
}

class ElfSpace final : public AddressSpace {
 public:
  explicit ElfSpace(std::shared_ptr<exe::ElfFile> f) : f_(std::move(f)) {}
  std::uint64_t DataStart() const override {
    // The named section gives the exact place. Without it, the first loadable segment that is
    // writable but not executable is taken: flags 6 pass (6 & 3 = 2), while 5 and 7 do not.
    if (const auto* s = f_->Section(".go.buildinfo")) return s->Addr;
    constexpr std::uint32_t kX = 1, kW = 2;
    for (const auto& p : f_->Progs) {
      if (p.Type == exe::kPT_LOAD && (p.Flags & (kX | kW)) == kW) return p.Vaddr;
    }
    return 0;
  }
  Result<std::string> ReadData(std::uint64_t addr, std::uint64_t size) const override {
    for (const auto& p : f_->Progs) {
      // Comparing addr first keeps the subtraction from wrapping. Filesz is the bound because
      // memory beyond it has no bytes in the file. With Vaddr 0x1000, Filesz 0x200 and Off 0x400,
      // address 0x1080 reads from file offset 0x480 with 0x180 bytes left.
      if (p.Filesz > 0 && p.Vaddr <= addr && addr - p.Vaddr < p.Filesz) {
        return readRegion(*f_->Reader(), p.Off + (addr - p.Vaddr), p.Filesz - (addr - p.Vaddr), size);
      }
    }
    return ErrUnrecognizedFormat();
  }

 private:
  std::shared_ptr<exe::ElfFile> f_;
};

class PeSpace final : public AddressSpace {
 public:
  explicit PeSpace(std::shared_ptr<exe::PeFile> f) : f_(std::move(f)) {}
  std::uint64_t DataStart() const override {
    constexpr std::uint32_t kInitializedData = 0x40, kRead = 0x40000000, kWrite = 0x80000000, kAlign32 = 0x600000;
    for (const auto& s : f_->Sections) {
      // Apart from the masked alignment bits the flags must match exactly, so 0xC0600040 passes as
      // 0xC0000040, while an added execute bit rules the section out.
      if (s.VirtualAddress != 0 && s.SizeOfRawData != 0 &&
          (s.Characteristics & ~kAlign32) == (kInitializedData | kRead | kWrite)) {
        // Section addresses are relative to the image base, but addresses in this interface are
        // absolute. ReadData takes the base off again.
        return s.VirtualAddress + f_->ImageBase;
      }
    }
    return 0;
  }
  Result<std::string> ReadData(std::uint64_t addr, std::uint64_t size) const override {
    // An address below the base would wrap to a huge value in the subtraction.
    if (addr < f_->ImageBase) return ErrUnrecognizedFormat();
    addr -= f_->ImageBase;
    for (const auto& s : f_->Sections) {
      if (s.SizeOfRawData > 0 && s.VirtualAddress <= addr && addr - s.VirtualAddress < s.SizeOfRawData) {
        std::uint64_t off = addr - s.VirtualAddress;
        return readRegion(*f_->Reader(), s.PointerToRawData + off, s.SizeOfRawData - off, size);
      }
    }
    return ErrUnrecognizedFormat();
  }

 private:
  std::shared_ptr<exe::PeFile> f_;
};

class MachOSpace final : public AddressSpace {
 public:
  explicit MachOSpace(std::shared_ptr<exe::MachOFile> f) : f_(std::move(f)) {}
  std::uint64_t DataStart() const override {
    if (const auto* s = f_->Section("__go_buildinfo")) return s->Addr;
    // Read (1) plus write (2). Both the current and the maximum protection must equal it, so a
    // segment that could become executable is passed over.
    constexpr std::uint32_t kRW = 3;
    for (const auto& seg : f_->Segments) {
      if (seg.Addr != 0 && seg.Filesz != 0 && seg.Prot == kRW && seg.Maxprot == kRW) return seg.Addr;
    }
    return 0;
  }
  Result<std::string> ReadData(std::uint64_t addr, std::uint64_t size) const override {
    for (const auto& seg : f_->Segments) {
      // __PAGEZERO reserves low addresses and is not a place to read data from.
      if (seg.Name == "__PAGEZERO" || seg.Filesz == 0) continue;
      if (seg.Addr <= addr && addr - seg.Addr < seg.Filesz) {
        return readRegion(*f_->Reader(), seg.Offset + (addr - seg.Addr), seg.Filesz - (addr - seg.Addr), size);
      }
    }
    return ErrUnrecognizedFormat();
  }

 private:
  std::shared_ptr<exe::MachOFile> f_;
};

// Chooses the format from the leading bytes. A parser's own error is replaced by the common one,
// so callers see a single answer for input that cannot be opened.
Result<std::unique_ptr<AddressSpace>> openSpace(const std::shared_ptr<SizedReaderAt>& r) {
  unsigned char id[4] = {0, 0, 0, 0};
  auto n = r->ReadAt(reinterpret_cast<char*>(id), sizeof id, 0);
  // Two bytes are enough to recognise MZ. The four-byte signatures check for themselves that all
  // four were read.
  if (!n.ok() || *n < 2) return ErrUnrecognizedFormat();
  // The literal is split because E is a hex digit and would otherwise be taken into the \x7f
  // escape.
  if (*n == 4 && std::memcmp(id, "\x7f" "ELF", 4) == 0) {
    auto f = exe::ElfFile::Parse(r);
    if (!f.ok()) return ErrUnrecognizedFormat();
    return std::unique_ptr<AddressSpace>(std::make_unique<ElfSpace>(*f));
  }
  if (id[0] == 'M' && id[1] == 'Z') {
    auto f = exe::PeFile::Parse(r);
    if (!f.ok()) return ErrUnrecognizedFormat();
    return std::unique_ptr<AddressSpace>(std::make_unique<PeSpace>(*f));
  }
  // Universal binaries, of which just First is examined. Java class files also begin with CA FE BA
  // BE, so the signature alone does not settle the format.
  if (*n == 4 && id[0] == 0xCA && id[1] == 0xFE && id[2] == 0xBA && (id[3] == 0xBE || id[3] == 0xBF)) {
    auto f = exe::FatFile::Parse(r);
    if (!f.ok()) return ErrUnrecognizedFormat();
    return std::unique_ptr<AddressSpace>(std::make_unique<MachOSpace>((*f)->First));
  }
  // The Mach-O signature in either byte order. The byte that varies is not tested here.
  if (*n == 4 && ((id[0] == 0xFE && id[1] == 0xED && id[2] == 0xFA) || (id[1] == 0xFA && id[2] == 0xED && id[3] == 0xFE))) {
    auto f = exe::MachOFile::Parse(r);
    if (!f.ok()) return ErrUnrecognizedFormat();
    return std::unique_ptr<AddressSpace>(std::make_unique<MachOSpace>(*f));
  }
  return ErrUnrecognizedFormat();
}

// A varint-prefixed string at the front of data; empty data when malformed.
std::string decodeString(std::string_view& data) {
  std::uint64_t len = 0;
  int shift = 0;
  std::size_t i = 0;
  // Ten groups of seven bits cover a 64-bit length. The break leaves i on the last length byte, so
  // i reaching 10 or the end means that no final byte was found. AC 02 gives 0x2C + (2 << 7) =
  // 300.
  for (; i < data.size() && i < 10; ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    len |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if ((b & 0x80) == 0) break;
  }
  // The length is compared with the bytes remaining, not added to i, so a huge value cannot
  // overflow. Emptying data makes the next decodeString call return an empty string as well.
  if (i >= data.size() || i >= 10 || len > data.size() - i - 1) {
    data = {};
    return {};
  }
  std::string out(data.substr(i + 1, len));
  data.remove_prefix(i + 1 + len);
  return out;
}

// Any size but 4 is read as 8 bytes, so callers must have checked ptrSize and made sure that p has
// that many bytes.
std::uint64_t readPtr(const char* p, std::size_t ptrSize, bool bigEndian) {
  auto bo = bigEndian ? exe::ByteOrder::Big : exe::ByteOrder::Little;
  auto u = reinterpret_cast<const unsigned char*>(p);
  return ptrSize == 4 ? exe::U32(u, bo) : exe::U64(u, bo);
}

// The Go string whose header (data pointer, length) stands at addr.
std::string readGoString(const AddressSpace& x, std::size_t ptrSize, bool bigEndian, std::uint64_t addr) {
  auto hdr = x.ReadData(addr, 2 * ptrSize);
  // ReadData may succeed with fewer bytes than requested, so both words must be present before
  // they are decoded.
  if (!hdr.ok() || hdr->size() < 2 * ptrSize) return {};
  std::uint64_t dataAddr = readPtr(hdr->data(), ptrSize, bigEndian);
  std::uint64_t dataLen = readPtr(hdr->data() + ptrSize, ptrSize, bigEndian);
  if (dataLen == 0 || dataLen > kMaxString) return {};
  auto data = x.ReadData(dataAddr, dataLen);
  // A string cut short by the end of its region is dropped, not returned in part.
  if (!data.ok() || data->size() < dataLen) return {};
  return std::move(*data);
}

}  // namespace

// Decodes a Go string literal in double quotes or backquotes. At least two characters are
// required, as a lone quote would otherwise match itself as both opening and closing mark.
Result<std::string> Unquote(std::string_view s) {
  if (s.size() < 2 || s.front() != s.back()) return Error::New("invalid syntax");
  char q = s.front();
  s = s.substr(1, s.size() - 2);
  // The backquoted form has no escapes: its content is returned as it stands, backslashes
  // included.
  if (q == '`') {
    if (s.find('`') != std::string_view::npos) return Error::New("invalid syntax");
    return std::string(s);
  }
  if (q != '"') return Error::New("invalid syntax");
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // An unescaped quote here means that the literal ended earlier and other text follows it.
    if (c == '"') return Error::New("invalid syntax");
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return Error::New("invalid syntax");
    // Reads digits after the escape letter at i and leaves i on the last one, so the loop's own
    // step moves past the escape.
    auto hex = [&](std::size_t digits) -> Result<std::uint32_t> {
      std::uint32_t v = 0;
      for (std::size_t k = 1; k <= digits; ++k) {
        if (i + k >= s.size()) return Error::New("invalid syntax");
        char h = s[i + k];
        v <<= 4;
        if (h >= '0' && h <= '9') v |= h - '0';
        else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
        else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
        else return Error::New("invalid syntax");
      }
      i += digits;
      return v;
    };
    auto utf8 = [&](std::uint32_t cp) {
      if (cp < 0x80) out += static_cast<char>(cp);
      else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
      else if (cp < 0x10000) { out += static_cast<char>(0xE0 | (cp >> 12)); out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
      else { out += static_cast<char>(0xF0 | (cp >> 18)); out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)); out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
    };
    switch (s[i]) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case 'x': { ASSIGN_OR_RETURN(auto v, hex(2)); out += static_cast<char>(v); break; }
      case 'u': { ASSIGN_OR_RETURN(auto v, hex(4)); utf8(v); break; }
      case 'U': { ASSIGN_OR_RETURN(auto v, hex(8)); utf8(v); break; }
      // Octal escapes have exactly three digits, and s[i] is already the first, so i moves by two.
      // \101 gives 65, the letter A, and \400 is refused because 256 does not fit a byte.
      default: {
        if (i + 2 >= s.size()) return Error::New("invalid syntax");
        int v = 0;
        for (int k = 0; k < 3; ++k) {
          char o = s[i + k];
          if (o < '0' || o > '7') return Error::New("invalid syntax");
          v = v * 8 + (o - '0');
        }
        if (v > 255) return Error::New("invalid syntax");
        out += static_cast<char>(v);
        i += 2;
      }
    }
  }
  return out;
}

namespace {

// Length of the quoted string at the front of s, or 0.
std::size_t quotedPrefix(std::string_view s) {
  if (s.empty()) return 0;
  char q = s[0];
  for (std::size_t i = 1; i < s.size(); ++i) {
    // In double quotes a backslash hides the next character, so an escaped quote does not end the
    // string: "a\"b"=1 gives 6. In backquotes a backslash is ordinary text.
    if (q == '"' && s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == q) return i + 1;
  }
  return 0;
}

// Empty columns are kept, so a trailing tab yields an empty last one. The text example.com/app,
// tab, (devel), tab gives three columns with an empty sum.
std::vector<std::string> splitTabs(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find('\t', start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

Result<Module> readModuleLine(const std::vector<std::string>& elem) {
  if (elem.size() != 2 && elem.size() != 3) return Errorf("expected 2 or 3 columns; got %d", elem.size());
  return Module{.Path = elem[0], .Version = elem[1], .Sum = elem.size() == 3 ? elem[2] : std::string()};
}

}  // namespace

Result<RawBuildInfo> ReadRawBuildInfo(const std::shared_ptr<SizedReaderAt>& r) {
  if (!r) return ErrUnrecognizedFormat();
  ASSIGN_OR_RETURN(auto x, openSpace(r));
  std::uint64_t start = x->DataStart();
  // An address of 0 is the signal that no candidate region was found, not a place to read from.
  if (start == 0) return ErrNotGoExe();
  auto region = x->ReadData(start, kSearchSize);
  if (!region.ok()) return ErrNotGoExe();
  std::string_view data = *region;
  // The header starts on a 16-byte boundary of the data.
  std::size_t at = 0;
  while (true) {
    std::size_t i = data.find(kMagic, at);
    // Once a hit has fewer than 32 bytes after it, later hits would have fewer still, so the
    // search can stop.
    if (i == std::string_view::npos || data.size() - i < kHeaderSize) return ErrNotGoExe();
    if (i % kAlign == 0) {
      data = data.substr(i);
      break;
    }
    // A hit off the boundary is not the header. Rounding up continues at the next boundary, for
    // example from 20 to 32, and moves forward because i is not a multiple of 16 here.
    at = (i + kAlign - 1) & ~(kAlign - 1);
  }
  RawBuildInfo raw;
  const std::size_t ptrSize = static_cast<unsigned char>(data[14]);
  const auto flags = static_cast<unsigned char>(data[15]);
  // Bit 2 marks strings stored inline, where no pointers are read. That is why the pointer size is
  // checked just in the other branch.
  if (flags & 2) {
    std::string_view rest = data.substr(kHeaderSize);
    raw.Version = decodeString(rest);
    raw.ModInfo = decodeString(rest);
  } else {
    if (ptrSize != 4 && ptrSize != 8) return ErrNotGoExe();
    const bool bigEndian = flags != 0;
    // There are two steps of indirection: the header holds the address of a Go string header,
    // which in turn holds the address and length of the text.
    raw.Version = readGoString(*x, ptrSize, bigEndian, readPtr(data.data() + 16, ptrSize, bigEndian));
    raw.ModInfo = readGoString(*x, ptrSize, bigEndian, readPtr(data.data() + 16 + ptrSize, ptrSize, bigEndian));
  }
  // The version is required, but missing module text is not an error and leaves ModInfo empty.
  if (raw.Version.empty()) return ErrNotGoExe();
  // The module text sits between two 16-byte sentinels.
  if (raw.ModInfo.size() >= 33 && raw.ModInfo[raw.ModInfo.size() - 17] == '\n') {
    raw.ModInfo = raw.ModInfo.substr(16, raw.ModInfo.size() - 32);
  } else {
    raw.ModInfo.clear();
  }
  return raw;
}

Result<BuildInfo> ParseModInfo(std::string_view data) {
  BuildInfo bi;
  Module* last = nullptr;
  int lineNum = 1;
  auto fail = [&](const Error& e) { return Errorf("could not parse Go build info: line %d: %v", lineNum, e); };
  // Deps grow while last points into them: keep them stable by index.
  constexpr std::size_t kNoDep = static_cast<std::size_t>(-1);
  std::size_t lastDep = kNoDep;
  // The module that a replacement line applies to: the latest dependency if its index is set,
  // otherwise the main module, or null when there is neither.
  auto lastModule = [&]() -> Module* { return lastDep != kNoDep ? &bi.Deps[lastDep] : last; };
  while (!data.empty()) {
    std::size_t nl = data.find('\n');
    if (nl == std::string_view::npos) break;  // an unterminated last line is not part of the text
    std::string_view line = data.substr(0, nl);
    data.remove_prefix(nl + 1);
    if (line.starts_with("path\t")) {
      bi.Path = std::string(line.substr(5));
    } else if (line.starts_with("mod\t")) {
      auto m = readModuleLine(splitTabs(line.substr(4)));
      if (!m.ok()) return fail(m.error());
      bi.Main = std::move(*m);
      last = &bi.Main;
      lastDep = kNoDep;
    } else if (line.starts_with("dep\t")) {
      auto m = readModuleLine(splitTabs(line.substr(4)));
      if (!m.ok()) return fail(m.error());
      bi.Deps.push_back(std::move(*m));
      lastDep = bi.Deps.size() - 1;
      last = nullptr;
    } else if (line.starts_with("=>\t")) {
      auto elem = splitTabs(line.substr(3));
      // Replacements need all three columns, unlike mod and dep lines, where the sum may be left
      // out.
      if (elem.size() != 3) return fail(Errorf("expected 3 columns for replacement; got %d", elem.size()));
      Module* target = lastModule();
      if (target == nullptr) return fail(Error::New("replacement with no module on previous line"));
      target->Replace = std::make_shared<Module>(Module{.Path = elem[0], .Version = elem[1], .Sum = elem[2]});
      // Clearing both marks lets a module take one replacement, so a second such line straight
      // after it fails.
      last = nullptr;
      lastDep = kNoDep;
    } else if (line.starts_with("build\t")) {
      std::string_view kv = line.substr(6);
      if (kv.empty()) return fail(Error::New("build line missing '='"));
      std::string key;
      std::string_view rawValue;
      if (kv[0] == '=') return fail(Error::New("build line with missing key"));
      if (kv[0] == '`' || kv[0] == '"') {
        // The key's end is found before looking for '=', as a quoted key may itself contain that
        // sign.
        std::size_t n = quotedPrefix(kv);
        if (n == 0) return fail(Error::New("invalid quoted key in build line"));
        auto k = Unquote(kv.substr(0, n));
        if (!k.ok()) return fail(Error::New("invalid quoted key in build line"));
        key = *k;
        kv.remove_prefix(n);
        if (kv.empty() || kv[0] != '=') return fail(Error::New("build line missing '=' after quoted key"));
        rawValue = kv.substr(1);
      } else {
        // Splits at the first '=', so later ones stay in the value: -ldflags=-X main.v=1 has the
        // key -ldflags and the value -X main.v=1.
        std::size_t eq = kv.find('=');
        if (eq == std::string_view::npos) return fail(Error::New("build line missing '=' after key"));
        key = std::string(kv.substr(0, eq));
        rawValue = kv.substr(eq + 1);
      }
      std::string value(rawValue);
      if (!rawValue.empty() && (rawValue[0] == '`' || rawValue[0] == '"')) {
        // The whole rest of the line is passed on, so text after the closing quote makes the value
        // invalid.
        auto v = Unquote(rawValue);
        if (!v.ok()) return fail(Errorf("invalid quoted value in build line: %v", v.error()));
        value = *v;
      }
      bi.Settings.push_back({std::move(key), std::move(value)});
    }
    // Lines with an unknown prefix are skipped but still counted, which keeps the line number in
    // errors true to the text.
    ++lineNum;
  }
  return bi;
}

Result<BuildInfo> LoadBuildInfo(const std::shared_ptr<SizedReaderAt>& r) {
  ASSIGN_OR_RETURN(auto raw, ReadRawBuildInfo(r));
  ASSIGN_OR_RETURN(auto bi, ParseModInfo(raw.ModInfo));
  // The version comes from the header's own string, as ParseModInfo does not set it.
  bi.GoVersion = raw.Version;
  return bi;
}

}  // namespace kestrix::gobuildinfo
