// libsqlite3 is opened on first use, not when the program starts; the
// functions the program calls reach it through our forwarders.
#include "internal/sqlitelib/sqlitelib.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "internal/dynlib/loaded.h"

namespace kestrix::sqlitelib {
namespace {

TEST(SQLiteLibrary, OpenedOnFirstUseAndForwarded) {
  EXPECT_EQ(dynlib::LoadedCopies("libsqlite3.so.0"), 0) << "libsqlite3 is mapped before any use";
  ASSERT_FALSE(LoadSQLite()) << LoadSQLite().Message();
  EXPECT_EQ(dynlib::LoadedCopies("libsqlite3.so.0"), 1);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1 * 2, 'kx', x'00ff'", -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_bind_int64(st, 1, 21), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_INTEGER);
  EXPECT_EQ(sqlite3_column_int64(st, 0), 42);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "kx");
  ASSERT_EQ(sqlite3_column_bytes(st, 2), 2);
  EXPECT_EQ(static_cast<const unsigned char*>(sqlite3_column_blob(st, 2))[1], 0xff);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);

  // An error's text comes through from the library.
  EXPECT_NE(sqlite3_prepare_v2(db, "SELECT FROM", -1, &st, nullptr), SQLITE_OK);
  EXPECT_EQ(st, nullptr);
  EXPECT_NE(std::string(sqlite3_errmsg(db)).find("syntax error"), std::string::npos) << sqlite3_errmsg(db);
  EXPECT_STREQ(sqlite3_errstr(SQLITE_BUSY), "database is locked");
  EXPECT_EQ(sqlite3_close_v2(db), SQLITE_OK);
}

}  // namespace
}  // namespace kestrix::sqlitelib
