/*
 * Walks a tar stream forward, one 512-byte block at a time, and gives each file entry with its
 * name, size and content. Next skips what is left of the current entry, gathers the long-name and
 * pax entries that precede a real header, merges them into it, and for a sparse file builds a
 * checked segment map. Read and SkipHole then use that map and the shared counters remaining_,
 * logical_ and segment_ to turn stored bytes into the real content. Next must come before the
 * first Read, and each further Next ends the entry before it. The functions in the unnamed
 * namespace parse fields and records and hold no state.
 */
#include "internal/artifacts/container/tarreader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "internal/common/format.h"

namespace kestrix::artifacts::container {

namespace {

// Headers, sparse extension blocks and the padding after an entry's data are all counted in this
// unit.
constexpr std::size_t kBlock = 512;
// Long names larger than this are not believed; pax records may be larger,
// since the oldest pax sparse format keeps its whole map there.
constexpr std::int64_t kMaxMetaSize = 1 << 20;
constexpr std::int64_t kMaxPaxSize = 16 << 20;
// The most data segments of one sparse file: far more than real files
// have, few enough that a forged map costs little memory.
constexpr std::size_t kMaxSparseSegments = 1 << 20;
// The sparse map of an old GNU header: 4 entries in the header at 386, the
// extension flag at 482, the real size at 483; 21 entries per extension
// block, its flag at 504. An entry is an offset and a length, 12 bytes each.
constexpr std::size_t kOldGnuSparseAt = 386, kOldGnuEntries = 4, kOldGnuExtendedAt = 482, kOldGnuRealSizeAt = 483;
// 21 entries of 24 bytes fill the first 504 bytes of an extension block, so the flag comes
// straight after them.
constexpr std::size_t kExtEntries = 21, kExtExtendedAt = 504;

// Stops at the first NUL or at n, since a name that fills its whole field has no terminator.
std::string cString(const char* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  return std::string(p, len);
}

// An octal field, or a base-256 one when its first byte has the high bit.
Result<std::int64_t> numeric(const char* p, std::size_t n) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  // Base-256 example: a first byte of 0x80, zeros, then 0x01 0x00 at the end gives 256. The marker
  // bit is masked off and the other bytes are read big-endian.
  if (n > 0 && (b[0] & 0x80) != 0) {
    if (b[0] == 0xff) return ErrInvalidTarHeader();  // negative
    std::uint64_t v = b[0] & 0x7f;
    for (std::size_t i = 1; i < n; ++i) {
      // Tested before the shift: a value below 2^55 stays below 2^63 when it moves up 8 bits, so
      // nothing is lost off the top.
      if (v >> 55) return ErrInvalidTarHeader();
      v = (v << 8) | b[i];
    }
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return ErrInvalidTarHeader();
    return static_cast<std::int64_t>(v);
  }
  // Octal example: "0000644" and a NUL gives 420. Leading spaces and NULs are passed over, and a
  // field of nothing else gives 0.
  std::size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
  std::int64_t v = 0;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    // INT64_MAX >> 3 is the largest value that can still take another octal digit without
    // overflow.
    if (v > (INT64_MAX >> 3)) return ErrInvalidTarHeader();
    v = v * 8 + (p[i] - '0');
    any = true;
  }
  // After the digits only spaces and NULs may follow; an 8, a letter or a sign makes the whole
  // header invalid.
  for (; i < n; ++i) {
    if (p[i] != ' ' && p[i] != '\0') return ErrInvalidTarHeader();
  }
  (void)any;
  return v;
}

// The checksum at 148 is computed as if its own 8 bytes were spaces. Both sums are accepted
// because some old tar programs added the bytes as signed chars; the two differ only when the
// header holds bytes above 0x7f.
bool checksumOK(const char* blk) {
  auto stored = numeric(blk + 148, 8);
  if (!stored.ok()) return false;
  std::int64_t unsignedSum = 0, signedSum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    char c = (i >= 148 && i < 156) ? ' ' : blk[i];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  return *stored == unsignedSum || *stored == signedSum;
}

