#include "internal/dynlib/dynlib.h"

namespace kestrix::dynlib {

Library Open(const char* soname, const char* package) {
  Library lib;
  lib.soname = soname;
  lib.handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) {
    const char* why = ::dlerror();
    lib.err = Errorf("cannot load %s (Debian package %s): %s", soname, package, why ? why : "unknown error");
  }
  return lib;
}

}  // namespace kestrix::dynlib
