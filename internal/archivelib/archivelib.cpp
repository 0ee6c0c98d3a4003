/*
 * Defines the archive_* functions under libarchive's own names, so callers compile against the
 * usual headers and link here, while the real code sits in a library opened at run time. A call
 * finds the real function through the one handle that library() keeps, and the first call opens
 * it. When the open failed, a call gives a fixed fallback result instead, and archive_error_string
 * gives the reason. LoadArchive reads the same handle, so a caller can check it before making any
 * archive.
 */
#include "internal/archivelib/archivelib.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdarg>
#include <cstdio>

#include "internal/dynlib/dynlib.h"

namespace kestrix::archivelib {
namespace {

// The function-local static is initialised once, by whichever caller comes first, even when
// several threads arrive together. A failed open is kept too, so it is not tried again and later
// calls see the same failure.
dynlib::Library& library() {
  // The number in the name is the library's ABI number and must go with the headers included
  // above, because the forwarders take their signatures from them.
  static dynlib::Library lib = dynlib::Open("libarchive.so.13", "libarchive13");
  return lib;
}

}  // namespace

// Calling library() is what triggers the open, so a caller learns of a failure here rather than
// from null handles and ARCHIVE_FATAL results later.
Error LoadArchive() { return dynlib::Failure(library()); }

}  // namespace kestrix::archivelib

// The forwarding macros find the handle through this name. It is fully qualified because they are
// expanded outside the namespace, and it must be defined before the first of them is used.
#define KX_DYNLIB_FROM kestrix::archivelib::library

extern "C" {

// Written out because its fallback is not a constant: without the library, a is the null handle
// from archive_read_new or archive_write_new, and the text comes from the failed open.
const char* archive_error_string(struct archive* a) {
  auto f = KX_REAL(archive_error_string);
  return f ? f(a) : kestrix::dynlib::FailureText(KX_DYNLIB_FROM());
}

// Variable arguments cannot be handed on to another variadic function, so the message is formatted
// here and forwarded as one finished string.
void archive_set_error(struct archive* a, int err, const char* fmt, ...) {
  auto f = KX_REAL(archive_set_error);
  if (f == nullptr) return;
  // vsnprintf always terminates the text within this buffer, so a message longer than 1023
  // characters is cut, not overrun.
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  // The finished text goes in as data. Used as the format itself, a message such as "50% done"
  // would have its percent sign read as a conversion.
  f(a, err, "%s", msg);
}

// The third argument is the result given without the library: null for handles and strings, 0 for
// plain values, ARCHIVE_FATAL for calls that report a status or a byte count. ARCHIVE_FATAL is
// negative, so a read loop cannot take it for 0 bytes, the end of the data, or for ARCHIVE_EOF.
KX_FORWARD(__LA_MODE_T, archive_entry_filetype, 0, (struct archive_entry* e), (e))
KX_FORWARD_VOID(archive_entry_free, (struct archive_entry* e), (e))
KX_FORWARD(const char*, archive_entry_hardlink, nullptr, (struct archive_entry* e), (e))
KX_FORWARD(struct archive_entry*, archive_entry_new, nullptr, (void), ())
KX_FORWARD(const char*, archive_entry_pathname, nullptr, (struct archive_entry* e), (e))
KX_FORWARD(const char*, archive_entry_pathname_utf8, nullptr, (struct archive_entry* e), (e))
KX_FORWARD(__LA_MODE_T, archive_entry_perm, 0, (struct archive_entry* e), (e))
KX_FORWARD_VOID(archive_entry_set_filetype, (struct archive_entry* e, unsigned int t), (e, t))
KX_FORWARD_VOID(archive_entry_set_hardlink, (struct archive_entry* e, const char* s), (e, s))
KX_FORWARD_VOID(archive_entry_set_pathname, (struct archive_entry* e, const char* s), (e, s))
KX_FORWARD_VOID(archive_entry_set_perm, (struct archive_entry* e, __LA_MODE_T m), (e, m))
KX_FORWARD_VOID(archive_entry_set_size, (struct archive_entry* e, la_int64_t n), (e, n))
KX_FORWARD_VOID(archive_entry_set_symlink, (struct archive_entry* e, const char* s), (e, s))
KX_FORWARD(la_int64_t, archive_entry_size, 0, (struct archive_entry* e), (e))
KX_FORWARD(int, archive_entry_size_is_set, 0, (struct archive_entry* e), (e))
KX_FORWARD(la_ssize_t, archive_read_data, ARCHIVE_FATAL, (struct archive* a, void* buf, size_t n), (a, buf, n))
KX_FORWARD(int, archive_read_data_block, ARCHIVE_FATAL, (struct archive* a, const void** buf, size_t* n, la_int64_t* off), (a, buf, n, off))
KX_FORWARD(int, archive_read_free, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(struct archive*, archive_read_new, nullptr, (void), ())
KX_FORWARD(int, archive_read_next_header, ARCHIVE_FATAL, (struct archive* a, struct archive_entry** e), (a, e))
KX_FORWARD(int, archive_read_open1, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_read_open_fd, ARCHIVE_FATAL, (struct archive* a, int fd, size_t block), (a, fd, block))
KX_FORWARD(int, archive_read_set_callback_data, ARCHIVE_FATAL, (struct archive* a, void* d), (a, d))
KX_FORWARD(int, archive_read_set_read_callback, ARCHIVE_FATAL, (struct archive* a, archive_read_callback* cb), (a, cb))
KX_FORWARD(int, archive_read_set_seek_callback, ARCHIVE_FATAL, (struct archive* a, archive_seek_callback* cb), (a, cb))
KX_FORWARD(int, archive_read_set_skip_callback, ARCHIVE_FATAL, (struct archive* a, archive_skip_callback* cb), (a, cb))
KX_FORWARD(int, archive_read_support_filter_bzip2, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_read_support_filter_gzip, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_read_support_filter_zstd, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_read_support_format_tar, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_read_support_format_zip_seekable, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_write_add_filter_bzip2, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_write_add_filter_gzip, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_write_add_filter_zstd, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_write_close, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(la_ssize_t, archive_write_data, ARCHIVE_FATAL, (struct archive* a, const void* buf, size_t n), (a, buf, n))
KX_FORWARD(int, archive_write_free, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_write_header, ARCHIVE_FATAL, (struct archive* a, struct archive_entry* e), (a, e))
KX_FORWARD(struct archive*, archive_write_new, nullptr, (void), ())
KX_FORWARD(int, archive_write_open_filename, ARCHIVE_FATAL, (struct archive* a, const char* file), (a, file))
KX_FORWARD(int, archive_write_open_memory, ARCHIVE_FATAL, (struct archive* a, void* buf, size_t n, size_t* used), (a, buf, n, used))
KX_FORWARD(int, archive_write_set_format_pax_restricted, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_write_set_format_raw, ARCHIVE_FATAL, (struct archive* a), (a))
KX_FORWARD(int, archive_write_set_format_zip, ARCHIVE_FATAL, (struct archive* a), (a))

}  // extern "C"
