#pragma once
// Removing a large unpacked tree fast. Every entry is removed relative to
// its directory's descriptor (no path strings, no stat where the directory
// entry names the type), and several threads remove at once: on a file
// system that discards freed blocks, each unlink of a written file waits for
// the disk, and those waits overlap.
#include <string>

#include "internal/common/error.h"

namespace kestrix::stagingdir {

// Removes path and everything below it, without following links. A missing
// path is no error. threads 0 picks a default. An entry that cannot be
// removed gives an error naming it; whatever else can be removed still is.
Error RemoveTree(const std::string& path, unsigned threads = 0);

}  // namespace kestrix::stagingdir
