#pragma once
// A private local copy of a target file, for readers that need a real file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"

namespace kestrix::analyzers::packageCollectors::os {

// "staged file exceeds the read cap": the file was not copied.
const Error& ErrStagedFileTooLarge();

// Copies path out of fsys into a fresh owner-only temporary file, calls fn
// with the copy's path and removes the copy afterwards, whatever fn returned.
// Gives the open, create or copy error, else fn's error.
//
// The copy keeps the source's holes as holes (and writes no runs of zeros),
// so a sparse file costs only its data. When fsys is an artifact, a file
// larger than the run's read cap (MaxReadFileBytes) is not copied: the
// result wraps ErrStagedFileTooLarge and names both sizes; and the
// copy is registered with the run's clean-up while it exists.
Error WithStagedFile(artifacts::FS& fsys, const std::string& path, const std::function<Error(const std::string&)>& fn);

// As WithStagedFile for a file and its companions: path and each
// path + suffix that exists in fsys are copied into a fresh owner-only
// folder under the same name and suffixes, fn gets the copy of path, and the
// folder is removed afterwards. The folder is fn's alone, so a reader may
// write there (an SQLite log applied to the copy). A missing companion is no
// error; any other failure to stage one is. The read cap holds for each file.
Error WithStagedFiles(artifacts::FS& fsys, const std::string& path, const std::vector<std::string>& companionSuffixes,
                      const std::function<Error(const std::string&)>& fn);

}  // namespace kestrix::analyzers::packageCollectors::os
