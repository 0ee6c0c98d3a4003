#pragma once
// A private local copy of a target file, for readers that need a real file.
#include <functional>
#include <string>

#include "internal/artifacts/artifact.h"

namespace kestrix::analyzers::packageCollectors::os {

// Copies path out of fsys into a fresh owner-only temporary file, calls fn
// with the copy's path and removes the copy afterwards, whatever fn returned.
// Gives the open, create or copy error, else fn's error.
Error WithStagedFile(artifacts::FS& fsys, const std::string& path, const std::function<Error(const std::string&)>& fn);

}  // namespace kestrix::analyzers::packageCollectors::os
