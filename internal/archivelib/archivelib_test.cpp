// libarchive is opened on first use, not when the program starts; the
// functions the program calls reach it through our forwarders.
#include "internal/archivelib/archivelib.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/dynlib/loaded.h"

namespace kestrix::archivelib {
namespace {

// Fails on the first read. The message mixes a string and an integer so that both kinds of
// argument have to survive the variadic forwarder; -1 tells libarchive that the read failed.
la_ssize_t failingRead(struct archive* a, void*, const void**) {
  archive_set_error(a, EIO, "read %s failed after %d bytes", "layer.tar", 42);
  return -1;
}

// The first check holds only while nothing in the process has used an archive function yet, so a
// test that does must not run before this one in the same process.
TEST(ArchiveLibrary, OpenedOnFirstUseAndForwarded) {
  EXPECT_EQ(dynlib::LoadedCopies("libarchive.so.13"), 0) << "libarchive is mapped before any use";
  ASSERT_FALSE(LoadArchive()) << LoadArchive().Message();
  EXPECT_EQ(dynlib::LoadedCopies("libarchive.so.13"), 1);

  // A tar written to memory and read back from a file.
  std::vector<char> buf(64 << 10);
  size_t used = 0;
  struct archive* w = archive_write_new();
  ASSERT_NE(w, nullptr);
  archive_write_set_format_pax_restricted(w);
  ASSERT_EQ(archive_write_open_memory(w, buf.data(), buf.size(), &used), ARCHIVE_OK);
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "dir/hello.txt");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  // A tar header stores the size ahead of the data, so it is set before the header is written and
  // must match the five bytes of "hello".
  archive_entry_set_size(e, 5);
  ASSERT_EQ(archive_write_header(w, e), ARCHIVE_OK);
  EXPECT_EQ(archive_write_data(w, "hello", 5), 5);
  archive_entry_free(e);
  // Closing writes out what is still pending and the end of the archive, so used is final only
  // after this call.
  archive_write_close(w);
  archive_write_free(w);

  // mkstemp replaces the X characters in place, which needs a writable array rather than a pointer
  // to a literal.
  char path[] = "/tmp/kx-archivelib-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the used bytes of the 64 KiB buffer go to the file. The write leaves the offset at the
  // end, hence the rewind before libarchive reads the same descriptor.
  ASSERT_EQ(::write(fd, buf.data(), used), static_cast<ssize_t>(used));
  ::lseek(fd, 0, SEEK_SET);
  struct archive* r = archive_read_new();
  archive_read_support_format_tar(r);
  ASSERT_EQ(archive_read_open_fd(r, fd, 4096), ARCHIVE_OK) << archive_error_string(r);
  struct archive_entry* got = nullptr;
  ASSERT_EQ(archive_read_next_header(r, &got), ARCHIVE_OK);
  EXPECT_STREQ(archive_entry_pathname(got), "dir/hello.txt");
  EXPECT_EQ(archive_entry_size(got), 5);
  EXPECT_EQ(archive_entry_filetype(got), static_cast<unsigned>(AE_IFREG));
  // Eight zeroed bytes take five of data, so the text stays terminated for the string comparison.
  char data[8] = {};
  EXPECT_EQ(archive_read_data(r, data, sizeof data), 5);
  EXPECT_STREQ(data, "hello");
  EXPECT_EQ(archive_read_next_header(r, &got), ARCHIVE_EOF);
  archive_read_free(r);
  ::close(fd);
  ::unlink(path);

  // A message set through the variadic forwarder reads back whole.
  struct archive* bad = archive_read_new();
  archive_read_support_format_tar(bad);
  archive_read_set_callback_data(bad, nullptr);
  archive_read_set_read_callback(bad, failingRead);
  // The open already reads the start of the input to recognise it, so the callback fails here and
  // no header has to be requested.
  EXPECT_NE(archive_read_open1(bad), ARCHIVE_OK);
  EXPECT_STREQ(archive_error_string(bad), "read layer.tar failed after 42 bytes");
  archive_read_free(bad);
}

}  // namespace
}  // namespace kestrix::archivelib
