#include "internal/artifacts/directory/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/logger/logger.h"
#include "internal/stagingdir/leftovers.h"
#include "internal/strutils/filepath.h"
#include "internal/termination/termination.h"

namespace kestrix::artifacts::directory::archive {

namespace {

enum class Kind { Zip, Tar, TarGz, TarZstd, TarBzip2 };

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

Error ArchiveError(struct archive* a) {
  const char* msg = archive_error_string(a);
  return Error::New(msg != nullptr ? msg : "archive read failed");
}

// mkdir -p with mode 0777 before the file-creation mask.
Error MakeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return PathError("mkdir", path, ec.value());
  return {};
}

// Writes the current entry's data to path (created fresh, never through a
// link) with the entry's permission bits. The file is left sparse where the
// entry has holes.
// The bytes written so far against the bound of the whole unpack.
struct Budget {
  std::int64_t limit = 0;
  std::int64_t written = 0;
};

Error errBound(const Budget& b) {
  return Errorf("unpacking stopped: the unpacked data passed %d bytes, the bound for this archive", b.limit);
}

Error writeEntryToFile(const Context& ctx, struct archive* a, const std::string& path, struct archive_entry* e,
                       const UnpackOptions& opts, Budget& budget) {
  if (Error err = MakeDirs(strutils::Dir(path))) logger::Error(err.Message());
  // A file left by an earlier entry of the same name is replaced, whatever its mode.
  ::unlink(path.c_str());
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);

  std::int64_t end = 0;
  Error err;
  for (;;) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // A big entry can take long: the context is checked per block.
    if ((err = ctx.Err())) break;
    int rc = archive_read_data_block(a, &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    // A warning here is damage ("ZIP bad CRC"): what was read is not the
    // entry's content.
    if (rc != ARCHIVE_OK) {
      err = ArchiveError(a);
      break;
    }
    if (opts.MaxFileSizeBytes > 0 && offset + static_cast<std::int64_t>(size) > opts.MaxFileSizeBytes) {
      // Size not announced ahead: stop once the data outgrows the limit.
      ::close(fd);
      ::unlink(path.c_str());
      logger::Warnf("Skipping large file %q - size: %d bytes (max: %d bytes)", path,
                    static_cast<std::int64_t>(offset + size), opts.MaxFileSizeBytes);
      return {};
    }
    // Holes of a sparse entry are not data: only the blocks read count.
    budget.written += static_cast<std::int64_t>(size);
    if (budget.limit > 0 && budget.written > budget.limit) {
      err = errBound(budget);
      break;
    }
    const char* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < size) {
      ssize_t w = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = PathError("write", path, errno);
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    if (err) break;
    end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(size));
  }
  if (!err) {
    std::int64_t want = archive_entry_size_is_set(e) ? archive_entry_size(e) : end;
    if (want > end && ::ftruncate(fd, static_cast<off_t>(want)) != 0) err = PathError("truncate", path, errno);
  }
  if (!err && ::fchmod(fd, archive_entry_perm(e) & 0777) != 0) err = PathError("chmod", path, errno);
  if (::close(fd) != 0 && !err) err = PathError("close", path, errno);
  return err;
}

Error processEntry(const Context& ctx, struct archive* a, struct archive_entry* e, Kind kind, const std::string& dest,
                   const UnpackOptions& opts, Budget& budget) {
  const char* raw = archive_entry_pathname(e);
  if (raw == nullptr) raw = archive_entry_pathname_utf8(e);
  if (raw == nullptr) return {};
  auto [target, ok] = strutils::SafePath(dest, raw);
  if (!ok) return {};
  if (archive_entry_hardlink(e) != nullptr) return {};
  auto type = archive_entry_filetype(e);
  if (type == AE_IFDIR) return MakeDirs(target);
  if (type != AE_IFREG) return {};
  if (kind == Kind::Zip && target.find("__MACOSX") != std::string::npos) {
    logger::Debug("skipping macOS metadata file: ", target);
    return {};
  }
  if (opts.MaxFileSizeBytes > 0 && archive_entry_size_is_set(e) && archive_entry_size(e) > opts.MaxFileSizeBytes) {
    logger::Warnf("Skipping large file %q - size: %d bytes (max: %d bytes)", target,
                  static_cast<std::int64_t>(archive_entry_size(e)), opts.MaxFileSizeBytes);
    return {};
  }
  return writeEntryToFile(ctx, a, target, e, opts, budget);
}

