/*
 * Hands out two shared end-of-file errors, each built once, on first use.
 */
#include "internal/rpmdb/bytes.h"

namespace kestrix::rpmdb {

const Error& ErrEOF() {
  static const Error e = Error::New("EOF");
  return e;
}

const Error& ErrUnexpectedEOF() {
  static const Error e = Error::New("unexpected EOF");
  return e;
}

}  // namespace kestrix::rpmdb
