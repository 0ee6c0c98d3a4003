#include "internal/analyzers/packageCollectors/proglang/jar/zipfile.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/common/format.h"
#include "internal/common/fs.h"

namespace kestrix::analyzers::packageCollectors::proglang::jar {

struct ZipFile::Source {
  std::shared_ptr<SizedReaderAt> r;
  std::int64_t pos = 0;
  std::vector<char> buf = std::vector<char>(65536);

  static la_ssize_t read(struct archive* a, void* ud, const void** out) {
    auto* s = static_cast<Source*>(ud);
    auto n = s->r->ReadAt(s->buf.data(), s->buf.size(), s->pos);
    if (!n.ok()) {
      archive_set_error(a, EIO, "%s", n.error().Message().c_str());
      return -1;
    }
    s->pos += static_cast<std::int64_t>(*n);
    *out = s->buf.data();
    return static_cast<la_ssize_t>(*n);
  }
  static la_int64_t seek(struct archive*, void* ud, la_int64_t offset, int whence) {
    auto* s = static_cast<Source*>(ud);
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->r->Size();
    if (base + offset < 0) return ARCHIVE_FATAL;
    s->pos = base + offset;
    return s->pos;
  }
  // The archive read from s, as the zip reader of libarchive sees it.
  static int open(struct archive* a, Source* s) {
    archive_read_support_format_zip_seekable(a);
    archive_read_set_callback_data(a, s);
    archive_read_set_read_callback(a, &Source::read);
    archive_read_set_seek_callback(a, &Source::seek);
    archive_read_set_skip_callback(a, &Source::skip);
    return archive_read_open1(a);
  }
  static la_int64_t skip(struct archive*, void* ud, la_int64_t request) {
    auto* s = static_cast<Source*>(ud);
    std::int64_t n = std::min<std::int64_t>(request, std::max<std::int64_t>(0, s->r->Size() - s->pos));
    s->pos += n;
    return n;
  }
};

namespace {
std::string why(struct archive* a, const char* otherwise) {
  const char* s = archive_error_string(a);
  return s ? s : otherwise;
}
}  // namespace

namespace {

struct PlainItem {
  std::string name;
  bool dir;
  std::uint16_t method;
  std::uint32_t crc, csize, usize, offset;
};

}  // namespace

// The entries of an archive read without libarchive, in local-header order.
struct ZipFile::Plain {
  std::vector<PlainItem> items;
  std::size_t next = 0;  // items before it were handed out by Next
};

namespace {

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool readExact(SizedReaderAt& r, std::int64_t off, std::size_t n, std::string& out) {
  out.resize(n);
  return !ReadFullAt(r, out.data(), n, off);
}

// Extra fields that change nothing of what is read here (times, owners, the
// Java marker); any other sends the archive to libarchive.
bool plainExtras(const unsigned char* p, std::size_t n) {
  while (n >= 4) {
    std::uint16_t id = le16(p), len = le16(p + 2);
    if (static_cast<std::size_t>(len) + 4 > n) return false;
    if (id != 0x5455 && id != 0x7875 && id != 0xCAFE && id != 0x000a) return false;
    p += 4 + len;
    n -= 4 + len;
  }
  return n == 0;
}

bool plainName(std::string_view name) {
  if (name.empty() || name.starts_with("__MACOSX/")) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
}

// The entries of r when the archive is of the plain kind, else nothing.
std::optional<std::vector<PlainItem>> readPlain(SizedReaderAt& r);

}  // namespace

namespace {

std::optional<std::vector<PlainItem>> readPlain(SizedReaderAt& r) {
  using Items = std::vector<PlainItem>;
  const std::int64_t size = r.Size();
  if (size < 22 || size > 0xFFFFFFFFll) return std::nullopt;
  // The end record, with the comment that must reach the end of the file.
  const std::size_t tailLen = static_cast<std::size_t>(std::min<std::int64_t>(size, 22 + 0xFFFF));
  std::string tail;
  if (!readExact(r, size - static_cast<std::int64_t>(tailLen), tailLen, tail)) return std::nullopt;
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  std::size_t e = tailLen - 22;
  for (;; --e) {
    if (le32(t + e) == 0x06054b50 && e + 22 + le16(t + e + 20) == tailLen) break;
    if (e == 0) return std::nullopt;
  }
  const std::int64_t eocd = size - static_cast<std::int64_t>(tailLen - e);
  if (eocd >= 20 && e >= 20 && le32(t + e - 20) == 0x07064b50) return std::nullopt;  // zip64
  const std::uint16_t disk = le16(t + e + 4), cdDisk = le16(t + e + 6);
  const std::uint16_t onDisk = le16(t + e + 8), total = le16(t + e + 10);
  const std::uint32_t cdSize = le32(t + e + 12), cdOff = le32(t + e + 16);
  if (disk != 0 || cdDisk != 0 || onDisk != total || total == 0xFFFF) return std::nullopt;
  if (static_cast<std::int64_t>(cdOff) + cdSize != eocd) return std::nullopt;
  std::string cd;
  if (!readExact(r, cdOff, cdSize, cd)) return std::nullopt;
  const auto* c = reinterpret_cast<const unsigned char*>(cd.data());
  Items items;
  items.reserve(total);
  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < total; ++i) {
    if (pos + 46 > cd.size() || le32(c + pos) != 0x02014b50) return std::nullopt;
    const unsigned char* h = c + pos;
    const unsigned host = h[5];
    const std::uint16_t flags = le16(h + 8), method = le16(h + 10);
    const std::uint16_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    const std::uint32_t ext = le32(h + 38);
    PlainItem it{{}, false, method, le32(h + 16), le32(h + 20), le32(h + 24), le32(h + 42)};
    const std::size_t end = pos + 46 + nameLen + extraLen + commentLen;
    if (end > cd.size()) return std::nullopt;
    if ((flags & 0x41) != 0 || (method != 0 && method != 8) || le16(h + 34) != 0) return std::nullopt;
    if (it.csize == 0xFFFFFFFF || it.usize == 0xFFFFFFFF || it.offset == 0xFFFFFFFF) return std::nullopt;
    if (static_cast<std::int64_t>(it.offset) + 30 > cdOff) return std::nullopt;
    it.name.assign(reinterpret_cast<const char*>(h + 46), nameLen);
    if (!plainName(it.name) || !plainExtras(h + 46 + nameLen, extraLen)) return std::nullopt;
    const bool slash = it.name.back() == '/';
    if (host == 3) {
      const unsigned type = (ext >> 16) & 0170000;
      if (type != 0 && type != 0100000 && type != 0040000) return std::nullopt;  // links, devices
      it.dir = slash || type == 0040000;
    } else if (host == 0) {
      it.dir = slash || (ext & 0x10) != 0;
    } else {
      return std::nullopt;
    }
    items.push_back(std::move(it));
    pos = end;
  }
  if (pos != cd.size()) return std::nullopt;
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i].offset == items[i - 1].offset) return std::nullopt;
  }
  return items;
}

}  // namespace

