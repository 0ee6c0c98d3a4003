#pragma once
// libcrypto is opened on first use, not when the program starts: its loading
// and relocation cost every run a few milliseconds (even --version), and most
// of a run needs none of it; the self-hash uses the copy of its SHA-256
// linked into the program (linkedsha256.h), so an empty scan never opens it. The
// OpenSSL functions the program calls are defined in cryptolib.cpp, each
// forwarding to the opened library; a function the program starts to use
// must be added there too (the link fails until it is). libcurl, opened
// later, finds the same libcrypto.so.3 loaded: one OpenSSL per process.
#include "internal/common/error.h"

namespace kestrix::cryptolib {

// Opens libcrypto, once per process. No error when it is usable; otherwise
// the same error on every call (and as ERR_error_string_n's text).
Error LoadCrypto();

}  // namespace kestrix::cryptolib
