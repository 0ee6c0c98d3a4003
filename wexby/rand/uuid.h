#pragma once
// Version-4 UUIDs from a replaceable random source.
#include <memory>
#include <string>

#include "internal/common/result.h"
#include "wexby/io/reader.h"

namespace wexby::rand {

// The platform's cryptographically secure source.
class CryptoReader : public io::Reader {
 public:
  io::ReadResult Read(char* p, size_t n) override;
};

// The package's source; replaceable by tests.
io::ReaderPtr& Reader();

// Reads exactly n bytes; fewer is an error.
kestrix::Result<std::string> ReadFull(io::Reader& r, size_t n);

class UUID {
 public:
  explicit UUID(io::ReaderPtr src) : src_(std::move(src)) {}
  kestrix::Result<std::string> GetUUID() const;

 private:
  io::ReaderPtr src_;
};
inline UUID NewUUID(io::ReaderPtr src) { return UUID(std::move(src)); }

// The text of 16 bytes with the version-4 and variant bits set.
std::string FormatUUIDv4(std::string b);

}  // namespace wexby::rand
