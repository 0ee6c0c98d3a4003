#include "internal/rpmdb/sqlite3db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/rpmdb/bytes.h"
#include "internal/rpmdb/dbfile.h"
#include "internal/stagingdir/leftovers.h"
#include "internal/stagingdir/removetree.h"
#include "internal/strutils/filepath.h"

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

namespace {

// "file:" and the path, percent-encoded as sqliteURI describes.
std::string uriOf(const std::string& path) {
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
  return out;
}

// The companions of path that hold something to apply.
std::vector<std::string> presentCompanions(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& suffix : SQLiteCompanionSuffixes()) {
    struct stat st{};
    if (::stat((path + suffix).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.push_back(suffix);
  }
  return out;
}

Error copyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return PathError("open", from, errno);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return PathError("open", to, err);
  }
  Error result;
  std::string buf(1 << 18, '\0');
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = PathError("read", from, errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = PathError("write", to, errno);
        break;
      }
      done += w;
    }
    if (result) break;
  }
  ::close(in);
  if (::close(out) != 0 && !result) result = PathError("close", to, errno);
  return result;
}

}  // namespace

std::string sqliteURI(const std::string& path) { return uriOf(path) + "?mode=ro&immutable=1"; }

const std::vector<std::string>& SQLiteCompanionSuffixes() {
  static const std::vector<std::string> suffixes{"-wal", "-journal"};
  return suffixes;
}

SQLiteSnapshot::SQLiteSnapshot(SQLiteSnapshot&& o) noexcept : db_(o.db_), copy_(std::move(o.copy_)) {
  o.db_ = nullptr;
  o.copy_.clear();
}

SQLiteSnapshot& SQLiteSnapshot::operator=(SQLiteSnapshot&& o) noexcept {
  if (this != &o) {
    (void)Close();
    removeCopy();
    db_ = o.db_;
    copy_ = std::move(o.copy_);
    o.db_ = nullptr;
    o.copy_.clear();
  }
  return *this;
}

SQLiteSnapshot::~SQLiteSnapshot() {
  (void)Close();
  removeCopy();
}

void SQLiteSnapshot::removeCopy() {
  if (copy_.empty()) return;
  (void)stagingdir::RemoveTree(copy_, 1);
  copy_.clear();
}

Error SQLiteSnapshot::Close() {
  if (!db_) return {};
  int rc = sqlite3_close_v2(db_);
  ::sqlite3* db = db_;
  db_ = nullptr;
  if (rc != SQLITE_OK) return sqliteError(db, rc);
  return {};
}

Result<SQLiteSnapshot> SQLiteSnapshot::Open(const std::string& path, bool privateFolder) {
  SQLiteSnapshot snap;
  std::vector<std::string> companions = presentCompanions(path);
  std::string uri = sqliteURI(path);
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  if (!companions.empty()) {
    std::string local = path;
    if (!privateFolder) {
      std::string tmpl = strutils::Join(stagingdir::TempDir(), stagingdir::TempEntryName("sqlite") + "-XXXXXX");
      std::vector<char> name(tmpl.begin(), tmpl.end());
      name.push_back('\0');
      if (::mkdtemp(name.data()) == nullptr) return PathError("mkdir", tmpl, errno);
      snap.copy_ = name.data();
      local = strutils::Join(snap.copy_, "db");
      RETURN_IF_ERROR(copyFile(path, local));
      for (const auto& suffix : companions) RETURN_IF_ERROR(copyFile(path + suffix, local + suffix));
    }
    // Read-write so that SQLite may replay the log or roll the journal
    // back in the copy; nothing but the copy is written.
    uri = uriOf(local) + "?mode=rw";
    flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI;
  }
  int rc = sqlite3_open_v2(uri.c_str(), &snap.db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(snap.db_, rc);
    sqlite3_close_v2(snap.db_);
    snap.db_ = nullptr;
    return e;
  }
  return snap;
}

Result<std::unique_ptr<SQLite3>> SQLite3::Open(const std::string& path, bool privateFolder) {
  {
    ASSIGN_OR_RETURN(auto f, dbFile::Open(path));
    char head[sizeof kSQLiteHeader];
    auto n = f.ReadAt(head, sizeof head, 0);
    RETURN_IF_ERROR(n) << "binary read error";
    if (*n < sizeof head) return Errorf("binary read error: %w", *n == 0 ? ErrEOF() : ErrUnexpectedEOF());
    if (std::memcmp(head, kSQLiteHeader, sizeof head) != 0) return ErrInvalidSQLite3();
  }
  auto snap = SQLiteSnapshot::Open(path, privateFolder);
  if (!snap.ok()) return Errorf("failed to open sqlite3: %w", snap.error());
  auto out = std::make_unique<SQLite3>();
  out->snap_ = std::move(*snap);
  return out;
}

Error SQLite3::Close() { return snap_.Close(); }

void SQLite3::produce(const ContextPtr& ctx, EntrySender& out) {
  if (Error e = contextError(ctx)) {
    out.SendError(Errorf("failed to SELECT query: %w", e));
    return;
  }
  ::sqlite3* db = snap_.db();
  if (!db) {
    out.SendError(Errorf("failed to SELECT query: %w", Error::New("the database is closed")));
    return;
  }
  ContextPtr watched = ctx;
  sqlite3_progress_handler(db, 1000, progressHandler, &watched);
  sqlite3_stmt* stmt = nullptr;
  // rowid is rpm's header number (hnum, the table's integer primary key).
  int rc = sqlite3_prepare_v2(db, "SELECT rowid, blob FROM Packages", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(db, rc);
    sqlite3_finalize(stmt);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    out.SendError(Errorf("failed to SELECT query: %w", e));
    return;
  }
  // The statement keeps the rows readable; the handle goes once it is finalised.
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
