#pragma once
// Shared libraries opened on first use rather than when the program starts:
// each library linked at start-up costs every run (even --version) its
// loading and relocation, and many runs never call it. A user of this keeps
// its Library in a function-local static and defines, with the KX_FORWARD
// macros below, one function of the library's own name and signature per
// function the program calls, forwarding to the opened library.
#include <dlfcn.h>

#include <string>

#include "internal/common/error.h"
#include "internal/common/format.h"

namespace kestrix::dynlib {

struct Library {
  void* handle = nullptr;
  const char* soname = "";
  Error err;
  std::string text;  // err's message, kept for FailureText
};

// Opens soname; when it cannot be, err names the Debian package carrying it.
Library Open(const char* soname, const char* package);

// name's address in lib, or null. The first name lib lacks becomes its error;
// a library that did not open resolves nothing. Safe from any thread.
void* Symbol(Library& lib, const char* name);

// lib's error, read under the lock Symbol writes it under.
Error Failure(Library& lib);

// lib's error message, for C interfaces that report errors as text; stays
// valid for the process. Only for a library that failed (err set).
const char* FailureText(Library& lib);

// Looks name up in lib into out.
template <typename F>
bool Resolve(Library& lib, const char* name, F& out) {
  out = reinterpret_cast<F>(Symbol(lib, name));
  return out != nullptr;
}

// The library's function that ours (of the same name) stands for, looked up
// once; null when the library cannot be used.
template <auto Ours, Library& (*Lib)()>
decltype(Ours) Real(const char* name) {
  static const decltype(Ours) fn = [name] {
    decltype(Ours) f = nullptr;
    Resolve(Lib(), name, f);
    return f;
  }();
  return fn;
}

}  // namespace kestrix::dynlib

// A file of forwarders first defines KX_DYNLIB_FROM as the function that
// returns the dynlib::Library& its functions come from.
#define KX_REAL(name) ::kestrix::dynlib::Real<&::name, KX_DYNLIB_FROM>(#name)

// One function of ours per function of the library: calls it, or gives what
// the library gives on failure when it cannot be used.
#define KX_FORWARD(ret, name, failed, params, args) \
  ret name params {                                 \
    auto kx_fn = KX_REAL(name);                     \
    return kx_fn ? kx_fn args : failed;             \
  }
#define KX_FORWARD_VOID(name, params, args)     \
  void name params {                            \
    if (auto kx_fn = KX_REAL(name)) kx_fn args; \
  }