// A zip holding only its end record (and perhaps a comment): libarchive
// does not recognise it, yet it is an archive with no entries, like an
// empty tar.
bool isEmptyZip(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return false;
  // The end record is 22 bytes and a comment of at most 65535 follows it.
  const std::int64_t tail = std::min<std::int64_t>(st.st_size, 22 + 65535);
  std::string buf(static_cast<std::size_t>(tail), '\0');
  auto got = ReadFullAt(fd, buf.data(), buf.size(), st.st_size - tail, "");
  if (!got.ok() || *got != buf.size()) return false;
  for (std::size_t i = buf.size() - 22 + 1; i-- > 0;) {
    if (buf.compare(i, 4, "PK\x05\x06") != 0) continue;
    auto u16 = [&](std::size_t at) {
      return static_cast<unsigned>(static_cast<unsigned char>(buf[at])) |
             (static_cast<unsigned>(static_cast<unsigned char>(buf[at + 1])) << 8);
    };
    const std::size_t commentLen = u16(i + 20);
    return i + 22 + commentLen == buf.size() && u16(i + 8) == 0 && u16(i + 10) == 0;
  }
  return false;
}

// A fresh directory, mode 0700, below the temporary directory, named after
// the archive; registered for removal as it is made.
Result<std::string> makeDestination(const Context& ctx, const std::string& archivePath) {
  return termination::CreateDir(ctx, [&]() -> Result<std::string> {
    // Named as this process's, so that a later run can remove it should
    // this one be killed before its clean-up.
    std::string pattern = strutils::Join(tempDir(), stagingdir::TempEntryName(strutils::Base(archivePath) + "-XXXXXX"));
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return PathError("mkdtemp", pattern, errno);
    return std::string(buf.data());
  });
}

// A reader's or the file system's failure, naming the archive and where in
// it the failure came; the run's own stop passes unchanged.
Error unpackFailure(const Context& ctx, const std::string& path, const std::string& where, const Error& cause) {
  if (Error stop = ctx.Err(); stop && (cause == stop || cause.Is(stop))) return cause;
  if (where.empty()) return Errorf("failed to unpack archive %s: %w", path, cause);
  return Errorf("failed to unpack archive %s %s: %w", path, where, cause);
}

Result<std::string> unpackWith(const Context& ctx, Kind kind, const std::string& path, const UnpackOptions& opts) {
  RETURN_IF_ERROR(ctx.Err());
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Error err = PathError("open", path, errno);
    if (kind == Kind::TarZstd) return Errorf("failed to open a zstd-compressed archive: %w", err);
    return err;
  }

  ArchivePtr a(archive_read_new());
  switch (kind) {
    case Kind::Zip: archive_read_support_format_zip_seekable(a.get()); break;
    case Kind::Tar: archive_read_support_format_tar(a.get()); break;
    case Kind::TarGz:
      archive_read_support_filter_gzip(a.get());
      archive_read_support_format_tar(a.get());
      break;
    case Kind::TarZstd:
      archive_read_support_filter_zstd(a.get());
      archive_read_support_format_tar(a.get());
      break;
    case Kind::TarBzip2:
      archive_read_support_filter_bzip2(a.get());
      archive_read_support_format_tar(a.get());
      break;
  }
  // libarchive does not own fd: it is closed below on every way out.
  std::unique_ptr<int, void (*)(int*)> fdGuard(&fd, [](int* p) { ::close(*p); });
  if (archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK) {
    if (kind == Kind::Zip && isEmptyZip(fd)) return makeDestination(ctx, path);
    return unpackFailure(ctx, path, "", ArchiveError(a.get()));
  }

  Budget budget;
  budget.limit = opts.MaxTotalBytes;
  if (budget.limit <= 0) {
    struct stat st {};
    struct statvfs vfs {};
    const std::int64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    const std::int64_t free = ::statvfs(tempDir().c_str(), &vfs) == 0
                                  ? static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize)
                                  : -1;
    budget.limit = UnpackBound(size, free);
  }

  ASSIGN_OR_RETURN(auto dest, makeDestination(ctx, path));
  Error err;
  std::string last;  // the name of the entry read last
  for (bool first = true;; first = false) {
    if ((err = ctx.Err())) break;
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      if (first && kind == Kind::Zip && isEmptyZip(fd)) break;
      err = unpackFailure(ctx, path, last.empty() ? "" : Sprintf("after entry %q", last), ArchiveError(a.get()));
      break;
    }
    const char* name = archive_entry_pathname(e);
    if (name == nullptr) name = archive_entry_pathname_utf8(e);
    last = name != nullptr ? name : "";
    if ((err = processEntry(ctx, a.get(), e, kind, dest, opts, budget))) {
      err = unpackFailure(ctx, path, Sprintf("at entry %q", last), err);
      break;
    }
  }
  if (err) {
    // Through the run's list: the signal watcher may be removing it too.
    termination::Remove(ctx, dest);
    return err;
  }
  return dest;
}

}  // namespace

