#pragma once
// Byte-order helpers of the executable readers; their reads go through the
// common reader layer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/common/error.h"
#include "internal/common/reader.h"
#include "internal/common/result.h"

namespace kestrix::fileutils::exe {

enum class ByteOrder { Little, Big };

// Fixed-width unsigned integers from a byte buffer; the caller bounds offsets.
std::uint16_t U16(const unsigned char* p, ByteOrder bo);
std::uint32_t U32(const unsigned char* p, ByteOrder bo);
std::uint64_t U64(const unsigned char* p, ByteOrder bo);

// A NUL-terminated name from a fixed-size field.
std::string FixedName(const unsigned char* p, std::size_t n);

}  // namespace kestrix::fileutils::exe
