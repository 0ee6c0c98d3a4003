/*
 * Turns one FreeBSD package database into findings. Parse has the file staged with its companions
 * and hands the copy to ReadDatabase, which lists the packages first and then runs the per-package
 * queries for files and, when asked, licences. The rows are copied into Package values, so the
 * findings are built after the database is closed. A failure is passed up and no findings come
 * back, except that a licence-logic query that can't be prepared, or a value it can't use, only
 * leaves the licences separate.
 */
#include "internal/analyzers/packageCollectors/os/freebsd/freebsd.h"

#include <sqlite3.h>

#include <optional>

#include "internal/analyzers/packageCollectors/os/stagedfile.h"
#include "internal/common/format.h"
#include "internal/packageurl/packageurl.h"
#include "internal/rpmdb/sqlite3db.h"

namespace kestrix::analyzers::packageCollectors::os::freebsd {

namespace {

Error sqliteError(sqlite3* db, const char* what) { return Error::New(Sprintf("%s: %s", what, sqlite3_errmsg(db))); }

// The database as SQLite reads it, its log or journal applied, from the
// private staged copy.
class Connection {
 public:
  Error Open(const std::string& path) {
    auto snap = rpmdb::SQLiteSnapshot::Open(path, /*privateFolder=*/true);
    if (!snap.ok()) return Error::New(Sprintf("failed to open database: %s", snap.error().Message()));
    snap_ = std::move(*snap);
    return {};
  }
  sqlite3* get() const { return snap_.db(); }

 private:
  rpmdb::SQLiteSnapshot snap_;
};

class Statement {
 public:
  Statement(sqlite3* db) : db_(db) {}
  // SQLite treats finalizing a null handle as a no-op, so a statement whose Prepare failed or
  // never ran needs no check here.
  ~Statement() { sqlite3_finalize(st_); }
  Error Prepare(const char* sql) {
    if (sqlite3_prepare_v2(db_, sql, -1, &st_, nullptr) != SQLITE_OK) return sqliteError(db_, "failed to query");
    return {};
  }
  Error Bind(std::int64_t id) {
    // SQLite refuses to bind to a statement that has been stepped and not reset; the reset lets
    // one prepared query serve package after package.
    sqlite3_reset(st_);
    if (sqlite3_bind_int64(st_, 1, id) != SQLITE_OK) return sqliteError(db_, "failed to bind");
    return {};
  }
  // True with a row, false at the end of the rows.
  Result<bool> Step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqliteError(db_, "failed to read rows");
  }
  Result<std::string> Text(int col) {
    // For NULL, SQLite hands back a null pointer, which a std::string can't be built from.
    if (sqlite3_column_type(st_, col) == SQLITE_NULL) return Error::New(Sprintf("column %d is NULL", col));
    // The text is fetched before its byte count, because the fetch may convert the value and so
    // change its size.
    const unsigned char* t = sqlite3_column_text(st_, col);
    return std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
  }
  Result<std::int64_t> Int(int col) {
    if (sqlite3_column_type(st_, col) != SQLITE_INTEGER) return Error::New(Sprintf("column %d is not an integer", col));
    return static_cast<std::int64_t>(sqlite3_column_int64(st_, col));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// The first column of every row of a query bound to one package id.
Error column(Statement& st, std::int64_t id, std::vector<std::string>& out) {
  RETURN_IF_ERROR(st.Bind(id));
  while (true) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) return {};
    ASSIGN_OR_RETURN(std::string v, st.Text(0));
    out.push_back(std::move(v));
  }
}

}  // namespace

Package newPackage(std::int64_t id, std::string name, const std::string& versionText) {
  Package p{.id = id, .name = std::move(name)};
  auto comma = versionText.find(',');
  // Without a comma the position is npos and the whole text is the version. "1.20.8,1" gives
  // version "1.20.8" and epoch "1"; "2.0,1,5" gives "2.0" and "1,5".
  p.version = versionText.substr(0, comma);
  if (comma != std::string::npos) p.epoch = versionText.substr(comma + 1);
  return p;
}