std::int64_t UnpackBound(std::int64_t archiveSize, std::int64_t freeBytes) {
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  constexpr std::int64_t kMargin = std::int64_t{64} << 20;
  std::int64_t bound = std::max(kGiB, archiveSize > INT64_MAX / 100 ? INT64_MAX : archiveSize * 100);
  if (freeBytes >= 0) bound = std::min(bound, std::max<std::int64_t>(freeBytes - kMargin, 1));
  return bound;
}

std::string tempDir() { return stagingdir::TempDir(); }

Result<std::string> unpackZip(const Context& ctx, const std::string& path, const UnpackOptions& opts) {
  return unpackWith(ctx, Kind::Zip, path, opts);
}
Result<std::string> unpackTar(const Context& ctx, const std::string& path, const UnpackOptions& opts) {
  return unpackWith(ctx, Kind::Tar, path, opts);
}
Result<std::string> unpackTarGZ(const Context& ctx, const std::string& path, const UnpackOptions& opts) {
  return unpackWith(ctx, Kind::TarGz, path, opts);
}
Result<std::string> unpackTarZstd(const Context& ctx, const std::string& path, const UnpackOptions& opts) {
  return unpackWith(ctx, Kind::TarZstd, path, opts);
}
Result<std::string> unpackBzip2(const Context& ctx, const std::string& path, const UnpackOptions& opts) {
  return unpackWith(ctx, Kind::TarBzip2, path, opts);
}

const std::map<std::string, Unpacker>& unpackers() {
  static const std::map<std::string, Unpacker> table{
      {"application/zip", unpackZip},       {"application/x-tar", unpackTar},
      {"application/gzip", unpackTarGZ},    {"application/zstd", unpackTarZstd},
      {"application/x-bzip2", unpackBzip2},
  };
  return table;
}

bool isArchive(const std::string& path) {
  auto info = Stat(path);
  if (!info.ok()) {
    logger::Debug(info.error().Message());
    return false;
  }
  if (info->IsDir() || !info->IsRegular()) return false;
  auto mime = getMimeType(path);
  if (!mime.ok()) {
    logger::Error(mime.error().Message());
    return false;
  }
  return unpackers().count(*mime) != 0;
}

Result<std::string> unpackArchive(const Context& ctx, const std::string& path, const UnpackOptions& opts) {
  logger::Info("unpacking archive file: ", path);
  auto mime = getMimeType(path);
  std::string type = mime.ok() ? *mime : std::string();
  if (type.empty()) return Errorf("failed to get mime type for %s", path);
  auto it = unpackers().find(type);
  if (it == unpackers().end()) return Errorf("unsupported mime type: %s", type);
  return it->second(ctx, path, opts);
}

}  // namespace kestrix::artifacts::directory::archive