Result<std::unique_ptr<ZipFile>> ZipFile::Open(std::shared_ptr<SizedReaderAt> r) {
  auto src = std::make_unique<Source>();
  src->r = std::move(r);
  if (auto items = readPlain(*src->r)) {
    auto plain = std::make_unique<Plain>();
    plain->items = std::move(*items);
    return std::unique_ptr<ZipFile>(new ZipFile(std::move(src), nullptr, std::move(plain)));
  }
  return OpenWithLibarchive(src->r);
}

Result<std::unique_ptr<ZipFile>> ZipFile::OpenWithLibarchive(std::shared_ptr<SizedReaderAt> r) {
  auto src = std::make_unique<Source>();
  src->r = std::move(r);
  struct archive* a = archive_read_new();
  if (a == nullptr) return Error::New("zip: out of memory");
  if (Source::open(a, src.get()) != ARCHIVE_OK) {
    Error err = Errorf("zip: not a valid zip file: %s", why(a, "unrecognized format"));
    archive_read_free(a);
    return err;
  }
  return std::unique_ptr<ZipFile>(new ZipFile(std::move(src), a, nullptr));
}

ZipFile::ZipFile(std::unique_ptr<Source> src, struct archive* a, std::unique_ptr<Plain> plain)
    : src_(std::move(src)), a_(a), plain_(std::move(plain)) {}

ZipFile::~ZipFile() { (void)Close(); }

Error ZipFile::Close() {
  plain_.reset();
  if (a_ == nullptr) return {};
  int rc = archive_read_free(a_);
  a_ = nullptr;
  if (rc != ARCHIVE_OK) return Error::New("zip: closing the archive failed");
  return {};
}

Error ZipFile::toLibarchive() {
  const std::size_t at = plain_->next;
  plain_.reset();
  src_->pos = 0;
  a_ = archive_read_new();
  if (a_ == nullptr) return Error::New("zip: out of memory");
  if (Source::open(a_, src_.get()) != ARCHIVE_OK) {
    Error err = Errorf("zip: not a valid zip file: %s", why(a_, "unrecognized format"));
    archive_read_free(a_);
    a_ = nullptr;
    return err;
  }
  // Both read the entries in local-header order: the same count of headers
  // reaches the same entry, the current one last.
  for (std::size_t i = 0; i < at; ++i) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a_, &e);
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Errorf("zip: %s", why(a_, "damaged archive"));
  }
  return {};
}

Result<std::optional<ZipFile::Entry>> ZipFile::Next() {
  if (plain_) {
    if (plain_->next >= plain_->items.size()) return std::optional<Entry>();
    const auto& it = plain_->items[plain_->next++];
    return std::optional<Entry>(Entry{it.name, it.dir});
  }
  if (a_ == nullptr) return Error::New("zip: the archive is closed");
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Errorf("zip: %s", why(a_, "damaged archive"));
  const char* name = archive_entry_pathname(e);
  if (name == nullptr) name = archive_entry_pathname_utf8(e);
  Entry out{name ? name : "", archive_entry_filetype(e) == AE_IFDIR};
  return std::optional<Entry>(std::move(out));
}