Result<std::vector<Package>> ReadDatabase(const std::string& localPath, bool withLicenses) {
  // Declared ahead of the statements so that it is destroyed after them: they must be finalized
  // before their connection closes.
  Connection conn;
  RETURN_IF_ERROR(conn.Open(localPath));
  std::vector<Package> pkgs;
  {
    Statement st(conn.get());
    RETURN_IF_ERROR(st.Prepare(kPackagesQuery));
    while (true) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      ASSIGN_OR_RETURN(std::int64_t id, st.Int(0));
      ASSIGN_OR_RETURN(std::string name, st.Text(1));
      ASSIGN_OR_RETURN(std::string version, st.Text(2));
      pkgs.push_back(newPackage(id, std::move(name), version));
    }
  }
  Statement files(conn.get());
  RETURN_IF_ERROR(files.Prepare(kFilesQuery));
  std::optional<Statement> licenses, logic;
  if (withLicenses) {
    licenses.emplace(conn.get());
    RETURN_IF_ERROR(licenses->Prepare(kLicensesQuery));
    // A database without the column (none pkg(8) writes) keeps every licence.
    logic.emplace(conn.get());
    // An Error tests true when it holds a failure, so this drops the query and reading goes on.
    if (logic->Prepare(kLicenseLogicQuery)) logic.reset();
  }
  for (auto& p : pkgs) {
    RETURN_IF_ERROR(column(files, p.id, p.artifacts));
    if (licenses) {
      RETURN_IF_ERROR(column(*licenses, p.id, p.licenses));
    }
    if (logic && p.licenses.size() > 1) {
      RETURN_IF_ERROR(logic->Bind(p.id));
      ASSIGN_OR_RETURN(bool row, logic->Step());
      if (row) {
        auto v = logic->Int(0);
        // A NULL or non-integer value is no error here: the flag stays false, as it does for 38,
        // while 124 sets it.
        p.licensesOr = v.ok() && *v == kLicenseLogicOr;
      }
    }
  }
  return pkgs;
}

std::vector<std::string> licenseTexts(const Package& p) {
  // With the flag set, {"GPLv2", "ART10"} becomes the single text "GPLv2 OR ART10"; a lone licence
  // has nothing to be joined with.
  if (!p.licensesOr || p.licenses.size() < 2) return p.licenses;
  std::string joined;
  for (const auto& l : p.licenses) joined += (joined.empty() ? "" : " OR ") + l;
  return {joined};
}

Result<Findings> Parse(const Event& ev, const std::string& path) {
  auto cfg = ev.Target.GetConfig();
  bool withLicenses = cfg && cfg->ShouldCollectLicenses;
  std::vector<Package> pkgs;
  RETURN_IF_ERROR(WithStagedFiles(ev.Target, path, rpmdb::SQLiteCompanionSuffixes(), [&](const std::string& local) -> Error {
    ASSIGN_OR_RETURN(pkgs, ReadDatabase(local, withLicenses));
    return {};
  }));
  Findings out;
  out.reserve(pkgs.size());
  for (const auto& p : pkgs) {
    auto purl = packageurl::NewPackageURL("bsd", "freebsd", p.name, p.version);
    purl->AddQualifier("distro", ev.Target.GetOSCodeName());
    purl->AddQualifier("epoch", p.epoch);
    auto f = ev.NewFinding(p.name, p.version, std::move(purl), path);
    if (!p.artifacts.empty()) f->AppendArtifact(p.artifacts);
    if (!p.licenses.empty()) f->AppendLicense(licenseTexts(p));
    out.push_back(std::move(f));
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  // One unreadable database leaves the others to be read.
  return NewCollector("freebsd-pkg", kTopic, {.Warn = "failed to collect FreeBSD pkg findings: %s: %v"}, Parse);
}

}  // namespace kestrix::analyzers::packageCollectors::os::freebsd
