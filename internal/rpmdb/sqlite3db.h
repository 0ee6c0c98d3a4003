#pragma once
// The SQLite package database: the "blob" column of the "Packages" table,
// read through libsqlite3, read-only and immutable.
#include <string>

#include "internal/common/result.h"
#include "internal/rpmdb/dbi.h"

struct sqlite3;

namespace kestrix::rpmdb {

// "invalid or unsupported SQLite3 format": the file is not an SQLite file.
const Error& ErrInvalidSQLite3();

// The URI file name "file:<path>?mode=ro&immutable=1" with every byte of
// the path outside [A-Za-z0-9/._~-] percent-encoded, so that no character
// of the path (?, #, %, a leading "//") changes what the URI names.
std::string sqliteURI(const std::string& path);

class SQLite3 : public RpmDBInterface {
 public:
  static Result<std::unique_ptr<SQLite3>> Open(const std::string& path);
  ~SQLite3() override;
  // Closing twice is harmless.
  Error Close() override;
  EntryStreamPtr Read(const ContextPtr& ctx) override;

 private:
  void produce(const ContextPtr& ctx, EntrySender& out);
  ::sqlite3* db_ = nullptr;
};

}  // namespace kestrix::rpmdb
