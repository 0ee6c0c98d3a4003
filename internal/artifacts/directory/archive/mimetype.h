#pragma once
// Content-type detection from a file's leading bytes. Formats built on zip
// that carry their own type (jar, office documents, ...) get that type, so
// only plain zip files read as "application/zip".
#include <string>
#include <string_view>

#include "internal/common/fs.h"
#include "internal/common/result.h"

namespace kestrix::artifacts::directory::archive {

// How many leading bytes detection looks at.
inline constexpr std::size_t kDetectBytes = 8192;

// The content type of data, the leading bytes of a file.
std::string DetectContentType(std::string_view data);

// The content type of the file at path (links followed); a read failure is an
// error, and so is a path that is not a regular file (it is never opened in a
// way that could block).
Result<std::string> getMimeType(const std::string& path);

// What a file of this mode is, in words: "a directory", "a named pipe",
// "a socket", "a character device", "a block device", "a symbolic link",
// "a regular file", else "a special file".
std::string FileKindWords(FileMode mode);

}  // namespace kestrix::artifacts::directory::archive
