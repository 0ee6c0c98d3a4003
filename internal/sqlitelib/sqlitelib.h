#pragma once
// libsqlite3 is opened on first use, not when the program starts: only the
// rpm and FreeBSD package databases need it. The sqlite3_* functions the
// program calls are defined in sqlitelib.cpp, each forwarding to the opened
// library; a function the program starts to use must be added there too
// (the link fails until it is).
#include "internal/common/error.h"

namespace kestrix::sqlitelib {

// Opens libsqlite3, once per process. No error when it is usable; otherwise
// the same error on every call (and as sqlite3_errmsg's and sqlite3_errstr's
// text).
Error LoadSQLite();

}  // namespace kestrix::sqlitelib
