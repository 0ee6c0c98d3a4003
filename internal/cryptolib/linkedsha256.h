#pragma once
// OpenSSL's SHA-256 linked into the program from Debian's static libcrypto.a
// (its SHA-NI/AVX2 block functions and the CPU probe that picks one), under
// names of our own beside the forwarders. The self-hash runs at the start
// of every scan; opening libcrypto.so.3 for it cost more than the hashing
// (mapping and relocating 4.5 MB, about 130 page faults), and a scan that
// needs nothing else from OpenSSL now never opens it.
#include <openssl/sha.h>

#include <cstddef>
#include <string>

namespace kestrix::cryptolib {

class LinkedSHA256 {
 public:
  // Picks the code for this CPU (SHA-NI, AVX2, ...; OPENSSL_ia32cap in the
  // environment can narrow it), once per process. The program's
  // initialisers do it, after the libraries' own; a thread that hashes
  // before then needs it done by whoever starts that thread.
  static void SetUpCPU();

  LinkedSHA256();
  void Update(const void* data, std::size_t n);
  // The 32 bytes of the digest; the object is spent.
  std::string Sum();

 private:
  SHA256_CTX ctx_;
};

}  // namespace kestrix::cryptolib
