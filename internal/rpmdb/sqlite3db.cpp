#include "internal/rpmdb/sqlite3db.h"

#include <sqlite3.h>

#include <cstring>

#include "internal/common/format.h"
#include "internal/rpmdb/bytes.h"
#include "internal/rpmdb/dbfile.h"

namespace kestrix::rpmdb {

namespace {

constexpr char kSQLiteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

Error sqliteError(::sqlite3* db, int rc) {
  return Error::New(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// Aborts a running statement once the context is done.
int progressHandler(void* arg) {
  const auto* ctx = static_cast<const ContextPtr*>(arg);
  return (*ctx && (*ctx)->Done()) ? 1 : 0;
}

}  // namespace

const Error& ErrInvalidSQLite3() {
  static const Error e = Error::New("invalid or unsupported SQLite3 format");
  return e;
}

std::string sqliteURI(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "file:";
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '~' || c == '-' || c == '/';
    // "file://" would start an authority: a second leading slash is encoded.
    if (c == '/' && i == 1 && path[0] == '/') plain = false;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out += "?mode=ro&immutable=1";
  return out;
}

Result<std::unique_ptr<SQLite3>> SQLite3::Open(const std::string& path) {
  {
    ASSIGN_OR_RETURN(auto f, dbFile::Open(path));
    char head[sizeof kSQLiteHeader];
    auto n = f.ReadAt(head, sizeof head, 0);
    RETURN_IF_ERROR(n) << "binary read error";
    if (*n < sizeof head) return Errorf("binary read error: %w", *n == 0 ? ErrEOF() : ErrUnexpectedEOF());
    if (std::memcmp(head, kSQLiteHeader, sizeof head) != 0) return ErrInvalidSQLite3();
  }
  ::sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(sqliteURI(path).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(db, rc);
    sqlite3_close_v2(db);
    return Errorf("failed to open sqlite3: %w", e);
  }
  auto out = std::make_unique<SQLite3>();
  out->db_ = db;
  return out;
}

SQLite3::~SQLite3() { (void)Close(); }

Error SQLite3::Close() {
  if (!db_) return {};
  int rc = sqlite3_close_v2(db_);
  ::sqlite3* db = db_;
  db_ = nullptr;
  if (rc != SQLITE_OK) return sqliteError(db, rc);
  return {};
}

void SQLite3::produce(const ContextPtr& ctx, EntrySender& out) {
  if (Error e = contextError(ctx)) {
    out.SendError(Errorf("failed to SELECT query: %w", e));
    return;
  }
  ContextPtr watched = ctx;
  sqlite3_progress_handler(db_, 1000, progressHandler, &watched);
  sqlite3_stmt* stmt = nullptr;
  // rowid is rpm's header number (hnum, the table's integer primary key).
  int rc = sqlite3_prepare_v2(db_, "SELECT rowid, blob FROM Packages", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(db_, rc);
    sqlite3_finalize(stmt);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    out.SendError(Errorf("failed to SELECT query: %w", e));
    return;
  }
  // The statement keeps the rows readable; the handle goes once it is finalised.
  ::sqlite3* db = db_;
  if (Error e = Close()) {
    sqlite3_finalize(stmt);
    out.SendError(Errorf("failed to close DB: %w", e));
    return;
  }
  struct finalizer {
    sqlite3_stmt* s;
    ~finalizer() { sqlite3_finalize(s); }
  } fin{stmt};
  for (;;) {
    if (Error e = contextError(ctx)) {
      out.SendError(e);
      return;
    }
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) {
      if (Error e = contextError(ctx)) {
        out.SendError(e);
      } else {
        out.SendError(Errorf("failed to Scan Row: %w", sqliteError(db, rc)));
      }
      return;
    }
    auto num = static_cast<std::uint32_t>(sqlite3_column_int64(stmt, 0));
    const void* data = sqlite3_column_blob(stmt, 1);
    int n = sqlite3_column_bytes(stmt, 1);
    std::string value;
    if (data && n > 0) value.assign(static_cast<const char*>(data), static_cast<std::size_t>(n));
    if (!out.SendBlob(num, std::move(value))) return;
  }
}

EntryStreamPtr SQLite3::Read(const ContextPtr& ctx) {
  return StartProducer([this, ctx](EntrySender& out) { produce(ctx, out); });
}

}  // namespace kestrix::rpmdb