// Tells the blocks that end an archive, and the unused entries of an old GNU sparse map.
bool allZero(const char* p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == 0; });
}

// What the pax entries before a file override in its header. An absent optional leaves the
// header's own value in place.
struct paxRecords {
  std::optional<std::string> path, linkpath;
  std::optional<std::int64_t> size;
  // The "GNU.sparse." records, in order, read once the entry is known.
  std::vector<std::pair<std::string, std::string>> sparse;
};

// A decimal number of a pax record or a sparse map.
std::optional<std::int64_t> decimal(std::string_view s) {
  // An empty string is not zero: it comes from a missing number, such as the gap in "1,,2", and
  // the callers report it.
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    // With v at most (INT64_MAX - 9) / 10, v * 10 + 9 still fits, so the test holds for whichever
    // digit comes next.
    if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Wraps the sentinel with %w, so callers can still recognise the kind of error behind the entry's
// name and reason.
Error sparseError(const std::string& name, const std::string& reason) {
  return Errorf("%w: %q %s", ErrUnreadableSparse(), name, reason);
}

// One map entry of an old GNU header; nullopt for an unused one.
Result<std::optional<TarReader::Segment>> oldGnuEntry(const char* p) {
  // Only 24 zero bytes count as unused. An entry written as octal zeros is kept as a zero-length
  // segment, which checkSparseMap later removes.
  if (allZero(p, 24)) return std::optional<TarReader::Segment>();
  ASSIGN_OR_RETURN(auto off, numeric(p, 12));
  ASSIGN_OR_RETURN(auto len, numeric(p + 12, 12));
  return std::optional<TarReader::Segment>(TarReader::Segment{off, len});
}

// The segments must lie in order, apart, inside the real size, and hold
// exactly the stored bytes; zero-length entries only mark the end.
Error checkSparseMap(std::vector<TarReader::Segment>& segs, std::int64_t realSize, std::int64_t stored,
                     const std::string& name) {
  if (realSize < 0) return sparseError(name, "has a negative real size");
  std::int64_t end = 0, sum = 0;
  for (const auto& s : segs) {
    if (s.offset < 0 || s.length < 0) return sparseError(name, "has a data segment of negative offset or length");
    if (s.offset < end) return sparseError(name, "has data segments that overlap or are out of order");
    // Compares against realSize - s.offset instead of adding offset and length, which could
    // overflow for forged values. The first half of the test keeps that difference from being
    // negative.
    if (s.offset > realSize || s.length > realSize - s.offset) {
      return sparseError(name, Sprintf("has a data segment that ends past its real size of %d bytes", realSize));
    }
    end = s.offset + s.length;
    // Cannot overflow: the segments passed so far lie apart and inside realSize, so their sum is
    // at most realSize.
    sum += s.length;
  }
  // Read depends on this equality: the stored bytes run out exactly when the last segment does.
  // Segments {0,4} and {8,4} need 8 stored bytes, whatever the real size is.
  if (sum != stored) {
    return sparseError(name, Sprintf("has data segments of %d bytes in all, but the archive stores %d", sum, stored));
  }
  // A zero-length segment in the middle of a hole would make holeEnd stop there and split the hole
  // in two.
  std::erase_if(segs, [](const TarReader::Segment& s) { return s.length == 0; });
  return {};
}

// The sparse map that pax records give (formats 0.0 and 0.1; 1.0 keeps its
// map in the data and only says so here).
struct paxSparse {
  // Set when the segments are still to be read by readSparseMapFromData; the segments vector is
  // then empty unless offset records filled it.
  bool inData = false;  // format 1.0
  std::int64_t realSize = 0;
  std::optional<std::int64_t> numBlocks;
  std::vector<TarReader::Segment> segments;
};

// Gives nullopt when there are no sparse records. The order of recs matters, as format 0.0 repeats
// an offset and a length record for each segment. name is replaced in place by GNU.sparse.name,
// because the header may carry a substitute name; later errors then show the real one.
Result<std::optional<paxSparse>> sparseFromPax(const std::vector<std::pair<std::string, std::string>>& recs,
                                               std::string& name) {
  if (recs.empty()) return std::optional<paxSparse>();
  paxSparse out;
  std::optional<std::string> major, minor, map;
  std::optional<std::int64_t> size, realSize;
  bool pending = false;  // an offset waits for its length (format 0.0)
  for (const auto& [key, value] : recs) {
    auto number = [&, &value = value, &key = key]() -> Result<std::int64_t> {
      auto v = decimal(value);
      if (!v) return sparseError(name, Sprintf("has a record %s that is not a number: %q", key, value));
      return *v;
    };
    if (key == "GNU.sparse.name") {
      name = value;
    } else if (key == "GNU.sparse.major") {
      major = value;
    } else if (key == "GNU.sparse.minor") {
      minor = value;
    } else if (key == "GNU.sparse.map") {
      map = value;
    } else if (key == "GNU.sparse.size") {
      ASSIGN_OR_RETURN(size, number());
    } else if (key == "GNU.sparse.realsize") {
      ASSIGN_OR_RETURN(realSize, number());
    } else if (key == "GNU.sparse.numblocks") {
      ASSIGN_OR_RETURN(out.numBlocks, number());
    } else if (key == "GNU.sparse.offset") {
      if (pending) return sparseError(name, "has an offset record without its length");
      if (out.segments.size() >= kMaxSparseSegments) return sparseError(name, "has too many data segments");
      ASSIGN_OR_RETURN(auto off, number());
      // The length is a placeholder until the next numbytes record fills it through back();
      // pending guarantees that such a segment exists. The records offset 0, numbytes 4, offset 8,
      // numbytes 4 give {0,4} and {8,4}.
      out.segments.push_back({off, 0});
      pending = true;
    } else if (key == "GNU.sparse.numbytes") {
      if (!pending) return sparseError(name, "has a length record without its offset");
      ASSIGN_OR_RETURN(out.segments.back().length, number());
      pending = false;
    }
  }
  if (pending) return sparseError(name, "has an offset record without its length");
  if (major || minor) {
    // A missing minor counts as 0, but a minor without a major is refused.
    if (major.value_or("") != "1" || minor.value_or("0") != "0") {
      return sparseError(name, Sprintf("is in the sparse format %s.%s, which is not read", major.value_or("?"),
                                       minor.value_or("?")));
    }
    out.inData = true;
  }
  if (map) {
    // A map record together with offset records, or with a map in the data, would leave two
    // sources for the same segments.
    if (out.inData || !out.segments.empty()) return sparseError(name, "has more than one sparse map");
    std::string_view rest = *map;
    std::vector<std::int64_t> nums;
    // The map "0,4,8,4" becomes the segments {0,4} and {8,4}. The last number has no comma after
    // it, so a trailing comma is an error and not an empty number.
    while (!rest.empty()) {
      auto comma = rest.find(',');
      auto v = decimal(rest.substr(0, comma));
      if (!v) return sparseError(name, "has a sparse map that is not a list of numbers");
      // Checked while parsing, so the list stops growing at two numbers for each allowed segment.
      if (nums.size() >= 2 * kMaxSparseSegments) return sparseError(name, "has too many data segments");
      nums.push_back(*v);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
      if (rest.empty()) return sparseError(name, "has a sparse map that is not a list of numbers");
    }
    if (nums.size() % 2 != 0) return sparseError(name, "has a sparse map with an offset and no length");
    for (std::size_t i = 0; i < nums.size(); i += 2) out.segments.push_back({nums[i], nums[i + 1]});
  }
  // realsize wins when both records are present. One of them is required, since without it the
  // hole after the last segment has no end.
  if (realSize) {
    out.realSize = *realSize;
  } else if (size) {
    out.realSize = *size;
  } else {
    return sparseError(name, "does not give its real size");
  }
  return std::optional<paxSparse>(std::move(out));
}

// Each record is "length key=value\n", where the length counts the whole record, its own digits
// and the newline included. "11 path=ab\n" has sp = 2 and len = 11, so rec is the 7 characters
// "path=ab". Because the length sets the end, a value may itself contain newlines. Unknown keys
// are ignored.
Result<paxRecords> parsePax(std::string_view data) {
  paxRecords out;
  while (!data.empty()) {
    auto sp = data.find(' ');
    if (sp == std::string_view::npos || sp == 0) return ErrInvalidTarHeader();
    std::size_t len = 0;
    for (std::size_t i = 0; i < sp; ++i) {
      if (data[i] < '0' || data[i] > '9') return ErrInvalidTarHeader();
      len = len * 10 + static_cast<std::size_t>(data[i] - '0');
      // Tested after each digit, so len stays within the data and the next multiplication by 10
      // cannot overflow.
      if (len > data.size()) return ErrInvalidTarHeader();
    }
    // The record needs at least one byte after the space, and must end in a newline exactly where
    // its length says.
    if (len <= sp + 1 || data[len - 1] != '\n') return ErrInvalidTarHeader();
    std::string_view rec = data.substr(sp + 1, len - sp - 2);
    data.remove_prefix(len);
    // Splits at the first '=', so a value may contain more of them.
    auto eq = rec.find('=');
    if (eq == std::string_view::npos) return ErrInvalidTarHeader();
    std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    if (key.starts_with("GNU.sparse.")) {
      // Kept as a list, with duplicates, while a repeated path, linkpath or size simply replaces
      // the one before.
      out.sparse.emplace_back(std::string(key), std::string(value));
    } else if (key == "path") {
      out.path = std::string(value);
    } else if (key == "linkpath") {
      out.linkpath = std::string(value);
    } else if (key == "size") {
      std::int64_t v = 0;
      if (value.empty()) return ErrInvalidTarHeader();
      for (char c : value) {
        if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) return ErrInvalidTarHeader();
        v = v * 10 + (c - '0');
      }
      out.size = v;
    }
  }
  return out;
}

}  // namespace

