#include "internal/archivelib/archivelib.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "internal/dynlib/dynlib.h"

namespace kestrix::archivelib {
namespace {

dynlib::Library& library() {
  static dynlib::Library lib = dynlib::Open("libarchive.so.13", "libarchive13");
  return lib;
}

// The library's function that ours (of the same name) stands for; null when
// the library cannot be used.
template <auto Ours>
decltype(Ours) real(const char* name) {
  static const decltype(Ours) fn = [name] {
    static std::mutex mu;  // Resolve records the library's first lack
    std::lock_guard<std::mutex> lock(mu);
    decltype(Ours) f = nullptr;
    dynlib::Resolve(library(), name, f);
    return f;
  }();
  return fn;
}

}  // namespace

Error LoadArchive() { return library().err; }

}  // namespace kestrix::archivelib

#define KX_ARCHIVE_FN(name) kestrix::archivelib::real<&::name>(#name)

extern "C" {

const char* archive_error_string(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_error_string);
  if (f == nullptr) {
    static const std::string why = kestrix::archivelib::LoadArchive().Message();
    return why.c_str();
  }
  return f(a);
}

void archive_set_error(struct archive* a, int err, const char* fmt, ...) {
  auto f = KX_ARCHIVE_FN(archive_set_error);
  if (f == nullptr) return;
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  f(a, err, "%s", msg);
}

__LA_MODE_T archive_entry_filetype(struct archive_entry* e) {
  auto f = KX_ARCHIVE_FN(archive_entry_filetype);
  return f ? f(e) : 0;
}

void archive_entry_free(struct archive_entry* e) {
  if (auto f = KX_ARCHIVE_FN(archive_entry_free)) f(e);
}

const char* archive_entry_hardlink(struct archive_entry* e) {
  auto f = KX_ARCHIVE_FN(archive_entry_hardlink);
  return f ? f(e) : nullptr;
}

struct archive_entry* archive_entry_new(void) {
  auto f = KX_ARCHIVE_FN(archive_entry_new);
  return f ? f() : nullptr;
}

const char* archive_entry_pathname(struct archive_entry* e) {
  auto f = KX_ARCHIVE_FN(archive_entry_pathname);
  return f ? f(e) : nullptr;
}

const char* archive_entry_pathname_utf8(struct archive_entry* e) {
  auto f = KX_ARCHIVE_FN(archive_entry_pathname_utf8);
  return f ? f(e) : nullptr;
}

__LA_MODE_T archive_entry_perm(struct archive_entry* e) {
  auto f = KX_ARCHIVE_FN(archive_entry_perm);
  return f ? f(e) : 0;
}

void archive_entry_set_filetype(struct archive_entry* e, unsigned int t) {
  if (auto f = KX_ARCHIVE_FN(archive_entry_set_filetype)) f(e, t);
}

void archive_entry_set_hardlink(struct archive_entry* e, const char* s) {
  if (auto f = KX_ARCHIVE_FN(archive_entry_set_hardlink)) f(e, s);
}

void archive_entry_set_pathname(struct archive_entry* e, const char* s) {
  if (auto f = KX_ARCHIVE_FN(archive_entry_set_pathname)) f(e, s);
}

void archive_entry_set_perm(struct archive_entry* e, __LA_MODE_T m) {
  if (auto f = KX_ARCHIVE_FN(archive_entry_set_perm)) f(e, m);
}

void archive_entry_set_size(struct archive_entry* e, la_int64_t n) {
  if (auto f = KX_ARCHIVE_FN(archive_entry_set_size)) f(e, n);
}

void archive_entry_set_symlink(struct archive_entry* e, const char* s) {
  if (auto f = KX_ARCHIVE_FN(archive_entry_set_symlink)) f(e, s);
}

la_int64_t archive_entry_size(struct archive_entry* e) {
  auto f = KX_ARCHIVE_FN(archive_entry_size);
  return f ? f(e) : 0;
}

int archive_entry_size_is_set(struct archive_entry* e) {
  auto f = KX_ARCHIVE_FN(archive_entry_size_is_set);
  return f ? f(e) : 0;
}

