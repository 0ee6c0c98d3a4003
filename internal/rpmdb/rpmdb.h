#pragma once
// The rpm package database reader: recognises a database file by its
// content (SQLite, then NDB, then Berkeley DB hash) and lists its packages.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "internal/rpmdb/dbi.h"
#include "internal/rpmdb/packageinfo.h"

namespace kestrix::rpmdb {

// A header the listing skipped: its number in the database (0 when the
// format gives none) and why. Place names a page or slot that could not be
// read, with the headers on it, instead of one header; empty otherwise.
struct DamagedHeader {
  std::uint32_t Number = 0;
  Error Err;
  std::string Place;
};

class RpmDB {
 public:
  explicit RpmDB(std::unique_ptr<RpmDBInterface> db) : db_(std::move(db)) {}
  ~RpmDB();

  // Every intact package in database order, or the first failure that ends
  // the reading (an error entry of the back end). A header that cannot be
  // read, imported or decoded is left out and, when damaged is given,
  // reported there: one damaged header does not cost the others.
  Result<std::vector<PackageInfo>> ListPackagesWithContext(const ContextPtr& ctx,
                                                           std::vector<DamagedHeader>* damaged = nullptr);
  Error Close();

 private:
  std::unique_ptr<RpmDBInterface> db_;
};

// Only the two not-this-format errors make the next format be tried.
// privateFolder: the folder of path is the caller's own copy, where an
// SQLite database may have its log applied (see SQLiteSnapshot).
Result<std::unique_ptr<RpmDB>> Open(const std::string& path, bool privateFolder = false);

}  // namespace kestrix::rpmdb