namespace {

Result<std::int64_t> writeAll(int fd, const char* p, std::size_t n, const std::string& fdName) {
  for (std::size_t done = 0; done < n;) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return PathError("write", fdName, errno);
    done += static_cast<std::size_t>(w);
  }
  return static_cast<std::int64_t>(n);
}

}  // namespace

// The current entry read directly; fellBack is set, with nothing of it
// kept, when it must be read through libarchive instead.
Result<std::int64_t> ZipFile::copyPlain(int fd, std::int64_t limit, const std::string& fdName, bool& fellBack) {
  fellBack = true;
  if (plain_->next == 0) return std::int64_t{0};
  const auto& it = plain_->items[plain_->next - 1];
  SizedReaderAt& r = *src_->r;
  std::string head;
  if (!readExact(r, it.offset, 30, head)) return std::int64_t{0};
  const auto* h = reinterpret_cast<const unsigned char*>(head.data());
  if (le32(h) != 0x04034b50 || (le16(h + 6) & 0x41) != 0) return std::int64_t{0};
  const std::uint16_t nameLen = le16(h + 26), extraLen = le16(h + 28);
  std::string local;
  if (!readExact(r, static_cast<std::int64_t>(it.offset) + 30, nameLen + extraLen, local)) return std::int64_t{0};
  if (std::string_view(local).substr(0, nameLen) != it.name) return std::int64_t{0};
  if (!plainExtras(reinterpret_cast<const unsigned char*>(local.data()) + nameLen, extraLen)) return std::int64_t{0};
  const std::int64_t data = static_cast<std::int64_t>(it.offset) + 30 + nameLen + extraLen;
  if (data + it.csize > r.Size()) return std::int64_t{0};
  if (it.method == 0 && it.csize != it.usize) return std::int64_t{0};
  if (static_cast<std::int64_t>(it.usize) > limit) {
    fellBack = false;
    return Errorf("entry grows past the limit of %d bytes", limit);
  }
  // Streamed in chunks; an entry that turns out damaged is taken back from
  // fd and left to libarchive and its messages.
  auto takeBack = [&]() -> Result<std::int64_t> {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
      fellBack = false;
      return PathError("truncate", fdName, errno);
    }
    return std::int64_t{0};
  };
  constexpr std::size_t kChunk = 65536;
  std::string in, out;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::int64_t written = 0;
  auto emit = [&](const char* p, std::size_t n) -> Error {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
    auto w = writeAll(fd, p, n, fdName);
    if (!w.ok()) return w.error();
    written += *w;
    return {};
  };
  std::int64_t left = it.csize;
  std::int64_t at = data;
  if (it.method == 0) {
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
      if (!readExact(r, at, n, in)) return takeBack();
      if (Error e = emit(in.data(), n)) {
        fellBack = false;
        return e;
      }
      at += static_cast<std::int64_t>(n);
      left -= static_cast<std::int64_t>(n);
    }
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return takeBack();
    out.resize(kChunk);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0 && left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
        if (!readExact(r, at, n, in)) break;
        at += static_cast<std::int64_t>(n);
        left -= static_cast<std::int64_t>(n);
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      const std::size_t produced = out.size() - z.avail_out;
      if (written + static_cast<std::int64_t>(produced) > static_cast<std::int64_t>(it.usize)) break;
      if (Error e = emit(out.data(), produced)) {
        inflateEnd(&z);
        fellBack = false;
        return e;
      }
      if (rc == Z_OK && produced == 0 && z.avail_in == 0 && left == 0) break;  // input ran out
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && left == 0;
    inflateEnd(&z);
    if (!whole) return takeBack();
  }
  if (written != static_cast<std::int64_t>(it.usize) || crc != it.crc) return takeBack();
  fellBack = false;
  return written;
}

Result<std::int64_t> ZipFile::CopyTo(int fd, std::int64_t limit, const std::string& fdName) {
  if (plain_) {
    bool fellBack = false;
    auto n = copyPlain(fd, limit, fdName, fellBack);
    if (!fellBack) return n;
    RETURN_IF_ERROR(toLibarchive());
  }
  if (a_ == nullptr) return Error::New("zip: the archive is closed");
  std::int64_t total = 0;
  std::vector<char> chunk(65536);
  while (true) {
    la_ssize_t n = archive_read_data(a_, chunk.data(), chunk.size());
    if (n == 0) return total;
    if (n < 0) return Errorf("zip: %s", why(a_, "failed to read entry"));
    if (total + n > limit) return Errorf("entry grows past the limit of %d bytes", limit);
    ASSIGN_OR_RETURN(auto written, writeAll(fd, chunk.data(), static_cast<std::size_t>(n), fdName));
    total += written;
  }
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::jar