// A function-local static is built on first use, so the sentinel is ready even for code that runs
// during static initialisation.
const Error& ErrInvalidTarHeader() {
  static const Error e = Error::New("archive/tar: invalid tar header");
  return e;
}

const Error& ErrUnreadableSparse() {
  static const Error e = Error::New("archive/tar: unreadable sparse file");
  return e;
}

TarReader::TarReader(ReadFn src, SkipFn skip) : src_(std::move(src)), skip_(std::move(skip)) {}

// The source may give fewer bytes than asked, so this loops until n are there. A stream that ends
// earlier is an error here, because callers use it only inside a structure that has to be
// complete.
Error TarReader::readFull(char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ASSIGN_OR_RETURN(auto r, src_(buf + got, n - got));
    if (r == 0) return ErrUnexpectedEOF();
    got += r;
    pos_ += static_cast<std::int64_t>(r);
  }
  return {};
}

Error TarReader::skipBytes(std::int64_t n) {
  if (n <= 0) return {};
  // pos_ has to follow a seek as well, since DataOffset is taken from it. It moves only once the
  // skip has succeeded.
  if (skip_) {
    RETURN_IF_ERROR(skip_(n));
    pos_ += n;
    return {};
  }
  char buf[8192];
  while (n > 0) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(n, sizeof buf));
    RETURN_IF_ERROR(readFull(buf, want));
    n -= static_cast<std::int64_t>(want);
  }
  return {};
}

