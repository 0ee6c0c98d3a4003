#pragma once
// Reader of the NDB package database: a slot table mapping package numbers
// to header blobs further down the file.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "internal/rpmdb/dbfile.h"
#include "internal/rpmdb/dbi.h"

namespace kestrix::rpmdb {

inline constexpr std::uint32_t kNDBSlotPageLimit = 2048;
inline constexpr std::uint32_t kNDBSlotEntriesPerPage = 4096 / 16;

// "invalid or unsupported NDB format": the file is not an NDB file.
const Error& ErrInvalidNDB();

struct ndbHeader {
  std::uint32_t HeaderMagic = 0;
  std::uint32_t NDBVersion = 0;
  std::uint32_t NDBGeneration = 0;
  std::uint32_t SlotNPages = 0;
};

struct ndbSlotEntry {
  std::uint32_t SlotMagic = 0;
  std::uint32_t PkgIndex = 0;
  std::uint32_t BlkOffset = 0;
  std::uint32_t BlkCount = 0;
};

struct ndbBlobHeader {
  std::uint32_t BlobMagic = 0;
  std::uint32_t PkgIndex = 0;
  std::uint32_t BlobCkSum = 0;
  std::uint32_t BlobLen = 0;
};

class RpmNDB : public RpmDBInterface {
 public:
  // How long Open keeps trying for the shared lock while another holder
  // has the file locked exclusively.
  static std::chrono::milliseconds LockWait;

  static Result<std::unique_ptr<RpmNDB>> Open(const std::string& path);
  // Releases the lock and closes the file.
  Error Close() override;
  EntryStreamPtr Read(const ContextPtr& ctx) override;
  const std::vector<ndbSlotEntry>& slots() const { return slots_; }

 private:
  void produce(const ContextPtr& ctx, EntrySender& out);
  dbFile file_;
  std::int64_t fileSize_ = 0;
  std::vector<ndbSlotEntry> slots_;
};

}  // namespace kestrix::rpmdb
