#include "internal/rpmdb/sqlite3db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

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

namespace {

struct statement {
  sqlite3_stmt* s = nullptr;
  ~statement() { sqlite3_finalize(s); }
};

// The first header number at or past from as a seek finds it: failed when
// the seek lands on a page that cannot be read, else the number or none.
struct seekResult {
  bool failed = false;
  std::optional<std::int64_t> row;
};

Result<seekResult> seekFrom(::sqlite3* db, std::int64_t from) {
  statement st;
  // The key alone: a row's overflow pages are not read.
  int rc = sqlite3_prepare_v2(db, "SELECT rowid FROM Packages WHERE rowid >= ?1 ORDER BY rowid LIMIT 1", -1, &st.s,
                              nullptr);
  if (rc != SQLITE_OK) return sqliteError(db, rc);
  sqlite3_bind_int64(st.s, 1, from);
  rc = sqlite3_step(st.s);
  seekResult r;
  if (rc == SQLITE_ROW) {
    r.row = sqlite3_column_int64(st.s, 0);
  } else if (rc != SQLITE_DONE) {
    r.failed = true;
  }
  return r;
}

// The largest header number the table may hold, as far as a readable part
// of the file tells: rpm's counter and the last row; nullopt when neither.
std::optional<std::int64_t> lastNumber(::sqlite3* db) {
  std::optional<std::int64_t> last;
  for (const char* q : {"SELECT seq FROM sqlite_sequence WHERE name = 'Packages'", "SELECT max(rowid) FROM Packages"}) {
    statement st;
    if (sqlite3_prepare_v2(db, q, -1, &st.s, nullptr) != SQLITE_OK) continue;
    if (sqlite3_step(st.s) == SQLITE_ROW && sqlite3_column_type(st.s, 0) == SQLITE_INTEGER) {
      std::int64_t v = sqlite3_column_int64(st.s, 0);
      if (!last || v > *last) last = v;
    }
  }
  return last;
}

}  // namespace

// Rows in header-number order. A page of the table that cannot be read costs
// the headers on it, with one entry naming the numbers passed over: the scan
// goes on at the first number whose seek reads again, found by doubling the
// step and then halving it, so a damaged page costs a few seeks.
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
  struct unwatch {
    ::sqlite3* db;
    ~unwatch() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
  } unwatched{db};
  // rowid is rpm's header number (hnum, the table's integer primary key).
  // The scan starts at a number (">="): a seek past one ("> n") lands on the
  // page holding n first, which may be the damaged one.
  constexpr const char* kQuery = "SELECT rowid, blob FROM Packages WHERE rowid >= ?1 ORDER BY rowid";
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
  std::int64_t after = kNone;
  bool first = true;
  auto rowsAfter = [&] {
    return after == kNone ? std::string("table") : Sprintf("rows after %d", after);
  };
  for (;;) {
    if (after == std::numeric_limits<std::int64_t>::max()) break;
    statement st;
    int rc = sqlite3_prepare_v2(db, kQuery, -1, &st.s, nullptr);
    if (rc != SQLITE_OK) {
      Error e = sqliteError(db, rc);
      if (first) {
        out.SendError(Errorf("failed to SELECT query: %w", e));
      } else {
        out.SendDamagedPlace(rowsAfter(), e);
      }
      return;
    }
    first = false;
    sqlite3_bind_int64(st.s, 1, after == kNone ? kNone : after + 1);
    for (;;) {
      if (Error e = contextError(ctx)) {
        out.SendError(e);
        return;
      }
      rc = sqlite3_step(st.s);
      if (rc != SQLITE_ROW) break;
      auto rowid = sqlite3_column_int64(st.s, 0);
      after = rowid;
      const void* data = sqlite3_column_blob(st.s, 1);
      int n = sqlite3_column_bytes(st.s, 1);
      std::string value;
      if (data && n > 0) value.assign(static_cast<const char*>(data), static_cast<std::size_t>(n));
      if (!out.SendBlob(static_cast<std::uint32_t>(rowid), std::move(value))) return;
    }
    if (rc == SQLITE_DONE || after == std::numeric_limits<std::int64_t>::max()) break;
    if (Error e = contextError(ctx)) {
      out.SendError(e);
      return;
    }
    Error damage = sqliteError(db, rc);
    const std::int64_t from = after == kNone ? after : after + 1;
    auto at = seekFrom(db, from);
    if (!at.ok()) {
      out.SendDamagedPlace(rowsAfter(), damage);
      return;
    }
    if (!at->failed) {
      // The page of keys reads: the row itself (its blob's overflow pages)
      // is damaged, and costs its header.
      if (!at->row) break;
      if (!out.SendDamaged(static_cast<std::uint32_t>(*at->row), damage)) return;
      after = *at->row;
      continue;
    }
    std::optional<std::int64_t> last = lastNumber(db);
    const std::int64_t lo0 = std::max<std::int64_t>(from, 0);
    if (!last || *last < lo0) {
      out.SendDamagedPlace(rowsAfter(), damage);
      return;
    }
    // The seek fails at lo; find the first number past it whose seek reads.
    std::int64_t lo = lo0, hi = lo0, step = 1;
    bool found = false;
    for (;;) {
      if (Error e = contextError(ctx)) {
        out.SendError(e);
        return;
      }
      hi = step > *last - lo ? *last + 1 : lo + step;
      auto probe = seekFrom(db, hi);
      if (!probe.ok()) break;
      if (!probe->failed) {
        found = true;
        break;
      }
      if (hi > *last) break;
      lo = hi;
      step *= 2;
    }
    if (!found) {
      out.SendDamagedPlace(Sprintf("rows from %d", lo0), damage);
      return;
    }
    while (hi - lo > 1) {
      std::int64_t mid = lo + (hi - lo) / 2;
      auto probe = seekFrom(db, mid);
      if (!probe.ok()) break;
      (probe->failed ? lo : hi) = mid;
    }
    std::string place = from == kNone   ? Sprintf("rows up to %d", hi - 1)
                        : lo0 == hi - 1 ? Sprintf("row %d", lo0)
                                        : Sprintf("rows %d to %d", lo0, hi - 1);
    if (!out.SendDamagedPlace(place, damage)) return;
    after = hi - 1;
  }
  if (Error e = Close()) out.SendError(Errorf("failed to close DB: %w", e));
}

EntryStreamPtr SQLite3::Read(const ContextPtr& ctx) {
  return StartProducer([this, ctx](EntrySender& out) { produce(ctx, out); });
}

}  // namespace kestrix::rpmdb