// Loads a metadata entry whole, together with its padding, so the stream stands at the next
// header.
Result<std::string> TarReader::readEntryData(std::int64_t size, std::int64_t limit) {
  // Comes before the allocation, so a forged size cannot ask for more memory than the limit.
  if (size < 0 || size > limit) return ErrInvalidTarHeader();
  std::string data(static_cast<std::size_t>(size), '\0');
  RETURN_IF_ERROR(readFull(data.data(), data.size()));
  // 600 bytes need 512 - 88 = 424 bytes of padding. The outer remainder turns 512 into 0 when the
  // size is already a multiple of the block.
  RETURN_IF_ERROR(skipBytes((static_cast<std::int64_t>(kBlock) - size % kBlock) % kBlock));
  return data;
}

// Loops over metadata entries until a real header comes, then sets up the read state for that
// entry. Once the end has been seen, further calls give nullopt without touching the source.
Result<std::optional<TarHeader>> TarReader::Next() {
  if (done_) return std::optional<TarHeader>();
  // The caller may have read all, part or none of the entry; remaining_ holds just the unread
  // part, so the skip lands on the next header in each case.
  RETURN_IF_ERROR(skipBytes(remaining_ + padding_));
  remaining_ = padding_ = 0;
  sparse_ = false;
  segments_.clear();
  segment_ = 0;
  logical_ = realSize_ = 0;

  std::optional<std::string> longName, longLink;
  paxRecords pax;
  char blk[kBlock];
  for (;;) {
    // A clean end of the stream between entries ends the archive too.
    ASSIGN_OR_RETURN(auto first, src_(blk, kBlock));
    if (first == 0) {
      done_ = true;
      return std::optional<TarHeader>();
    }
    pos_ += static_cast<std::int64_t>(first);
    if (first < kBlock) {
      RETURN_IF_ERROR(readFull(blk + first, kBlock - first));
    }
    if (allZero(blk, kBlock)) {
      // The end is two zero blocks (or one and the end of the stream). A
      // zero block with entries after it means the stream was not followed:
      // stopping there would drop them without a word.
      ASSIGN_OR_RETURN(auto got, src_(blk, kBlock));
      if (got > 0) {
        pos_ += static_cast<std::int64_t>(got);
        if (got < kBlock) RETURN_IF_ERROR(readFull(blk + got, kBlock - got));
        if (!allZero(blk, kBlock)) {
          return Errorf("%w: a lone zero block is followed by more entries", ErrInvalidTarHeader());
        }
      }
      done_ = true;
      return std::optional<TarHeader>();
    }
    // Must follow the zero-block test: an all-zero block stores the sum 0, while its checksum
    // field counted as spaces gives 256.
    if (!checksumOK(blk)) return ErrInvalidTarHeader();
    ASSIGN_OR_RETURN(auto size, numeric(blk + 124, 12));
    char type = blk[156];
    // These entries describe the one that follows. Global records ('g') are read past but not
    // applied.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      auto data = readEntryData(size, type == 'x' ? kMaxPaxSize : kMaxMetaSize);
      RETURN_IF_ERROR(data);
      // cString drops the NUL that ends a long name in the entry's data.
      if (type == 'L') longName = cString(data->data(), data->size());
      if (type == 'K') longLink = cString(data->data(), data->size());
      if (type == 'x') {
        ASSIGN_OR_RETURN(auto recs, parsePax(*data));
        // Several pax entries before one file add up: later values replace earlier ones, and
        // sparse records are appended in order.
        if (recs.path) pax.path = recs.path;
        if (recs.linkpath) pax.linkpath = recs.linkpath;
        if (recs.size) pax.size = recs.size;
        for (auto& r : recs.sparse) pax.sparse.push_back(std::move(r));
      }
      continue;
    }

    TarHeader h;
    h.Name = cString(blk, 100);
    std::string_view magic(blk + 257, 8);
    // The sixth byte matters: old GNU headers have a space there and put other fields, the sparse
    // map at 386 among them, where ustar keeps its prefix.
    if (magic.substr(0, 6) == std::string_view("ustar\0", 6)) {
      std::string prefix = cString(blk + 345, 155);
      if (!prefix.empty()) h.Name = prefix + "/" + h.Name;
    }
    h.Linkname = cString(blk + 157, 100);
    ASSIGN_OR_RETURN(auto mode, numeric(blk + 100, 8));
    h.Mode = mode;
    h.Size = size;
    // The order gives the precedence: pax records over GNU long names, and those over the fixed
    // header fields.
    if (longName) h.Name = *longName;
    if (longLink) h.Linkname = *longLink;
    if (pax.path) h.Name = *pax.path;
    if (pax.linkpath) h.Linkname = *pax.linkpath;
    if (pax.size) h.Size = *pax.size;
    h.Typeflag = type;
    // Old archives have no directory type and mark a directory by a trailing slash, so the name
    // must be final before this line.
    if (type == '\0' || type == '7') h.Typeflag = (!h.Name.empty() && h.Name.back() == '/') ? '5' : '0';

    // A sparse file stores only its data segments; the map says where they
    // go. Its extension blocks (old GNU) or map (pax 1.0) come before the
    // data and are not part of the file.
    std::optional<paxSparse> fromPax;
    if (type == 'S') {
      h.Typeflag = '0';
      sparse_ = true;
      char ext = blk[kOldGnuExtendedAt];
      for (std::size_t i = 0; i < kOldGnuEntries; ++i) {
        auto seg = oldGnuEntry(blk + kOldGnuSparseAt + 24 * i);
        if (!seg.ok()) return sparseError(h.Name, "has a sparse map entry that is not a number");
        if (*seg) segments_.push_back(**seg);
      }
      auto real = numeric(blk + kOldGnuRealSizeAt, 12);
      if (!real.ok()) return sparseError(h.Name, "has a real size that is not a number");
      realSize_ = *real;
      // Extension blocks follow the header directly and are not counted in its size field, so they
      // are read before remaining_ is set. Each block's flag tells whether another one follows.
      while (ext != 0) {
        char xb[kBlock];
        RETURN_IF_ERROR(readFull(xb, kBlock));
        for (std::size_t i = 0; i < kExtEntries; ++i) {
          auto seg = oldGnuEntry(xb + 24 * i);
          if (!seg.ok()) return sparseError(h.Name, "has a sparse map entry that is not a number");
          if (!*seg) continue;
          if (segments_.size() >= kMaxSparseSegments) return sparseError(h.Name, "has too many data segments");
          segments_.push_back(**seg);
        }
        ext = xb[kExtExtendedAt];
      }
    } else if (!pax.sparse.empty() && h.Typeflag == '0') {
      // May replace h.Name, which the later error messages then use.
      ASSIGN_OR_RETURN(fromPax, sparseFromPax(pax.sparse, h.Name));
      if (fromPax) {
        sparse_ = true;
        realSize_ = fromPax->realSize;
        segments_ = std::move(fromPax->segments);
      }
    }

    // Links, devices, pipes and directories carry no data, whatever their size field says.
    bool headerOnly = std::string_view("123456").find(h.Typeflag) != std::string_view::npos;
    std::int64_t dataSize = headerOnly ? 0 : h.Size;
    if (dataSize < 0) return ErrInvalidTarHeader();
    // Set before the map of format 1.0 is read, because readSparseMapFromData takes its blocks out
    // of remaining_.
    remaining_ = dataSize;
    // Stays right after such a map is read, as the map takes whole blocks. A size of 1324 with one
    // map block leaves 812 data bytes, and both give 212 bytes of padding.
    padding_ = (static_cast<std::int64_t>(kBlock) - dataSize % kBlock) % kBlock;
    if (sparse_) {
      if (fromPax && fromPax->inData) RETURN_IF_ERROR(readSparseMapFromData(h.Name));
      if (fromPax && fromPax->numBlocks && *fromPax->numBlocks != static_cast<std::int64_t>(segments_.size())) {
        return sparseError(h.Name, Sprintf("has %d data segments, not the %d its header declares", segments_.size(),
                                           *fromPax->numBlocks));
      }
      // By now remaining_ counts only segment data, which is what the map has to add up to.
      RETURN_IF_ERROR(checkSparseMap(segments_, realSize_, remaining_, h.Name));
      h.Size = realSize_;
      h.Sparse = true;
    }
    dataOffset_ = pos_;
    return std::optional<TarHeader>(std::move(h));
  }
}

