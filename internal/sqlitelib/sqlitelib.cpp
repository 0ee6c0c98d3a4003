/*
 * Defines the sqlite3_* functions the program calls, each passing its arguments on to the function
 * of the same name in a libsqlite3 opened at run time. All of them share the one handle kept by
 * library(). When the library cannot be used, they answer with an SQLite error code or a neutral
 * value, and the two error text functions give the reason it failed to load.
 */
#include "internal/sqlitelib/sqlitelib.h"

#include <sqlite3.h>

#include "internal/dynlib/dynlib.h"

namespace kestrix::sqlitelib {
namespace {

// The static is set up once, even with several threads calling, and keeps the outcome: a failed
// open is not tried again.
dynlib::Library& library() {
  static dynlib::Library lib = dynlib::Open("libsqlite3.so.0", "libsqlite3-0");
  return lib;
}

}  // namespace

Error LoadSQLite() { return dynlib::Failure(library()); }

}  // namespace kestrix::sqlitelib

// Fully qualified, because its uses stand outside the namespace.
#define KX_DYNLIB_FROM kestrix::sqlitelib::library

extern "C" {

// The handle is left null, as the library leaves it when it cannot allocate
// one; sqlite3_errmsg(nullptr) then tells why.
int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
  if (auto f = KX_REAL(sqlite3_open_v2)) return f(filename, db, flags, vfs);
  if (db != nullptr) *db = nullptr;
  return SQLITE_CANTOPEN;
}

int sqlite3_prepare_v2(sqlite3* db, const char* sql, int n, sqlite3_stmt** stmt, const char** tail) {
  if (auto f = KX_REAL(sqlite3_prepare_v2)) return f(db, sql, n, stmt, tail);
  // A caller that finalises after a failed prepare then passes null, not an uninitialised pointer.
  if (stmt != nullptr) *stmt = nullptr;
  return SQLITE_MISUSE;
}

const char* sqlite3_errmsg(sqlite3* db) {
  auto f = KX_REAL(sqlite3_errmsg);
  // The fallback does not look at db, so null is fine here.
  return f ? f(db) : kestrix::dynlib::FailureText(KX_DYNLIB_FROM());
}

const char* sqlite3_errstr(int rc) {
  auto f = KX_REAL(sqlite3_errstr);
  return f ? f(rc) : kestrix::dynlib::FailureText(KX_DYNLIB_FROM());
}

// A handle or statement cannot exist without the library: closing and
// finalising null are no-ops there too.
KX_FORWARD(int, sqlite3_close_v2, SQLITE_OK, (sqlite3* db), (db))
KX_FORWARD(int, sqlite3_finalize, SQLITE_OK, (sqlite3_stmt* s), (s))
KX_FORWARD(int, sqlite3_bind_int64, SQLITE_MISUSE, (sqlite3_stmt* s, int i, sqlite3_int64 v), (s, i, v))
KX_FORWARD(const void*, sqlite3_column_blob, nullptr, (sqlite3_stmt* s, int col), (s, col))
KX_FORWARD(int, sqlite3_column_bytes, 0, (sqlite3_stmt* s, int col), (s, col))
KX_FORWARD(sqlite3_int64, sqlite3_column_int64, 0, (sqlite3_stmt* s, int col), (s, col))
KX_FORWARD(const unsigned char*, sqlite3_column_text, nullptr, (sqlite3_stmt* s, int col), (s, col))
KX_FORWARD(int, sqlite3_column_type, SQLITE_NULL, (sqlite3_stmt* s, int col), (s, col))
KX_FORWARD_VOID(sqlite3_progress_handler, (sqlite3* db, int n, int (*cb)(void*), void* arg), (db, n, cb, arg))
KX_FORWARD(int, sqlite3_reset, SQLITE_OK, (sqlite3_stmt* s), (s))
KX_FORWARD(int, sqlite3_step, SQLITE_MISUSE, (sqlite3_stmt* s), (s))

}  // extern "C"
