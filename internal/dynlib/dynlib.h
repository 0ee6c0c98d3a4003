#pragma once
// Shared libraries opened on first use rather than when the program starts:
// each library linked at start-up costs every run (even --version) its
// loading and relocation, and many runs never call it. A user of this keeps
// its own once-flag and table of functions and fills it from here.
#include <dlfcn.h>

#include "internal/common/error.h"
#include "internal/common/format.h"

namespace kestrix::dynlib {

struct Library {
  void* handle = nullptr;
  const char* soname = "";
  Error err;
};

// Opens soname; when it cannot be, err names the Debian package carrying it.
Library Open(const char* soname, const char* package);

// Looks name up in lib into out. The first name lib lacks becomes its error;
// a library that did not open resolves nothing.
template <typename F>
bool Resolve(Library& lib, const char* name, F& out) {
  out = lib.handle ? reinterpret_cast<F>(::dlsym(lib.handle, name)) : nullptr;
  if (out == nullptr && !lib.err) lib.err = Errorf("cannot use %s: it lacks %s", lib.soname, name);
  return out != nullptr;
}

}  // namespace kestrix::dynlib
