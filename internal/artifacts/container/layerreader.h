#pragma once
// The uncompressed stream of a layer blob that checks, once the blob is
// read, its size, its digest and the diff ID of its content.
#include <cstdint>
#include <memory>
#include <optional>

#include "internal/artifacts/container/decompress.h"
#include "internal/artifacts/container/image.h"

namespace kestrix::artifacts::container {

// raw is the stored blob of size bytes; more bytes than that fail at once.
std::unique_ptr<LayerReader> NewVerifyingLayerReader(ReadFn raw, std::int64_t size, Compression c,
                                                     std::optional<Hash> digest, std::optional<Hash> diffID);

// "error verifying sha256 checksum after reading N bytes; got ..., want ..."
Error ChecksumError(std::int64_t n, const std::string& got, const std::string& want);
// "error verifying size; got N, want M"
Error SizeError(std::int64_t got, std::int64_t want);

}  // namespace kestrix::artifacts::container
