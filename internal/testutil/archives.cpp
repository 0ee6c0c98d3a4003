/*
 * Streams one in-memory block of repeated bytes through libarchive into a gzipped pax tar, once
 * per entry, and stops at the first entry that fails.
 */
#include "internal/testutil/archives.h"

#include <archive.h>
#include <archive_entry.h>

namespace kestrix::testutil {

bool WriteManyFilesTarGz(const std::string& path, int files, std::size_t bytesEach) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    archive_write_free(a);
    return false;
  }
  const std::string data(bytesEach, 'k');
  bool ok = true;
  for (int i = 0; i < files && ok; ++i) {
    struct archive_entry* e = archive_entry_new();
    // Integer division groups the files by hundreds: file 250 becomes tree/d2/f250.txt.
    std::string name = "tree/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    ok = archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
    archive_entry_free(e);
  }
  // Closing writes out what is still buffered, so its result counts too. It stands first in the
  // expression so that it runs even when ok is already false.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

}  // namespace kestrix::testutil
