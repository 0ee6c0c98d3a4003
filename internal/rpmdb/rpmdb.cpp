/*
 * Opens an rpm package database by trying one back end after another, then turns its stream of raw
 * header blobs into package records. Each blob passes through headerImport and getNEVRA, and a
 * failure in either costs only that header. A back-end error without the Damaged mark ends the
 * listing, and the packages gathered so far are not returned. RpmDB owns the back end and closes
 * it on destruction.
 */
#include "internal/rpmdb/rpmdb.h"

#include "internal/common/format.h"
#include "internal/rpmdb/bdb.h"
#include "internal/rpmdb/headerblob.h"
#include "internal/rpmdb/ndb.h"
#include "internal/rpmdb/sqlite3db.h"

namespace kestrix::rpmdb {

Result<std::unique_ptr<RpmDB>> Open(const std::string& path, bool privateFolder) {
  auto sq = SQLite3::Open(path, privateFolder);
  if (sq.ok()) return std::make_unique<RpmDB>(std::move(*sq));
  if (!sq.error().Is(ErrInvalidSQLite3())) return sq.error();

  auto ndb = RpmNDB::Open(path);
  if (ndb.ok()) return std::make_unique<RpmDB>(std::move(*ndb));
  if (!ndb.error().Is(ErrInvalidNDB())) return ndb.error();

  // The last format to try, so its error is passed on as it is, even for a file that no back end
  // recognises.
  ASSIGN_OR_RETURN(auto bdb, BerkeleyDB::Open(path));
  return std::make_unique<RpmDB>(std::move(bdb));
}

RpmDB::~RpmDB() { (void)Close(); }

Error RpmDB::Close() { return db_ ? db_->Close() : Error(); }

Result<std::vector<PackageInfo>> RpmDB::ListPackagesWithContext(const ContextPtr& ctx,
                                                                std::vector<DamagedHeader>* damaged) {
  std::vector<PackageInfo> out;
  auto skip = [&](std::uint32_t num, Error err, std::string place = {}) {
    if (damaged) damaged->push_back({num, std::move(err), std::move(place)});
  };
  // Dropping the stream on an early return stops and joins the producer.
  EntryStreamPtr stream = db_->Read(ctx);
  while (auto entry = stream->Recv()) {
    if (entry->Err && !entry->Damaged) return entry->Err;
    if (entry->Err) {
      skip(entry->HeaderNum, entry->Err, std::move(entry->Place));
      continue;
    }
    auto entries = headerImport(entry->Value);
    if (!entries.ok()) {
      skip(entry->HeaderNum, Errorf("error during importing header: %w", entries.error()));
      continue;
    }
    auto pkg = getNEVRA(*entries);
    if (!pkg.ok()) {
      skip(entry->HeaderNum, Errorf("invalid package info: %w", pkg.error()));
      continue;
    }
    out.push_back(std::move(*pkg));
  }
  return out;
}

}  // namespace kestrix::rpmdb
