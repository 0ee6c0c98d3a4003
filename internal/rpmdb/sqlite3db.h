#pragma once
// The SQLite package database: the "blob" column of the "Packages" table,
// read through libsqlite3 as SQLite itself reads it, without writing beside
// the database.
#include <string>
#include <vector>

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

// What SQLite keeps beside a database (path + suffix) while a transaction
// is not yet folded into it: the write-ahead log, the rollback journal.
const std::vector<std::string>& SQLiteCompanionSuffixes();

// An SQLite database opened for reading as SQLite reads it. Without a
// non-empty companion beside it the file alone is the database: it is opened
// read-only and immutable, and nothing is written anywhere. With one, SQLite
// must write to apply it (its shared-memory index beside the log, a hot
// journal rolled back), so the database is read from a private copy:
// privateFolder says the folder of path is the caller's own copy already;
// otherwise the database and its companions are copied into a fresh folder
// of the system's temporary directory, removed with the handle.
class SQLiteSnapshot {
 public:
  SQLiteSnapshot() = default;
  SQLiteSnapshot(SQLiteSnapshot&& o) noexcept;
  SQLiteSnapshot& operator=(SQLiteSnapshot&& o) noexcept;
  SQLiteSnapshot(const SQLiteSnapshot&) = delete;
  SQLiteSnapshot& operator=(const SQLiteSnapshot&) = delete;
  ~SQLiteSnapshot();

  // The open error is the library's message.
  static Result<SQLiteSnapshot> Open(const std::string& path, bool privateFolder);
  ::sqlite3* db() const { return db_; }
  // Closes the handle; a statement still open keeps it until finalised.
  // Closing twice is harmless. The private copy stays until destruction.
  Error Close();

 private:
  void removeCopy();
  ::sqlite3* db_ = nullptr;
  std::string copy_;  // the folder of our own copy; empty when none
};

class SQLite3 : public RpmDBInterface {
 public:
  // privateFolder as for SQLiteSnapshot.
  static Result<std::unique_ptr<SQLite3>> Open(const std::string& path, bool privateFolder = false);
  // Closing twice is harmless.
  Error Close() override;
  EntryStreamPtr Read(const ContextPtr& ctx) override;

 private:
  void produce(const ContextPtr& ctx, EntrySender& out);
  SQLiteSnapshot snap_;
};

}  // namespace kestrix::rpmdb
