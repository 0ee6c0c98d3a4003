/*
 * Defines libcurl's own C functions by name, so code written against curl's header links here, and
 * passes the calls on to a library opened at run time. A call goes through api() to loaded(),
 * which the first time opens the library, fills a table of function pointers and runs the global
 * initialisation. The outcome, table or error, is kept for the life of the process and shared
 * between threads. After a failed open the wrappers answer with an error code, a null pointer or
 * no action, and LoadCurl() tells the reason.
 */
#include "wexby/transport/http/curl_library.h"

// Our definitions below must not be rewritten by curl's type-check macros.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>
#include <mutex>

#include "internal/common/format.h"
#include "internal/cryptolib/cryptolib.h"
#include "internal/dynlib/dynlib.h"

namespace wexby::transport::http {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

// The pointer types come from curl's header through decltype, so they follow its declarations.
// Adding a function takes a field here, a Resolve line in loaded() and a wrapper in the extern "C"
// block.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
};

// The pointers start out null. After a failure the table may be empty or partly filled, so it may
// be used only when err is empty, which api() checks.
struct Loaded {
  CurlApi api{};
  kestrix::Error err;
};

// The first caller does the work while callers on other threads wait in call_once. Returning with
// an error still counts as done, so a failed open is not tried again. The lambda reaches l without
// a capture because l is static.
const Loaded& loaded() {
  static Loaded l;
  static std::once_flag once;
  std::call_once(once, [] {
    // libcurl starts OpenSSL as it initialises; opened first, OpenSSL is
    // started our way, without the exit handler that tears it down under a
    // worker still running (see cryptolib). Without libcrypto, libcurl fails
    // to open all the same.
    (void)kestrix::cryptolib::LoadCrypto();
    // The second name is the Debian package that the error message suggests: "cannot load
    // libcurl.so.4 (Debian package libcurl4): ...".
    kestrix::dynlib::Library lib = kestrix::dynlib::Open(kSoname, "libcurl4");
    if (lib.err) {
      l.err = lib.err;
      return;
    }
    CurlApi& a = l.api;
    kestrix::dynlib::Resolve(lib, "curl_global_init", a.global_init);
    kestrix::dynlib::Resolve(lib, "curl_easy_init", a.easy_init);
    kestrix::dynlib::Resolve(lib, "curl_easy_cleanup", a.easy_cleanup);
    kestrix::dynlib::Resolve(lib, "curl_easy_reset", a.easy_reset);
    kestrix::dynlib::Resolve(lib, "curl_easy_setopt", a.easy_setopt);
    kestrix::dynlib::Resolve(lib, "curl_easy_perform", a.easy_perform);
    kestrix::dynlib::Resolve(lib, "curl_easy_pause", a.easy_pause);
    kestrix::dynlib::Resolve(lib, "curl_easy_strerror", a.easy_strerror);
    kestrix::dynlib::Resolve(lib, "curl_free", a.free);
    kestrix::dynlib::Resolve(lib, "curl_slist_append", a.slist_append);
    kestrix::dynlib::Resolve(lib, "curl_slist_free_all", a.slist_free_all);
    kestrix::dynlib::Resolve(lib, "curl_url", a.url);
    kestrix::dynlib::Resolve(lib, "curl_url_cleanup", a.url_cleanup);
    kestrix::dynlib::Resolve(lib, "curl_url_set", a.url_set);
    kestrix::dynlib::Resolve(lib, "curl_url_get", a.url_get);
    kestrix::dynlib::Resolve(lib, "curl_multi_init", a.multi_init);
    kestrix::dynlib::Resolve(lib, "curl_multi_cleanup", a.multi_cleanup);
    kestrix::dynlib::Resolve(lib, "curl_multi_add_handle", a.multi_add_handle);
    kestrix::dynlib::Resolve(lib, "curl_multi_remove_handle", a.multi_remove_handle);
    kestrix::dynlib::Resolve(lib, "curl_multi_perform", a.multi_perform);
    kestrix::dynlib::Resolve(lib, "curl_multi_poll", a.multi_poll);
    kestrix::dynlib::Resolve(lib, "curl_multi_info_read", a.multi_info_read);
    // The error is read again after the last Resolve, so an error from any lookup makes the whole
    // library unusable.
    l.err = lib.err;
    // This must go through the table. The curl_global_init defined below would enter loaded()
    // again and wait for the call_once that is still running here.
    if (!l.err && a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) l.err = kestrix::Errorf("cannot initialise %s", kSoname);
  });
  return l;
}

