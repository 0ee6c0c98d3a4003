/*
 * Names a file's content type from its first bytes. getMimeType opens the path, makes sure it is a
 * regular file, reads up to kDetectBytes and hands them to DetectContentType, which tries fixed
 * signatures first, then a tar header, then falls back to text or binary. Data that starts like a
 * zip goes on to ZipSubtype, which picks a narrower type from the entry names that ScanZipHead
 * gathers. Since a view may end in the middle of an entry, the parsers check each length against
 * its size before reading.
 */
#include "internal/artifacts/directory/archive/mimetype.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "internal/common/format.h"
#include "internal/common/fs.h"

namespace kestrix::artifacts::directory::archive {

namespace {

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Reads a little-endian value; the caller must make sure that off + 1 lies inside d. Each byte
// goes through uint8_t first, because a negative char would otherwise spread its sign bits over
// the result. Bytes 34 12 give 0x1234.
std::uint32_t Le16(std::string_view d, std::size_t off) {
  return static_cast<std::uint8_t>(d[off]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[off + 1])) << 8;
}
std::uint32_t Le32(std::string_view d, std::size_t off) { return Le16(d, off) | Le16(d, off + 2) << 16; }

constexpr std::string_view kLocalHeader("PK\x03\x04", 4);

// The entry names of the zip local headers found in the leading bytes, with
// the stored content of an uncompressed "mimetype" entry when it is first.
struct ZipHead {
  std::vector<std::string> names;
  std::string mimetypeEntry;
};

// Walks from one local header to the next and stops where the signature or the 30 fixed header
// bytes no longer fit. An entry "mimetype" at 0 with no extra field and 20 stored bytes has its
// name at 30 and its data at 38, so the next header is expected at 58.
ZipHead ScanZipHead(std::string_view d) {
  ZipHead head;
  std::size_t pos = 0;
  while (pos + 30 <= d.size() && d.substr(pos, 4) == kLocalHeader) {
    std::uint32_t flags = Le16(d, pos + 6);
    std::uint32_t method = Le16(d, pos + 8);
    std::uint32_t csize = Le32(d, pos + 18);
    std::uint32_t nameLen = Le16(d, pos + 26);
    std::uint32_t extraLen = Le16(d, pos + 28);
    std::size_t nameAt = pos + 30;
    // A name cut off by the end of the window is dropped rather than kept in part, so later
    // comparisons see whole names only.
    if (nameAt + nameLen > d.size()) break;
    std::string name(d.substr(nameAt, nameLen));
    std::size_t dataAt = nameAt + nameLen + extraLen;
    // The content is used only if the entry comes first, is stored uncompressed, has its size in
    // the header (flag bit 3 clear) and lies wholly inside the window.
    if (head.names.empty() && name == "mimetype" && method == 0 && (flags & 8) == 0 && dataAt + csize <= d.size()) {
      head.mimetypeEntry = std::string(d.substr(dataAt, csize));
    }
    head.names.push_back(std::move(name));
    // An entry of size zero also takes the search below; it starts at dataAt, so it finds a header
    // that follows at once.
    if ((flags & 8) == 0 && csize > 0) {
      pos = dataAt + csize;
    } else {
      // Sizes follow the data: look for the next header instead.
      auto next = d.find(kLocalHeader, dataAt);
      if (next == std::string_view::npos) break;
      pos = next;
    }
  }
  return head;
}

// Guards text that comes out of the archive and would be returned as the type: it must be 1 to 128
// characters long, contain a slash and hold no spaces or control characters.
bool PlausibleMimeText(std::string_view s) {
  if (s.empty() || s.size() > 128 || s.find('/') == std::string_view::npos) return false;
  for (char c : s) {
    // Bytes above 0x7F fail on either kind of platform: as signed chars they are below the space,
    // as unsigned ones above the tilde.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// A declared mimetype wins; after that the first telling name in archive order decides. An archive
// that starts with an end record or a spanning marker yields no names and so stays
// "application/zip".
std::string ZipSubtype(std::string_view d) {
  ZipHead head = ScanZipHead(d);
  if (PlausibleMimeText(head.mimetypeEntry)) return head.mimetypeEntry;  // OpenDocument, EPUB
  for (const auto& n : head.names) {
    // A bare "META-INF/" counts only as the first entry. The address comparison tests that
    // position, so n must remain a reference into head.names.
    if (n == "META-INF/MANIFEST.MF" || (n == "META-INF/" && &n == &head.names.front())) return "application/java-archive";
    if (n == "AndroidManifest.xml" || n == "classes.dex") return "application/vnd.android.package-archive";
    if (HasPrefix(n, "word/")) return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    if (HasPrefix(n, "xl/")) return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    if (HasPrefix(n, "ppt/")) return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  }
  return "application/zip";
}

// Takes leading spaces, at least one octal digit, then only spaces or NULs. "0000644" followed by
// a NUL gives 6*64 + 4*8 + 4 = 420; a field without digits, or with other trailing characters,
// gives nullopt.
std::optional<std::uint64_t> ParseOctal(std::string_view f) {
  std::size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  std::uint64_t v = 0;
  bool any = false;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    v = v * 8 + static_cast<std::uint64_t>(f[i] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  for (; i < f.size(); ++i) {
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  }
  return v;
}

// A tar header block: the ustar magic, or an old-style header whose checksum holds.
bool IsTar(std::string_view d) {
  if (d.size() < 512) return false;
  std::string_view magic = d.substr(257, 6);
  // The length is spelled out so that the NUL belongs to the magic; the other form has a space
  // there.
  if (magic == std::string_view("ustar\0", 6) || magic == "ustar ") return true;
  if (d[0] == '\0') return false;
  auto stored = ParseOctal(d.substr(148, 8));
  if (!stored) return false;
  std::uint64_t unsignedSum = 0;
  std::int64_t signedSum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    // The checksum field counts as eight spaces, adding 8 * 32 = 256, since the sum is defined
    // without knowing its own digits.
    char c = (i >= 148 && i < 156) ? ' ' : d[i];
    unsignedSum += static_cast<std::uint8_t>(c);
    // Some old tar writers summed signed chars, so both sums are kept. A byte 0xE9 adds 233 to one
    // and takes 23 from the other.
    signedSum += static_cast<signed char>(c);
  }
  return *stored == unsignedSum || static_cast<std::int64_t>(*stored) == signedSum;
}

}  // namespace

// Signatures at offset 0 come before the tar test, which needs 512 bytes, and the text test comes
// last. Empty data matches no signature and holds no NUL, so it is "text/plain".
std::string DetectContentType(std::string_view d) {
  if (HasPrefix(d, kLocalHeader) || HasPrefix(d, std::string_view("PK\x05\x06", 4)) ||
      HasPrefix(d, std::string_view("PK\x07\x08", 4))) {
    return ZipSubtype(d);
  }
  if (HasPrefix(d, "\x1f\x8b")) return "application/gzip";
  if (HasPrefix(d, "\x28\xb5\x2f\xfd")) return "application/zstd";
  if (HasPrefix(d, "BZh")) return "application/x-bzip2";
  // Not unpacked, but named, so that a refusal says what the file is.
  if (HasPrefix(d, std::string_view("\xfd" "7zXZ\0", 6))) return "application/x-xz";
  if (HasPrefix(d, "7z\xbc\xaf\x27\x1c")) return "application/x-7z-compressed";
  if (HasPrefix(d, "Rar!\x1a\x07")) return "application/x-rar-compressed";
  if (HasPrefix(d, "\x04\x22\x4d\x18")) return "application/x-lz4";
  if (IsTar(d)) return "application/x-tar";
  if (d.find('\0') == std::string_view::npos) return "text/plain";
  return "application/octet-stream";
}

std::string FileKindWords(FileMode m) {
  if ((m & ModeType) == 0) return "a regular file";
  if (m & ModeDir) return "a directory";
  if (m & ModeSymlink) return "a symbolic link";
  if (m & ModeNamedPipe) return "a named pipe";
  if (m & ModeSocket) return "a socket";
  // Tested before ModeDevice, so a mode that carries both bits reads as a character device.
  if (m & ModeCharDevice) return "a character device";
  if (m & ModeDevice) return "a block device";
  return "a special file";
}

Result<std::string> getMimeType(const std::string& path) {
  int fd;
  // Without blocking: a named pipe put where a file was looked at must not
  // hang the run; what is not a regular file is refused once opened.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st {};
  // The check uses the open descriptor, so it describes the very file that is read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    int e = errno;
    ::close(fd);
    return PathError("stat", path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Errorf("%s is not a regular file: it is %s", path, FileKindWords(FileModeFromStat(st.st_mode)));
  }
  std::string buf(kDetectBytes, '\0');
  std::size_t got = 0;
  // read may return fewer bytes than asked, so the loop goes on until the buffer is full or the
  // file ends.
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return PathError("read", path, e);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Without this cut, a 10-byte text file would keep 8182 NUL bytes of padding and be reported as
  // binary.
  buf.resize(got);
  return DetectContentType(buf);
}

}  // namespace kestrix::artifacts::directory::archive
