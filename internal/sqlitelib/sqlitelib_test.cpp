// libsqlite3 is opened on first use, not when the program starts; the
// functions the program calls reach it through our forwarders.
#include "internal/sqlitelib/sqlitelib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "internal/dynlib/loaded.h"
#include "internal/testutil/process.h"

namespace kestrix::sqlitelib {
namespace {

// Depends on running before anything else in this process uses SQLite: an earlier test that did
// would leave the library mapped and fail the first check.
TEST(SQLiteLibrary, OpenedOnFirstUseAndForwarded) {
  EXPECT_EQ(dynlib::LoadedCopies("libsqlite3.so.0"), 0) << "libsqlite3 is mapped before any use";
  ASSERT_FALSE(LoadSQLite()) << LoadSQLite().Message();
  EXPECT_EQ(dynlib::LoadedCopies("libsqlite3.so.0"), 1);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // With 21 bound to ?1 the first column is 42. The blob starts with a zero byte, so its length
  // can only come from sqlite3_column_bytes, not from a terminator.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1 * 2, 'kx', x'00ff'", -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_bind_int64(st, 1, 21), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_INTEGER);
  EXPECT_EQ(sqlite3_column_int64(st, 0), 42);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "kx");
  ASSERT_EQ(sqlite3_column_bytes(st, 2), 2);
  EXPECT_EQ(static_cast<const unsigned char*>(sqlite3_column_blob(st, 2))[1], 0xff);
  // The SELECT has no table and gives one row, so the second step ends it.
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);

  // An error's text comes through from the library.
  EXPECT_NE(sqlite3_prepare_v2(db, "SELECT FROM", -1, &st, nullptr), SQLITE_OK);
  // A failed prepare leaves no statement, so there is nothing to finalise before closing.
  EXPECT_EQ(st, nullptr);
  EXPECT_NE(std::string(sqlite3_errmsg(db)).find("syntax error"), std::string::npos) << sqlite3_errmsg(db);
  EXPECT_STREQ(sqlite3_errstr(SQLITE_BUSY), "database is locked");
  EXPECT_EQ(sqlite3_close_v2(db), SQLITE_OK);
}

// Run by MissingLibraryIsAClearError in a mount namespace where libsqlite3
// is an empty file: a database fails to open, with the reason.
TEST(SQLiteLibrary, ChildWithoutLibsqlite3) {
  // The variable is set only on the command line the other test builds; in an ordinary run the
  // library is present and this test would fail.
  if (std::getenv("KX_TEST_SQLITE_HIDDEN") == nullptr) GTEST_SKIP() << "run by MissingLibraryIsAClearError";
  Error err = LoadSQLite();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("cannot load libsqlite3.so.0 (Debian package libsqlite3-0): "));
  sqlite3* db = reinterpret_cast<sqlite3*>(&err);  // must come back null
  EXPECT_NE(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(db, nullptr);
  // With a null handle the text is the loading error itself, so callers can report it as they do
  // any other SQLite error.
  EXPECT_EQ(sqlite3_errmsg(db), err.Message());
  EXPECT_EQ(sqlite3_errstr(SQLITE_CANTOPEN), err.Message());
  EXPECT_EQ(sqlite3_close_v2(db), SQLITE_OK);
}

// The library is hidden in a new process, because this one has it mapped already and keeps the
// outcome of its first load.
TEST(SQLiteLibrary, MissingLibraryIsAClearError) {
  if (::getuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and unshare to hide libsqlite3";
  }
  // Loaded here so that the path to hide can be read from what the process has mapped.
  ASSERT_FALSE(LoadSQLite()) << LoadSQLite().Message();
  const auto libs = dynlib::LoadedPaths("libsqlite3.so.0");
  ASSERT_EQ(libs.size(), 1u);
  const std::string& lib = libs[0];
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The mount is seen only inside the new namespace. Through exec the exit status is the test's
  // own, and the outer 2>&1 brings unshare's messages into the text searched below.
  auto r = testutil::RunShell("unshare -m sh -c 'mount --bind /dev/null " + testutil::ShellQuote(lib) +
                              " && KX_TEST_SQLITE_HIDDEN=1 exec " + testutil::ShellQuote(self) +
                              " --gtest_filter=SQLiteLibrary.ChildWithoutLibsqlite3' 2>&1");
  if (r.out.find("mount:") != std::string::npos || r.out.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "cannot make a mount namespace here: " << r.out;
  }
  EXPECT_EQ(r.status, 0) << r.out;
  // A skipped test also exits with 0, so the count of passed tests shows that the child's checks
  // really ran.
  EXPECT_THAT(r.out, ::testing::HasSubstr("[  PASSED  ] 1 test")) << r.out;
}

}  // namespace
}  // namespace kestrix::sqlitelib
