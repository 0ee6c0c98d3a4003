#pragma once
// libcurl is opened on first use, not when the program starts: most runs send
// no request, and loading libcurl with its tree of dependencies would cost
// every run (even --version) its load time. The curl_* functions the program
// calls are defined in curl_library.cpp; each forwards to the opened library.
// A function the program starts to use must be added there too (the link
// fails until it is).
#include "internal/common/error.h"

namespace wexby::transport::http {

// Opens libcurl and runs its global initialisation, once per process. No error
// when it is usable; otherwise the same error on every call.
kestrix::Error LoadCurl();

}  // namespace wexby::transport::http
