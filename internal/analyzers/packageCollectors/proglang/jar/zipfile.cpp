/*
 * Streams a zip archive out of a positioned reader through libarchive's seekable zip reader. Open
 * wires callbacks to a Source holding the reader, a position and a buffer; Next moves to an
 * entry's header, and CopyTo then drains that entry's data into a descriptor, so a CopyTo belongs
 * after a successful Next. The libarchive handle keeps a raw pointer to the Source, which
 * therefore has to outlive the handle.
 */
#include "internal/analyzers/packageCollectors/proglang/jar/zipfile.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "internal/common/format.h"
#include "internal/common/fs.h"

namespace kestrix::analyzers::packageCollectors::proglang::jar {

struct ZipFile::Source {
  std::shared_ptr<SizedReaderAt> r;
  std::int64_t pos = 0;
  std::vector<char> buf = std::vector<char>(65536);

  // The view handed out points into buf and is overwritten by the next call. libarchive takes a
  // count of 0 as the end of the input.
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
  // A target before the start is refused, one past the end is accepted. With a size of 1000,
  // SEEK_END and offset -22 give position 978.
  static la_int64_t seek(struct archive*, void* ud, la_int64_t offset, int whence) {
    auto* s = static_cast<Source*>(ud);
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->r->Size();
    if (base + offset < 0) return ARCHIVE_FATAL;
    s->pos = base + offset;
    return s->pos;
  }
  static la_int64_t skip(struct archive*, void* ud, la_int64_t request) {
    auto* s = static_cast<Source*>(ud);
    // Clamped to what is left: at position 900 of 1000 a request for 500 skips 100. The inner max
    // covers a seek that went past the end.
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

Result<std::unique_ptr<ZipFile>> ZipFile::Open(std::shared_ptr<SizedReaderAt> r) {
  auto src = std::make_unique<Source>();
  src->r = std::move(r);
  struct archive* a = archive_read_new();
  if (a == nullptr) return Error::New("zip: out of memory");
  archive_read_support_format_zip_seekable(a);
  archive_read_set_callback_data(a, src.get());
  archive_read_set_read_callback(a, &Source::read);
  archive_read_set_seek_callback(a, &Source::seek);
  archive_read_set_skip_callback(a, &Source::skip);
  if (archive_read_open1(a) != ARCHIVE_OK) {
    // The message is built before the free, because the error text belongs to the handle.
    Error err = Errorf("zip: not a valid zip file: %s", why(a, "unrecognized format"));
    archive_read_free(a);
    return err;
  }
  return std::unique_ptr<ZipFile>(new ZipFile(std::move(src), a));
}

ZipFile::ZipFile(std::unique_ptr<Source> src, struct archive* a) : src_(std::move(src)), a_(a) {}

// The body runs before the members are destroyed, so src_ still exists while libarchive frees its
// handle.
ZipFile::~ZipFile() { (void)Close(); }

Error ZipFile::Close() {
  if (a_ == nullptr) return {};
  int rc = archive_read_free(a_);
  // Clearing the handle makes a second Close, such as the destructor's, a successful no-op.
  a_ = nullptr;
  if (rc != ARCHIVE_OK) return Error::New("zip: closing the archive failed");
  return {};
}

Result<std::optional<ZipFile::Entry>> ZipFile::Next() {
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  // A warning still comes with a usable entry, so only worse codes fail.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Errorf("zip: %s", why(a_, "damaged archive"));
  const char* name = archive_entry_pathname(e);
  if (name == nullptr) name = archive_entry_pathname_utf8(e);
  Entry out{name ? name : "", archive_entry_filetype(e) == AE_IFDIR,
            archive_entry_size_is_set(e) ? static_cast<std::int64_t>(archive_entry_size(e)) : -1};
  return std::optional<Entry>(std::move(out));
}

const Error& ErrCopyRefused() {
  static const Error e = Error::New("the staging bound is spent");
  return e;
}

const Error& ErrPastLimit() {
  static const Error e = Error::New("the entry grew past its limit");
  return e;
}

Result<std::int64_t> ZipFile::CopyTo(int fd, std::int64_t limit, const std::string& fdName, const Context& ctx,
                                     const TakeFunc& take) {
  std::int64_t total = 0;
  std::vector<char> chunk(65536);
  while (true) {
    RETURN_IF_ERROR(ctx.Err());
    la_ssize_t n = archive_read_data(a_, chunk.data(), chunk.size());
    if (n == 0) return total;
    if (n < 0) return Errorf("zip: %s", why(a_, "failed to read entry"));
    // Checked before the write, so fd never receives more than limit bytes; pieces written earlier
    // stay there.
    if (total + n > limit) return Error::Wrap(Sprintf("entry grows past the limit of %d bytes", limit), ErrPastLimit());
    if (take && !take(n)) return ErrCopyRefused();
    // write may accept only part of the piece, so the rest is offered again.
    for (la_ssize_t done = 0; done < n;) {
      ssize_t w = ::write(fd, chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return PathError("write", fdName, errno);
      done += w;
    }
    total += n;
  }
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::jar
