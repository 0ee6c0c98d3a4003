#pragma once
// The rpm package database reader: recognises a database file by its
// content (SQLite, then NDB, then Berkeley DB hash) and lists its packages.
#include <memory>
#include <string>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "internal/rpmdb/dbi.h"
#include "internal/rpmdb/packageinfo.h"

namespace kestrix::rpmdb {

class RpmDB {
 public:
  explicit RpmDB(std::unique_ptr<RpmDBInterface> db) : db_(std::move(db)) {}
  ~RpmDB();

  // Every package in database order, or the first failure: an error entry,
  // a damaged blob or an undecodable header. Never a partial list.
  Result<std::vector<PackageInfo>> ListPackagesWithContext(const ContextPtr& ctx);
  Error Close();

 private:
  std::unique_ptr<RpmDBInterface> db_;
};

// Only the two not-this-format errors make the next format be tried.
Result<std::unique_ptr<RpmDB>> Open(const std::string& path);

}  // namespace kestrix::rpmdb
