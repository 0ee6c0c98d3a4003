#pragma once
// libarchive is opened on first use, not when the program starts: only runs
// that read archives need it, and it brings eight more libraries (ICU and
// libxml2 among them) whose loading would cost every run. The archive_*
// functions the program calls are defined in archivelib.cpp, each forwarding
// to the opened library; a function the program starts to use must be added
// there too (the link fails until it is).
#include "internal/common/error.h"

namespace kestrix::archivelib {

// Opens libarchive, once per process. No error when it is usable; otherwise
// the same error on every call (and as archive_error_string's text).
Error LoadArchive();

}  // namespace kestrix::archivelib
