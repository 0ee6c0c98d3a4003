/*
 * Makes version-4 UUID texts by reading 16 bytes from a source, forcing the version and variant
 * bits and writing lower-case hex.
 */
#include "wexby/rand/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace wexby::rand {

io::ReadResult CryptoReader::Read(char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = getrandom(p + got, n - got, 0);
    if (k < 0) {
      // A signal may interrupt the call before it delivers bytes; trying again loses nothing.
      if (errno == EINTR) continue;
      return {got, kestrix::Error::New(std::string("getrandom: ") + std::strerror(errno))};
    }
    got += static_cast<size_t>(k);
  }
  return {got, kestrix::Error()};
}

// Hands out the static pointer by reference, so assigning to it changes the source for later
// callers, while a UUID already built keeps its own pointer.
io::ReaderPtr& Reader() {
  static io::ReaderPtr r = std::make_shared<CryptoReader>();
  return r;
}

kestrix::Result<std::string> ReadFull(io::Reader& r, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    auto res = r.Read(out.data() + got, n - got);
    got += res.n;
    // Checked before the error, so a read that completes the count succeeds even if it also
    // reports an error.
    if (got >= n) break;
    if (res.err) {
      if (res.err == io::EOF_()) return kestrix::Error::New(got == 0 ? "EOF" : "unexpected EOF");
      return res.err;
    }
  }
  return out;
}

// Needs at least 16 bytes. The masks keep the low bits: 0xff becomes 0x4f in byte 6 and 0xbf in
// byte 8.
std::string FormatUUIDv4(std::string b) {
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    unsigned char c = static_cast<unsigned char>(b[i]);
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

kestrix::Result<std::string> UUID::GetUUID() const {
  ASSIGN_OR_RETURN(auto b, ReadFull(*src_, 16));
  return FormatUUIDv4(b);
}

}  // namespace wexby::rand