la_ssize_t archive_read_data(struct archive* a, void* buf, size_t n) {
  auto f = KX_ARCHIVE_FN(archive_read_data);
  return f ? f(a, buf, n) : ARCHIVE_FATAL;
}

int archive_read_data_block(struct archive* a, const void** buf, size_t* n, la_int64_t* off) {
  auto f = KX_ARCHIVE_FN(archive_read_data_block);
  return f ? f(a, buf, n, off) : ARCHIVE_FATAL;
}

int archive_read_free(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_read_free);
  return f ? f(a) : ARCHIVE_FATAL;
}

struct archive* archive_read_new(void) {
  auto f = KX_ARCHIVE_FN(archive_read_new);
  return f ? f() : nullptr;
}

int archive_read_next_header(struct archive* a, struct archive_entry** e) {
  auto f = KX_ARCHIVE_FN(archive_read_next_header);
  return f ? f(a, e) : ARCHIVE_FATAL;
}

int archive_read_open1(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_read_open1);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_read_open_fd(struct archive* a, int fd, size_t block) {
  auto f = KX_ARCHIVE_FN(archive_read_open_fd);
  return f ? f(a, fd, block) : ARCHIVE_FATAL;
}

int archive_read_set_callback_data(struct archive* a, void* d) {
  auto f = KX_ARCHIVE_FN(archive_read_set_callback_data);
  return f ? f(a, d) : ARCHIVE_FATAL;
}

int archive_read_set_read_callback(struct archive* a, archive_read_callback* cb) {
  auto f = KX_ARCHIVE_FN(archive_read_set_read_callback);
  return f ? f(a, cb) : ARCHIVE_FATAL;
}

int archive_read_set_seek_callback(struct archive* a, archive_seek_callback* cb) {
  auto f = KX_ARCHIVE_FN(archive_read_set_seek_callback);
  return f ? f(a, cb) : ARCHIVE_FATAL;
}

int archive_read_set_skip_callback(struct archive* a, archive_skip_callback* cb) {
  auto f = KX_ARCHIVE_FN(archive_read_set_skip_callback);
  return f ? f(a, cb) : ARCHIVE_FATAL;
}

int archive_read_support_filter_bzip2(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_read_support_filter_bzip2);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_read_support_filter_gzip(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_read_support_filter_gzip);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_read_support_filter_zstd(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_read_support_filter_zstd);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_read_support_format_tar(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_read_support_format_tar);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_read_support_format_zip_seekable(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_read_support_format_zip_seekable);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_write_add_filter_bzip2(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_write_add_filter_bzip2);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_write_add_filter_gzip(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_write_add_filter_gzip);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_write_add_filter_zstd(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_write_add_filter_zstd);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_write_close(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_write_close);
  return f ? f(a) : ARCHIVE_FATAL;
}

la_ssize_t archive_write_data(struct archive* a, const void* buf, size_t n) {
  auto f = KX_ARCHIVE_FN(archive_write_data);
  return f ? f(a, buf, n) : ARCHIVE_FATAL;
}

int archive_write_free(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_write_free);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_write_header(struct archive* a, struct archive_entry* e) {
  auto f = KX_ARCHIVE_FN(archive_write_header);
  return f ? f(a, e) : ARCHIVE_FATAL;
}

struct archive* archive_write_new(void) {
  auto f = KX_ARCHIVE_FN(archive_write_new);
  return f ? f() : nullptr;
}

int archive_write_open_filename(struct archive* a, const char* file) {
  auto f = KX_ARCHIVE_FN(archive_write_open_filename);
  return f ? f(a, file) : ARCHIVE_FATAL;
}

int archive_write_open_memory(struct archive* a, void* buf, size_t n, size_t* used) {
  auto f = KX_ARCHIVE_FN(archive_write_open_memory);
  return f ? f(a, buf, n, used) : ARCHIVE_FATAL;
}

int archive_write_set_format_pax_restricted(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_write_set_format_pax_restricted);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_write_set_format_raw(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_write_set_format_raw);
  return f ? f(a) : ARCHIVE_FATAL;
}

int archive_write_set_format_zip(struct archive* a) {
  auto f = KX_ARCHIVE_FN(archive_write_set_format_zip);
  return f ? f(a) : ARCHIVE_FATAL;
}

}  // extern "C"