// The map of a pax 1.0 sparse file: decimal numbers, one a line (the count,
// then offset and length of each segment), padded to a whole block.
Error TarReader::readSparseMapFromData(const std::string& name) {
  // text holds what has been read of the map and at the start of the next number. A number may be
  // split across two blocks, so the unread tail is kept when a block is added.
  std::string text;
  std::size_t at = 0;
  auto next = [&]() -> Result<std::int64_t> {
    for (;;) {
      auto nl = text.find('\n', at);
      if (nl != std::string::npos) {
        auto v = decimal(std::string_view(text).substr(at, nl - at));
        if (!v) return sparseError(name, "has a sparse map that is not a list of numbers");
        at = nl + 1;
        return *v;
      }
      // The largest 64-bit number has 19 digits, so a longer run without a newline is no number.
      // This also keeps text small on data that has no newlines.
      if (text.size() - at > 20) return sparseError(name, "has a sparse map that is not a list of numbers");
      // The map is made of whole blocks inside the entry; reading one more here would run into the
      // next header.
      if (remaining_ < static_cast<std::int64_t>(kBlock)) {
        return sparseError(name, "has a sparse map that runs past the entry's data");
      }
      text.erase(0, at);
      at = 0;
      char b[kBlock];
      RETURN_IF_ERROR(readFull(b, kBlock));
      remaining_ -= static_cast<std::int64_t>(kBlock);
      text.append(b, kBlock);
    }
  };
  ASSIGN_OR_RETURN(auto count, next());
  // The count is bounded before the loop, as each segment takes up memory.
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxSparseSegments) {
    return sparseError(name, "has too many data segments");
  }
  for (std::int64_t i = 0; i < count; ++i) {
    ASSIGN_OR_RETURN(auto off, next());
    ASSIGN_OR_RETURN(auto len, next());
    segments_.push_back({off, len});
  }
  // The rest of the last block read is the map's padding.
  return {};
}

