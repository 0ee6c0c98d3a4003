/*
 * Opens shared libraries at run time and resolves names in them, keeping the first failure inside
 * the Library; once Open has returned, err and text are used under one shared mutex.
 */
#include "internal/dynlib/dynlib.h"

#include <mutex>

namespace kestrix::dynlib {
namespace {

// Guards every Library's err: functions are first looked up from any thread.
std::mutex& errMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

Library Open(const char* soname, const char* package) {
  Library lib;
  lib.soname = soname;
  lib.handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) {
    // Read once into a variable, because dlerror clears its message when called.
    const char* why = ::dlerror();
    lib.err = Errorf("cannot load %s (Debian package %s): %s", soname, package, why ? why : "unknown error");
  }
  return lib;
}

void* Symbol(Library& lib, const char* name) {
  void* sym = lib.handle ? ::dlsym(lib.handle, name) : nullptr;
  if (sym == nullptr) {
    std::lock_guard<std::mutex> lock(errMu());
    if (!lib.err) lib.err = Errorf("cannot use %s: it lacks %s", lib.soname, name);
  }
  return sym;
}

Error Failure(Library& lib) {
  std::lock_guard<std::mutex> lock(errMu());
  return lib.err;
}

const char* FailureText(Library& lib) {
  std::lock_guard<std::mutex> lock(errMu());
  // Filled once, so pointers handed out earlier stay good.
  if (lib.text.empty()) lib.text = lib.err.Message();
  return lib.text.c_str();
}

}  // namespace kestrix::dynlib
