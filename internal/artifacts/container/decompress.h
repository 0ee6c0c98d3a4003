#pragma once
// Streams that undo the compression of a layer blob.
#include <memory>
#include <string_view>

#include "internal/artifacts/container/tarreader.h"

namespace kestrix::artifacts::container {

enum class Compression { None, Gzip, Zstd };

// Decided from the first bytes of a blob.
Compression DetectCompression(std::string_view head);

// "gzip: invalid header" and "gzip: invalid checksum", recognisable through wrapping.
const Error& ErrGzipHeader();
const Error& ErrGzipChecksum();

// The decompressed content of src; a stream that ends early fails with
// ErrUnexpectedEOF.
ReadFn Decompressed(ReadFn src, Compression c);

}  // namespace kestrix::artifacts::container