// The library's functions, or none when it cannot be used.
const CurlApi* api() {
  const Loaded& l = loaded();
  return l.err ? nullptr : &l.api;
}

}  // namespace

kestrix::Error LoadCurl() { return loaded().err; }

}  // namespace wexby::transport::http

using wexby::transport::http::api;

extern "C" {

// The library is initialised when it is opened; a later call only counts.
CURLcode curl_global_init(long flags) {
  // By this point loaded() has already initialised with CURL_GLOBAL_DEFAULT, so the flags given
  // here come too late to change the setup.
  auto* a = api();
  return a ? a->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  auto* a = api();
  return a ? a->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* h) {
  // api() runs before h is tested, so even a null handle opens the library if this is the first
  // curl call.
  if (auto* a = api(); a && h) a->easy_cleanup(h);
}

void curl_easy_reset(CURL* h) {
  if (auto* a = api(); a && h) a->easy_reset(h);
}

// curl reads the value by the option's type range; forward it the same way.
CURLcode curl_easy_setopt(CURL* h, CURLoption opt, ...) {
  auto* a = api();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, opt);
  CURLcode rc;
  // A variadic call carries no types, so the value must be read as the type the caller passed, and
  // a long option needs a real long. The ranges are 10000 wide and tested upwards: CURLOPT_TIMEOUT
  // (13) is read as long, CURLOPT_URL (10002) as a pointer, CURLOPT_WRITEFUNCTION (20011) as a
  // function pointer, CURLOPT_INFILESIZE_LARGE (30115) as curl_off_t.
  if (opt < CURLOPTTYPE_OBJECTPOINT) {
    rc = a->easy_setopt(h, opt, va_arg(ap, long));
  } else if (opt < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = a->easy_setopt(h, opt, va_arg(ap, void*));
  } else if (opt < CURLOPTTYPE_OFF_T) {
    rc = a->easy_setopt(h, opt, va_arg(ap, void (*)(void)));
  } else if (opt < CURLOPTTYPE_BLOB) {
    rc = a->easy_setopt(h, opt, va_arg(ap, curl_off_t));
  } else {
    rc = a->easy_setopt(h, opt, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* h) {
  auto* a = api();
  return a ? a->easy_perform(h) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_pause(CURL* h, int bitmask) {
  auto* a = api();
  return a ? a->easy_pause(h, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  auto* a = api();
  return a ? a->easy_strerror(code) : "libcurl is not available";
}

void curl_free(void* p) {
  // Strings from curl_url_get come back through here, so that the library that allocated them also
  // frees them.
  if (auto* a = api(); a && p) a->free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* s) {
  auto* a = api();
  // A null result leaves the old list untouched and still owned by the caller, who must keep its
  // pointer until the append has succeeded.
  return a ? a->slist_append(list, s) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (auto* a = api(); a && list) a->slist_free_all(list);
}

CURLU* curl_url(void) {
  auto* a = api();
  return a ? a->url() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
  if (auto* a = api(); a && u) a->url_cleanup(u);
}

CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
  auto* a = api();
  return a ? a->url_set(u, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* u, CURLUPart what, char** part, unsigned int flags) {
  auto* a = api();
  return a ? a->url_get(u, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLM* curl_multi_init(void) {
  auto* a = api();
  return a ? a->multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* m) {
  auto* a = api();
  return a ? a->multi_cleanup(m) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  auto* a = api();
  return a ? a->multi_add_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  auto* a = api();
  return a ? a->multi_remove_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  auto* a = api();
  return a ? a->multi_perform(m, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* m, struct curl_waitfd extra[], unsigned int n, int timeoutMs, int* ret) {
  auto* a = api();
  // Without the library this returns at once, neither waiting nor writing ret, so a polling loop
  // has to stop on the code.
  return a ? a->multi_poll(m, extra, n, timeoutMs, ret) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  auto* a = api();
  return a ? a->multi_info_read(m, left) : nullptr;
}

}  // extern "C"