// Reads stored bytes with no regard to holes, and is capped at remaining_ so that padding and the
// next header stay unread. A stream that ends inside the data is an error, not the end of the
// entry.
Result<std::size_t> TarReader::readStored(char* buf, std::size_t n) {
  if (remaining_ <= 0 || n == 0) return std::size_t{0};
  auto want = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(n)));
  ASSIGN_OR_RETURN(auto r, src_(buf, want));
  if (r == 0) return ErrUnexpectedEOF();
  pos_ += static_cast<std::int64_t>(r);
  remaining_ -= static_cast<std::int64_t>(r);
  return r;
}

// For segments {0,4} and {8,4} and a real size of 16: position 4 gives 8, position 8 gives -1 and
// position 12 gives 16. segment_ only moves forward, which is enough because logical_ does too.
std::int64_t TarReader::holeEnd() {
  while (segment_ < segments_.size() && logical_ >= segments_[segment_].offset + segments_[segment_].length) {
    ++segment_;
  }
  if (segment_ < segments_.size() && logical_ >= segments_[segment_].offset) return -1;
  return segment_ < segments_.size() ? segments_[segment_].offset : realSize_;
}

// One call gives either data or zeros, not both, so a result shorter than n does not mean the end.
// Only 0 for a nonzero n does.
Result<std::size_t> TarReader::Read(char* buf, std::size_t n) {
  if (!sparse_) return readStored(buf, n);
  if (n == 0 || logical_ >= realSize_) return std::size_t{0};
  std::int64_t hole = holeEnd();
  if (hole < 0) {
    const Segment& s = segments_[segment_];
    // Stops at the segment's end, because the next stored byte belongs to a later place in the
    // file.
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(s.offset + s.length - logical_, static_cast<std::int64_t>(n)));
    ASSIGN_OR_RETURN(auto r, readStored(buf, want));
    logical_ += static_cast<std::int64_t>(r);
    return r;
  }
  auto k = static_cast<std::size_t>(std::min<std::int64_t>(hole - logical_, static_cast<std::int64_t>(n)));
  std::memset(buf, 0, k);
  logical_ += static_cast<std::int64_t>(k);
  return k;
}

// Moves only logical_, as holes take no bytes in the stream. A caller that uses it before each
// Read sees just the stored data and can count the zeros without copying them.
std::int64_t TarReader::SkipHole() {
  if (!sparse_ || logical_ >= realSize_) return 0;
  std::int64_t hole = holeEnd();
  if (hole < 0) return 0;
  std::int64_t len = hole - logical_;
  logical_ = hole;
  return len;
}

}  // namespace kestrix::artifacts::container
