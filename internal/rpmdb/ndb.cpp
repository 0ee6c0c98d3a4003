/*
 * Opens an NDB file under a shared lock, loads its slot table and then streams the header blob of
 * each used slot. Open fills slots_ and fileSize_, which produce needs to find the blobs and to
 * bound its reads. Damage to a slot or blob is sent as an entry of its own and the walk goes on,
 * while a cancelled context or a sender that returns false ends it. The lock stays held until
 * Close, so table and blobs are read under the same lock.
 */
#include "internal/rpmdb/ndb.h"

#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/rpmdb/bytes.h"
#include "internal/rpmdb/headerblob.h"

namespace kestrix::rpmdb {

namespace {

// The magic words as little-endian numbers of their ASCII bytes.
constexpr std::uint32_t magic(const char (&s)[5]) {
  // Each char goes through uint8_t first, so that a negative char cannot spread its sign into the
  // higher bytes. "Slot" becomes 0x746f6c53.
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}
constexpr std::uint32_t kHeaderMagic = magic("RpmP");
constexpr std::uint32_t kSlotMagic = magic("Slot");
constexpr std::uint32_t kBlobMagic = magic("BlbS");
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kSlotSize = 16;
constexpr std::size_t kBlobHeaderSize = 16;

// A shared lock, retried for a bounded time while an exclusive holder has it.
Error lockShared(const dbFile& f) {
  auto until = std::chrono::steady_clock::now() + RpmNDB::LockWait;
  for (;;) {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; a blocking call could outlast the
    // deadline. The deadline is looked at after the attempt, so even a LockWait of zero tries
    // once.
    if (::flock(f.fd(), LOCK_SH | LOCK_NB) == 0) return {};
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) return PathError("flock", f.path(), err);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::chrono::milliseconds RpmNDB::LockWait{10000};

const Error& ErrInvalidNDB() {
  static const Error e = Error::New("invalid or unsupported NDB format");
  return e;
}

Result<std::unique_ptr<RpmNDB>> RpmNDB::Open(const std::string& path) {
  ASSIGN_OR_RETURN(auto f, dbFile::Open(path));
  RETURN_IF_ERROR(lockShared(f));
  unsigned char hb[kHeaderSize];
  RETURN_IF_ERROR(ReadFullAt(f, reinterpret_cast<char*>(hb), kHeaderSize, 0)) << "failed to read metadata";
  ndbHeader h{le32(hb), le32(hb + 4), le32(hb + 8), le32(hb + 12)};
  // Zero pages must be refused before the slot count is computed, since 0 * 256 - 2 would wrap to
  // a huge number.
  if (h.HeaderMagic != kHeaderMagic || h.NDBVersion != 0 || h.SlotNPages == 0) return ErrInvalidNDB();
  if (h.SlotNPages > kNDBSlotPageLimit) return Errorf("slot page limit exceeded: %x", h.SlotNPages);

  // The 32-byte header takes the room of the first two slots. One page thus holds 256 - 2 = 254
  // slots, and 32 + 254 * 16 ends exactly at byte 4096.
  std::size_t count = std::size_t{h.SlotNPages} * kNDBSlotEntriesPerPage - 2;
  std::string raw(count * kSlotSize, '\0');
  RETURN_IF_ERROR(ReadFullAt(f, raw.data(), raw.size(), kHeaderSize)) << "failed to read NDB slot pages";
  auto db = std::make_unique<RpmNDB>();
  db->slots_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = bytesOf(raw) + i * kSlotSize;
    db->slots_.push_back({le32(p), le32(p + 4), le32(p + 8), le32(p + 12)});
  }
  db->file_ = std::move(f);
  // Asked of file_, as f has been moved from. produce checks blob positions against this value.
  db->fileSize_ = db->file_.Size();
  return db;
}

Error RpmNDB::Close() {
  // Unlocking explicitly matters because a flock lock belongs to the open file description and
  // would survive this close if a duplicate descriptor existed.
  if (file_.fd() >= 0) (void)::flock(file_.fd(), LOCK_UN);
  return file_.Close();
}

// A slot that cannot be read costs the package it would name; a run of them
// (a slot table overwritten) is one entry.
void RpmNDB::produce(const ContextPtr& ctx, EntrySender& out) {
  std::size_t badFrom = 0, badCount = 0;  // the run of unreadable slots, 1-based
  // Reports the pending run, if there is one, and returns false when the receiver wants no more.
  // Bad slots 5, 6 and 7 give "slots 5 to 7" with the magic of slot 5.
  auto flushBad = [&]() -> bool {
    if (badCount == 0) return true;
    std::string place = badCount == 1 ? Sprintf("slot %d", badFrom) : Sprintf("slots %d to %d", badFrom, badFrom + badCount - 1);
    std::uint32_t magic = slots_[badFrom - 1].SlotMagic;
    badCount = 0;
    return out.SendDamagedPlace(place, Errorf("bad slot Magic: %x", magic));
  };
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const auto& slot = slots_[i];
    if (Error e = contextError(ctx)) {
      out.SendError(e);
      return;
    }
    if (slot.SlotMagic != kSlotMagic) {
      if (badCount++ == 0) badFrom = i + 1;
      continue;
    }
    // Any slot with the right magic ends the run, even an unused one, so damage is reported before
    // the packages that follow it.
    if (!flushBad()) return;
    if (slot.PkgIndex == 0) continue;
    // A slot whose blob is damaged costs only that package.
    auto damaged = [&](Error err) { return out.SendDamaged(slot.PkgIndex, std::move(err)); };
    // BlkOffset counts 16-byte blocks. It is widened before multiplying, because 0x10000000 * 16
    // would wrap to 0 in 32 bits.
    std::int64_t at = std::int64_t{slot.BlkOffset} * 16;
    if (at + std::int64_t{kBlobHeaderSize} > fileSize_) {
      if (!damaged(Errorf("NDB blob for pkg %d starts past the end of the file", slot.PkgIndex))) return;
      continue;
    }
    unsigned char bh[kBlobHeaderSize];
    if (Error e = ReadFullAt(file_, reinterpret_cast<char*>(bh), kBlobHeaderSize, at)) {
      if (!damaged(e)) return;
      continue;
    }
    ndbBlobHeader blob{le32(bh), le32(bh + 4), le32(bh + 8), le32(bh + 12)};
    if (blob.BlobMagic != kBlobMagic) {
      if (!damaged(Errorf("unexpected NDB blob Magic for pkg %d: %x", slot.PkgIndex, blob.BlobMagic))) return;
      continue;
    }
    // The blob repeats its package number. A mismatch means the slot leads to another package's
    // blob, which must not be sent under this number.
    if (blob.PkgIndex != slot.PkgIndex) {
      if (!damaged(Errorf("failed to find NDB blob for pkg %d", slot.PkgIndex))) return;
      continue;
    }
    // Neither a blob that cannot be a header nor one past the file's end is
    // given room.
    std::int64_t start = at + std::int64_t{kBlobHeaderSize};
    if (std::int64_t{blob.BlobLen} >= kHeaderMaxBytes || start + std::int64_t{blob.BlobLen} > fileSize_) {
      if (!damaged(Errorf("NDB blob for pkg %d of %d bytes does not fit the file", slot.PkgIndex, blob.BlobLen))) {
        return;
      }
      continue;
    }
    std::string value(blob.BlobLen, '\0');
    if (Error e = ReadFullAt(file_, value.data(), value.size(), start)) {
      if (!damaged(e)) return;
      continue;
    }
    if (!out.SendBlob(slot.PkgIndex, std::move(value))) return;
  }
  (void)flushBad();
}

EntryStreamPtr RpmNDB::Read(const ContextPtr& ctx) {
  // The lambda holds this, so the RpmNDB must stay alive and open while the producer runs; ctx is
  // copied.
  return StartProducer([this, ctx](EntrySender& out) { produce(ctx, out); });
}

}  // namespace kestrix::rpmdb
