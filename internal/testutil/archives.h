#pragma once
// Archives made at test time.
#include <cstddef>
#include <string>

namespace kestrix::testutil {

// Writes a tar.gz at path holding files regular files of bytesEach bytes,
// a hundred to a directory: an archive whose unpacking takes a while.
// False when it cannot be written.
bool WriteManyFilesTarGz(const std::string& path, int files, std::size_t bytesEach);

}  // namespace kestrix::testutil
